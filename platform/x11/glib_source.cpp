#include "platform/x11/glib_source.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/x11/event_loop.h"

namespace {

using TClock = std::chrono::steady_clock;

// GLib is prepared once and then waited on round after round, until one of its descriptors or
// its timeout comes due or a user called into it (a signal sent may have changed what it waits
// for): a full iteration on every tick would cost more than the work GLib does for us.
class TGlibPoll final : public IPollSource {
 public:
  void Start() {
    FContext = g_main_context_default();
    g_main_context_acquire(FContext);
    TEventLoop::Instance().AddPollSource(this);
  }

  void Stop() {
    TEventLoop::Instance().RemovePollSource(this);
    g_main_context_release(FContext);
    FPollCount = 0;
    FPrepared = false;
    FTouched = false;
    FDue = TClock::time_point::max();
  }

  void Touch() { FTouched = true; }

  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    const auto now = TClock::now();
    if (!FPrepared) {
      const gboolean ready = g_main_context_prepare(FContext, &FMaxPriority);
      gint timeout = -1;
      for (;;) {
        FPollCount = g_main_context_query(FContext, FMaxPriority, &timeout, FPollFds.data(),
                                          static_cast<gint>(FPollFds.size()));
        if (FPollCount <= static_cast<gint>(FPollFds.size())) break;
        FPollFds.resize(static_cast<size_t>(FPollCount));
      }
      FPrepared = true;
      FTouched = false;
      FDue = ready ? now : timeout < 0 ? TClock::time_point::max() : now + std::chrono::milliseconds(timeout);
    }
    for (gint i = 0; i < FPollCount; ++i) {
      const GPollFD& fd = FPollFds[static_cast<size_t>(i)];
      fds.push_back(pollfd{fd.fd, static_cast<short>(fd.events), 0});
    }
    if (FDue == TClock::time_point::max()) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FDue - now).count();
    const int waitMs = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60000));
    timeoutMs = timeoutMs < 0 ? waitMs : std::min(timeoutMs, waitMs);
  }

  void Dispatch(std::span<const pollfd> fds) override {
    // Matched by descriptor: an error box's loop, run from a tick of this round, may have
    // prepared GLib afresh meanwhile. A descriptor not waited on in this round counts as due.
    bool woken = false;
    for (gint i = 0; i < FPollCount; ++i) {
      GPollFD& ours = FPollFds[static_cast<size_t>(i)];
      auto polled = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == ours.fd && p.events == ours.events; });
      ours.revents = polled != fds.end() ? static_cast<gushort>(polled->revents) : 0;
      woken = woken || polled == fds.end() || ours.revents != 0;
    }
    if (FPrepared && (woken || FTouched || TClock::now() >= FDue)) {
      FPrepared = false;
      if (g_main_context_check(FContext, FMaxPriority, FPollFds.data(), FPollCount)) g_main_context_dispatch(FContext);
    }
  }

 private:
  GMainContext* FContext = nullptr;
  std::vector<GPollFD> FPollFds = std::vector<GPollFD>(8);
  gint FPollCount = 0;
  gint FMaxPriority = 0;
  bool FPrepared = false;
  bool FTouched = false;
  TClock::time_point FDue = TClock::time_point::max();
};

TGlibPoll GPoll;
int32_t GUsers = 0;

}  // namespace

TGlibSource::THandle TGlibSource::Acquire() {
  if (GUsers == 0) GPoll.Start();
  ++GUsers;
  return THandle(true);
}

int32_t TGlibSource::Users() { return GUsers; }

TGlibSource::THandle::THandle(THandle&& other) noexcept : FHeld(other.FHeld) { other.FHeld = false; }

TGlibSource::THandle& TGlibSource::THandle::operator=(THandle&& other) noexcept {
  if (this != &other) {
    Release();
    FHeld = other.FHeld;
    other.FHeld = false;
  }
  return *this;
}

TGlibSource::THandle::~THandle() { Release(); }

void TGlibSource::THandle::Release() {
  if (!FHeld) return;
  FHeld = false;
  if (--GUsers == 0) GPoll.Stop();
}

void TGlibSource::THandle::Touch() {
  if (FHeld) GPoll.Touch();
}

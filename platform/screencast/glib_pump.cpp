/*
 * Joins a GLib main context to the program's event loop as a poll source. Each loop round, Prepare
 * runs GLib's prepare and query steps, adds the context's descriptors to the loop's poll set and
 * tightens its timeout. Dispatch then copies the poll results back and runs GLib's check and
 * dispatch. The pump acquires the context for its lifetime, so this thread owns it.
 */
#include "platform/screencast/glib_pump.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "platform/x11/event_loop.h"

namespace {

class TContextSource final : public TGlibPump, public IPollSource {
 public:
  explicit TContextSource(GMainContext* context) : FContext(g_main_context_ref(context)), FFds(4) {
    g_main_context_acquire(FContext);
    TEventLoop::Instance().AddPollSource(this);
  }
  ~TContextSource() override {
    TEventLoop::Instance().RemovePollSource(this);
    g_main_context_release(FContext);
    g_main_context_unref(FContext);
  }

  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    // A round whose Dispatch never came (a nested loop ran meanwhile) is prepared afresh.
    gint priority = 0;
    const gboolean ready = g_main_context_prepare(FContext, &priority);
    FPriority = priority;
    gint timeout = -1;
    for (;;) {
      FCount = g_main_context_query(FContext, FPriority, &timeout, FFds.data(), static_cast<gint>(FFds.size()));
      // Query returns how many descriptors it needs; when the buffer was too small, it grows and
      // the query repeats.
      if (FCount <= static_cast<gint>(FFds.size())) break;
      FFds.resize(static_cast<size_t>(FCount));
    }
    FPrepared = true;
    for (gint i = 0; i < FCount; ++i) {
      fds.push_back(pollfd{FFds[size_t(i)].fd, static_cast<short>(FFds[size_t(i)].events), 0});
    }
    // A source is ready already, so the poll must not block.
    if (ready) timeout = 0;
    // Keeps the shorter wait, -1 meaning none: loop 50 and GLib 20 give 20, loop -1 and GLib 20
    // give 20.
    if (timeout >= 0) timeoutMs = timeoutMs < 0 ? timeout : std::min(timeoutMs, timeout);
  }

  void Dispatch(std::span<const pollfd> fds) override {
    // Check and dispatch need a matching prepare first.
    if (!FPrepared) return;
    FPrepared = false;
    for (gint i = 0; i < FCount; ++i) {
      GPollFD& ours = FFds[size_t(i)];
      ours.revents = 0;
      for (const pollfd& polled : fds) {
        if (polled.fd == ours.fd) ours.revents = static_cast<gushort>(polled.revents);
      }
    }
    if (g_main_context_check(FContext, FPriority, FFds.data(), FCount)) g_main_context_dispatch(FContext);
  }

 private:
  GMainContext* FContext;
  std::vector<GPollFD> FFds;
  gint FCount = 0;
  gint FPriority = 0;
  bool FPrepared = false;
};

}  // namespace

std::unique_ptr<TGlibPump> PumpGlibContext(GMainContext* context) { return std::make_unique<TContextSource>(context); }

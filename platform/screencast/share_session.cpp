#include "platform/screencast/share_session.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include "platform/x11/event_loop.h"

namespace {

using TClock = std::chrono::steady_clock;

// How long start-up waits for the first pictures; a still screen sends one at connect.
constexpr auto FirstPictureWait = std::chrono::seconds(3);

// How the portal names the window its dialog belongs to.
std::string ParentWindowName(unsigned long window) {
  if (window == 0) return "";
  char text[32];
  std::snprintf(text, sizeof(text), "x11:%lx", window);
  return text;
}

void Add(TStreamCounters& sum, const TStreamCounters& counters) {
  sum.Buffers += counters.Buffers;
  sum.FrameBuffers += counters.FrameBuffers;
  sum.CursorBuffers += counters.CursorBuffers;
  sum.PointerMoves += counters.PointerMoves;
}

}  // namespace

class TShareSession::TLoopSource final : public IPollSource {
 public:
  explicit TLoopSource(TShareSession& owner) : FOwner(owner) {}
  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override { FOwner.Prepare(fds, timeoutMs); }
  void Dispatch(std::span<const pollfd> fds) override { FOwner.Dispatch(!fds.empty() && fds[0].revents != 0); }

 private:
  TShareSession& FOwner;
};

TShareSession::TShareSession()
    : FPortal(std::make_unique<TScreenCastPortal>()), FLoop(std::make_unique<TPipeWireLoop>()) {
  FPortal->SetOnClosed([this] { FSessionClosed = true; });
  if (FPortal->Version() >= 4) FTokens = std::make_unique<TRestoreTokenStore>();
  // Vizor's window does not exist yet: the desktop's dialog has no parent.
  Adopt(FPortal->StartAndWait("", RestoreToken()));
  WaitForPictures();
  FLoopSource = std::make_unique<TLoopSource>(*this);
  TEventLoop::Instance().AddPollSource(FLoopSource.get());
  FGlib = TGlibSource::Acquire();
}

TShareSession::~TShareSession() {
  if (FLoopSource) TEventLoop::Instance().RemovePollSource(FLoopSource.get());
  FGlib = TGlibSource::THandle();
  FMonitors.clear();  // the streams before their connection
  FConnection.reset();
  FPortal.reset();
  FLoop.reset();
}

TStreamCounters TShareSession::Counters() const {
  TStreamCounters sum = FEarlier;
  for (const TSharedMonitor& monitor : FMonitors) {
    if (monitor.Stream) Add(sum, monitor.Stream->Counters());
  }
  return sum;
}

std::string TShareSession::RestoreToken() { return FTokens ? FTokens->Load() : ""; }

void TShareSession::Adopt(TPortalShare share) {
  // The desktop answered: the token it used is spent, its new one (or none) is what counts.
  if (FTokens) FTokens->Keep(share.RestoreToken());
  auto connection = std::make_unique<TPipeWireConnection>(*FLoop, share.ReleaseFd());
  std::vector<TSharedMonitor> monitors;  // goes before the connection when this throws
  for (const TPortalStream& stream : share.Streams()) {
    monitors.push_back(TSharedMonitor{stream, std::make_unique<TVideoStream>(*connection, stream.NodeId)});
  }
  FEarlier = Counters();
  FMonitors.clear();  // the old streams before their connection
  FConnection = std::move(connection);
  FMonitors = std::move(monitors);
  ++FGeneration;
  FState = TShareState::ssSharing;
  FSessionClosed = false;
}

void TShareSession::WaitForPictures() {
  const auto deadline = TClock::now() + FirstPictureWait;
  for (;;) {
    const bool all = std::all_of(FMonitors.begin(), FMonitors.end(), [](const TSharedMonitor& monitor) {
      return monitor.Stream->FrameSerial() > 0 || monitor.Stream->Ended();
    });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (all || FConnection->Broken() || left <= 0) break;
    pollfd fd{FLoop->Fd(), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
    FLoop->Iterate();
  }
  const std::string reason = EndReason();
  if (!reason.empty()) throw Exception("the screen was shared, but its stream failed at once (" + reason + ")");
}

std::string TShareSession::EndReason() const {
  if (FSessionClosed) return "the desktop ended the screen-cast session";
  if (FConnection && FConnection->Broken()) return "PipeWire: " + FConnection->Error();
  for (const TSharedMonitor& monitor : FMonitors) {
    if (FConnection && FConnection->Removed(monitor.Portal.NodeId)) return "the desktop stopped casting the monitor";
    if (monitor.Stream && monitor.Stream->Ended()) return "PipeWire: " + monitor.Stream->EndReason();
  }
  return "";
}

void TShareSession::StopStreams() {
  for (TSharedMonitor& monitor : FMonitors) {
    if (monitor.Stream) monitor.Stream->Stop();
  }
  FConnection.reset();
  FPortal->Close();
  FGlib.Touch();
}

void TShareSession::Reshare() {
  if (FState == TShareState::ssAsking) return;
  // A live share ended by us: nothing to tell. The last pictures stay until the new ones come.
  if (FState == TShareState::ssSharing) StopStreams();
  FState = TShareState::ssAsking;
  FPortal->Start(ParentWindowName(FParentWindow), RestoreToken(), [this](std::optional<TPortalShare> share, std::optional<Exception> failure) {
    // From GLib's dispatch: the loop's next round takes it up.
    if (share) FPendingShare = std::make_unique<TPortalShare>(std::move(*share));
    if (failure) FPendingFailure = std::move(failure);
  });
  FGlib.Touch();  // messages went out: GLib waits for their answers now
}

void TShareSession::Prepare(std::vector<pollfd>& fds, int& timeoutMs) {
  fds.push_back(pollfd{FLoop->Fd(), POLLIN, 0});
  const bool due = FPendingShare || FPendingFailure || (FState == TShareState::ssSharing && FSessionClosed);
  if (due) timeoutMs = 0;
}

void TShareSession::Dispatch(bool readable) {
  if (readable) FLoop->Iterate();
  std::optional<std::pair<TShareEnd, std::string>> ended;
  if (FPendingFailure) {
    ended.emplace(TShareEnd::seRefused, FPendingFailure->Message());
    FPendingFailure.reset();
    FState = TShareState::ssEnded;
  }
  if (FPendingShare) {
    const auto share = std::move(FPendingShare);
    Adopt(std::move(*share));
  }
  if (FState == TShareState::ssSharing) {
    const std::string reason = EndReason();
    if (!reason.empty()) {
      StopStreams();
      FState = TShareState::ssEnded;
      ended.emplace(TShareEnd::seStopped, reason);
    }
  }
  if (FOnUpdate) FOnUpdate();
  // Last: what it does may run a modal loop, whose rounds dispatch this session again.
  if (ended && FOnEnded) FOnEnded(ended->first, ended->second);
}

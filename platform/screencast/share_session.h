#pragma once
// One share of the desktop's monitors: the ScreenCast portal's session, the PipeWire connection
// and a stream per monitor, from the desktop's answer until the share ends. It tells its owner
// when it ended and why; whether to tell the user and to ask again is the owner's call.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/screencast/portal.h"
#include "platform/screencast/restore_token.h"
#include "platform/screencast/stream.h"
#include "platform/x11/glib_source.h"

enum class TShareState {
  ssSharing,  // the streams are live
  ssAsking,   // asked again; the desktop has not answered yet
  ssEnded,    // stopped by the desktop, or asking again was refused; the last pictures stay
};

enum class TShareEnd {
  seStopped,  // a live share ended: the user stopped it, the portal or PipeWire went away
  seRefused,  // asking again was declined or failed
};

// One shared monitor: where the portal says it lies, and its stream.
struct TSharedMonitor {
  TPortalStream Portal;
  std::unique_ptr<TVideoStream> Stream;
};

class TShareSession {
 public:
  // Asks the desktop to share its monitors and waits for the answer (and briefly for the first
  // pictures); throws Exception naming what is missing or refused.
  TShareSession();
  ~TShareSession();
  TShareSession(const TShareSession&) = delete;
  TShareSession& operator=(const TShareSession&) = delete;

  TShareState State() const { return FState; }
  // The monitors of the latest share; after its end, with their last pictures.
  const std::vector<TSharedMonitor>& Monitors() const { return FMonitors; }
  // One more with every share.
  uint64_t Generation() const { return FGeneration; }
  // Every buffer of every share so far.
  TStreamCounters Counters() const;

  // The window the desktop's dialog belongs to when asked again (an X window id); 0 for none.
  void SetParentWindow(unsigned long window) { FParentWindow = window; }
  // Asks the desktop to share again, ending a live share first; the answer comes through the
  // event loop, the last pictures stay until then. Nothing while an answer is awaited.
  void Reshare();

  // Runs from the loop when the share ends, once per end, as the last thing of that round's
  // dispatch (it may run a modal loop of its own). Not for an end this session was asked for.
  using TEnded = std::function<void(TShareEnd end, const std::string& reason)>;
  void SetOnEnded(TEnded handler) { FOnEnded = std::move(handler); }
  // Runs from the loop after anything arrived: pictures, the pointer, a new share.
  void SetOnUpdate(std::function<void()> handler) { FOnUpdate = std::move(handler); }

 private:
  class TLoopSource;
  void Adopt(TPortalShare share);
  std::string RestoreToken();
  void WaitForPictures();
  std::string EndReason() const;
  void StopStreams();
  void Prepare(std::vector<struct pollfd>& fds, int& timeoutMs);
  void Dispatch(bool readable);

  std::unique_ptr<TScreenCastPortal> FPortal;
  std::unique_ptr<TRestoreTokenStore> FTokens;  // none where the portal cannot remember a share
  std::unique_ptr<TPipeWireLoop> FLoop;
  std::unique_ptr<TPipeWireConnection> FConnection;
  std::vector<TSharedMonitor> FMonitors;
  std::unique_ptr<TLoopSource> FLoopSource;
  TGlibSource::THandle FGlib;  // the portal's signals and answers, at run time
  TShareState FState = TShareState::ssSharing;
  uint64_t FGeneration = 0;
  unsigned long FParentWindow = 0;
  bool FSessionClosed = false;  // the portal said so; told in the loop's next round
  std::unique_ptr<TPortalShare> FPendingShare;
  std::optional<Exception> FPendingFailure;
  TEnded FOnEnded;
  std::function<void()> FOnUpdate;
  TStreamCounters FEarlier;  // of the streams replaced by a new share
};

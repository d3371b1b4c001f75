#pragma once
// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast over D-Bus): asks to share
// every monitor, the pointer sent apart from the picture, and hands back the PipeWire
// connection and its streams. Its answers arrive on GLib's default main context: the event
// loop's GLib source at run time, the portal itself iterating it while it waits at start-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/types.h"

typedef struct _GMainContext GMainContext;

// One shared monitor.
struct TPortalStream {
  uint32_t NodeId = 0;
  // Where it lies on the desktop, and its size there (logical pixels); HasPosition false when
  // the portal gave none.
  TRect Bounds;
  bool HasPosition = false;
};

// What a successful Start gives: the PipeWire connection (owned: closed with it), the streams,
// and the token that shares them again without asking ("" when the desktop gave none).
class TPortalShare {
 public:
  TPortalShare() = default;
  TPortalShare(int fd, std::vector<TPortalStream> streams, std::string restoreToken = "")
      : FFd(fd), FStreams(std::move(streams)), FRestoreToken(std::move(restoreToken)) {}
  ~TPortalShare();
  TPortalShare(TPortalShare&& other) noexcept;
  TPortalShare& operator=(TPortalShare&& other) noexcept;
  TPortalShare(const TPortalShare&) = delete;
  TPortalShare& operator=(const TPortalShare&) = delete;

  int Fd() const { return FFd; }
  // Hands the descriptor over; the share no longer closes it.
  int ReleaseFd();
  const std::vector<TPortalStream>& Streams() const { return FStreams; }
  // A secret of the user's grant: kept, passed back, never shown.
  const std::string& RestoreToken() const { return FRestoreToken; }

 private:
  int FFd = -1;
  std::vector<TPortalStream> FStreams;
  std::string FRestoreToken;
};

class TScreenCastPortal {
 public:
  // How long a request may go unanswered where no one is asked anything.
  static constexpr int DefaultReplyTimeoutMs = 15000;

  // Connects to the session bus and checks that the portal can share monitors with the pointer
  // as metadata; throws Exception naming what is missing. Waits for the bus's answers.
  explicit TScreenCastPortal(int replyTimeoutMs = DefaultReplyTimeoutMs);
  ~TScreenCastPortal();
  TScreenCastPortal(const TScreenCastPortal&) = delete;
  TScreenCastPortal& operator=(const TScreenCastPortal&) = delete;

  // The context every answer and signal is dispatched on.
  GMainContext* Context() const;
  uint32_t Version() const { return FVersion; }

  // Asks for the monitors (the desktop may ask the user, for as long as the user takes);
  // parentWindow is "x11:<xid>" of the window the desktop's dialog belongs to, or "". done
  // runs from the context's dispatch with the share or with the failure; never both, once.
  // An earlier session still open is closed first. From portal version 4 on the share is asked
  // to be remembered until revoked; restoreToken, from an earlier share's answer, lets the
  // desktop share the same monitors again without asking (an unknown one: it asks).
  using TDone = std::function<void(std::optional<TPortalShare> share, std::optional<Exception> failure)>;
  void Start(const std::string& parentWindow, const std::string& restoreToken, TDone done);
  // Start, pumping the context until the answer: for start-up, when nothing else can run yet.
  TPortalShare StartAndWait(const std::string& parentWindow, const std::string& restoreToken = "");
  bool Starting() const;

  // Called (from the context's dispatch) when the desktop ends the session: the user stopped
  // sharing, or the portal went away.
  void SetOnClosed(std::function<void()> handler) { FOnClosed = std::move(handler); }
  // Ends the session, if one is open, and any request under way.
  void Close();

 private:
  struct TState;
  std::shared_ptr<TState> FState;
  uint32_t FVersion = 0;
  std::function<void()> FOnClosed;
};

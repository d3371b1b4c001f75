#pragma once
// The ScreenCast stream as the screen source, for Wayland desktops (where Vizor runs on
// XWayland): the picture and the pointer come from the compositor, every shared monitor
// together making up one screen from (0, 0).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/screen_source.h"
#include "platform/x11/glib_source.h"

class TScreenCastPortal;
class TPortalShare;
class TPipeWireLoop;
class TPipeWireConnection;
class TVideoStream;
class TStreamReader;
struct TPlacedFrame;

// What the stream brought and what Vizor made of it, for the benchmark.
struct TStreamStats {
  double Seconds = 0;            // since the screen was first shared
  uint64_t Buffers = 0;          // every buffer of every stream
  uint64_t FrameBuffers = 0;     // those with a new picture
  uint64_t CursorBuffers = 0;    // those with the pointer only
  uint64_t Uploads = 0;          // areas sent to the X server: the pictures Vizor showed
  uint64_t Prepares = 0;         // copies asked for (ticks)
};

class TStreamScreen final : public IScreenSource {
 public:
  // Asks the desktop to share its monitors and waits for the answer (and briefly for the first
  // pictures); throws Exception naming what is missing or refused.
  TStreamScreen();
  ~TStreamScreen() override;
  TStreamScreen(const TStreamScreen&) = delete;
  TStreamScreen& operator=(const TStreamScreen&) = delete;

  int32_t Width() const override;
  int32_t Height() const override;
  // The newest position any stream shows the pointer at; when none shows it now, the last one
  // known; false before any is known.
  bool CursorPos(POINT& point) override;
  std::unique_ptr<IScreenReader> OpenReader() override;
  // The compositor's pointer: an X client of XWayland cannot move it.
  bool MovePointerBy(int32_t, int32_t) override { return false; }
  // A new picture of a monitor within the area, the pointer moved, a new share or screen size.
  void ForgetChanges() override;
  bool Listen(const TRect& area, std::function<void()> changed) override;
  void StopListening() override;
  // Every new picture and pointer move comes as a buffer, listened to or not.
  bool ListeningIsFree() const override { return true; }

  // The window the desktop's sharing dialog belongs to (an X window id); 0 for none.
  void SetParentWindow(unsigned long window) { FParentWindow = window; }
  // Asks the desktop to share the screen again; the answer comes through the event loop, the
  // last picture stays until then. Also done by itself once the message that the sharing
  // stopped has been closed.
  void Reshare();
  // The streams are live (false once the sharing stopped, until it is shared again).
  bool Sharing() const { return FSharing; }
  bool Resharing() const;
  // Where each shared monitor lies on the screen.
  std::vector<TRect> Monitors() const;
  TStreamStats Stats() const;

 private:
  friend class TStreamReader;
  class TLoopSource;
  void Adopt(TPortalShare share);
  void WaitForPictures();
  void Layout();
  std::string EndReason() const;
  void StopStreams();
  void Prepare(std::vector<struct pollfd>& fds, int& timeoutMs);
  void Dispatch(bool readable);
  std::vector<TPlacedFrame> Frames() const;
  std::vector<uint64_t> FrameSerials() const;
  bool PointerNow(POINT& point) const;
  bool ChangedSinceForgotten();
  void ComposeVisible(const TRect& area, std::vector<uint32_t>& pixels) const;
  void Copied(const TRect& area, const uint32_t* pixels, int32_t stride);
  void TellChanged();
  void ReaderGone(TStreamReader* reader);

  struct TMonitor;
  std::unique_ptr<TScreenCastPortal> FPortal;
  std::unique_ptr<TPipeWireLoop> FLoop;
  std::unique_ptr<TPipeWireConnection> FConnection;
  std::vector<TMonitor> FMonitors;
  std::unique_ptr<TLoopSource> FLoopSource;
  TGlibSource::THandle FGlib;  // the portal's signals and answers, at run time
  std::vector<TStreamReader*> FReaders;
  TRect FScreen;  // the shared monitors' bounding box on the desktop
  unsigned long FParentWindow = 0;
  uint64_t FGeneration = 0;  // one more with every share
  bool FSharing = false;
  bool FSessionClosed = false;
  bool FReported = false;       // this share's end has been told
  bool FReshareDue = false;     // ask again once the message about the end is gone
  std::unique_ptr<TPortalShare> FPendingShare;
  std::optional<Exception> FPendingFailure;
  POINT FCursor{0, 0};
  bool FCursorKnown = false;
  // The change-driven refresh: what the last copy before the pause showed.
  bool FListening = false;
  TRect FListenArea;
  bool FChangeDue = false;
  // What the copy after ForgetChanges showed: the area and its pixels (the part on the screen).
  bool FShownDue = false;
  TRect FShownArea;
  std::vector<uint32_t> FShown;
  std::vector<uint32_t> FScratch;  // a new picture of the listened area
  std::function<void()> FChanged;
  std::vector<uint64_t> FForgottenSerials;
  uint64_t FForgottenGeneration = 0;
  bool FForgottenPointerKnown = false;
  POINT FForgottenPointer{0, 0};
  // Statistics.
  int64_t FStartNs = 0;
  uint64_t FUploads = 0;
  uint64_t FPrepares = 0;
  TStreamStats FEarlier;  // counters of the streams replaced by a new share
};

// Installs the stream as the screen source when the X server is XWayland (asking the desktop
// to share the screen, waiting for its answer) and returns it; nullptr, leaving the X root,
// otherwise. Call once at start-up, before the first window. Throws Exception when the screen
// cannot be shared.
TStreamScreen* InstallScreenSourceForServer();

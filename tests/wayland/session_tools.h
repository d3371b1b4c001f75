#pragma once
// The test tools of the headless GNOME session (wayland_session.sh), driven from a test that
// runs inside it: the native Wayland pattern client, the compositor's pointer through
// RemoteDesktop, a PipeWire consumer of our own (through the portal or straight from mutter),
// and the switches of the tests' portal backend. Every tool is a child of the test, found in
// $WL_BIN, ended by its PID.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/view_geometry.h"
#include "tests/support/x_helpers.h"
#include "tests/ui/child_process.h"

// A file of $WL_BIN (the session's copies of the tools and binaries).
std::string SessionFile(const std::string& name);
// A fresh path in $WL_OUT for a file a tool writes.
std::string OutputPath(const std::string& name);

// The session is KDE Plasma's (wayland_session.sh --desktop kde), not GNOME's.
bool OnKde();

// Polls condition every 10 ms, without the X event loop; returns condition().
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A monitor of the session as the compositor lays it out.
struct TMonitor {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Contains(int32_t x, int32_t y) const { return x >= X && y >= Y && x < X + Width && y < Y + Height; }
};

// What a screen of the given monitors shows where the pattern clients cover them all: the
// coordinate pattern on every monitor, black (0) where no monitor is.
uint32_t PatternOrBlack(const std::vector<TMonitor>& monitors, int32_t x, int32_t y);

// vizor_pattern_client: a fullscreen native Wayland window of the coordinate pattern (or of
// one colour) on one output. Returns once the compositor has shown it. On KDE it is maximized
// instead, at the same place and size (there is no panel): kwin puts a fullscreen window above
// those that keep above, Vizor's too.
class TPatternClient {
 public:
  struct TOptions {
    std::optional<uint32_t> Colour;  // 0xRRGGBB; none: the pattern
    int Output = 0;
    int BufferScale = 1;  // buffer pixels to a surface pixel, each its own colour; 0: the output's scale
  };
  explicit TPatternClient(TOptions options);
  TPatternClient() : TPatternClient(TOptions{}) {}

  // Where the window's output is, and its size: the pattern's pixel (x, y) of the window is
  // screen pixel (x + X, y + Y).
  const TMonitor& Shown() const { return FShown; }
  // Commits the same picture again: the compositor repaints, and every screencast gets a frame.
  void Repaint();
  // Whether the compositor last said the window is the active (focused) one.
  bool Active() const;
  pid_t Pid() const { return FProcess->Pid(); }

 private:
  std::unique_ptr<TChildProcess> FProcess;
  TMonitor FShown;
};

// The pointer of the compositor, moved and pressed through org.gnome.Mutter.RemoteDesktop
// (remote_pointer.py), or on KDE through kwin's fake input (vizor_kde_helper): what a user's
// mouse does, over Wayland and X windows alike. Every call returns once the compositor has
// taken the event.
class TRemotePointer {
 public:
  TRemotePointer();
  ~TRemotePointer();
  TRemotePointer(const TRemotePointer&) = delete;
  TRemotePointer& operator=(const TRemotePointer&) = delete;

  // To a point of the desktop (in the logical layout, in logical pixels).
  void Move(int32_t x, int32_t y);
  // To a pixel of the monitor's stream (its device pixels), the monitors in the desktop's
  // order: the primary one first.
  void MoveInStream(int monitor, int32_t x, int32_t y);
  void Press();
  void Release();
  void Click(int32_t x, int32_t y);
  // The PipeWire node of the helper's own recording of a monitor (cursor hidden), in the order
  // of MoveInStream; GNOME only (kwin 5.27's virtual outputs cast no pictures).
  uint32_t MonitorNode(int monitor = 0);

 private:
  std::string Command(const std::string& line);

  pid_t FPid = -1;
  int FIn = -1;   // its standard input
  int FOut = -1;  // its standard output
  std::string FPending;
};

// A PipeWire consumer of our own (vizor_frame_grab): every video frame lands in a PPM file, and
// what it saw of the cursor and of the stream's end is kept.
class TFrameGrab {
 public:
  // Through the portal, as an application does it (portal_client.py): cursorMode as in
  // SelectSources, several monitors when multiple.
  static std::unique_ptr<TFrameGrab> ThroughPortal(uint32_t cursorMode = 4, bool multiple = false);
  // Straight from a mutter node on the user's own PipeWire.
  static std::unique_ptr<TFrameGrab> OfNode(uint32_t node);
  std::string FramePath() const { return FFramePath; }

  // Video frames received so far.
  int Frames() const;
  // The newest frame, as 0x00BBGGRR pixels.
  TPixels Frame() const;
  // Waits until at least count frames have come.
  bool WaitForFrames(int count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // The last cursor position the metadata gave (monitor pixels), or nothing (none yet, or hidden).
  std::optional<TPoint> Cursor() const;
  bool CursorHidden() const;
  bool StreamEnded() const;      // the consumer saw its stream go
  bool SessionClosed() const;    // the portal said the session closed
  // The streams the portal gave: node, position and size.
  std::vector<std::pair<uint32_t, TMonitor>> Streams() const;
  // What the portal client said when a step failed ("response 1", "error NAME: ..."), or "".
  std::string Failure() const;
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) { return FProcess->WaitForExit(timeout); }
  std::string Log() const { return FProcess->StandardOutput() + FProcess->StandardError(); }

 private:
  TFrameGrab(const std::vector<std::string>& command, const std::string& framePath);
  std::vector<std::string> Lines() const;

  std::string FFramePath;
  std::unique_ptr<TChildProcess> FProcess;
};

// The tests' portal backend (portal_backend.py), steered over D-Bus.
namespace Portal {
// "approve" or "decline" for the Starts to come.
void SetAnswer(const std::string& answer);
// Ends every running cast, as a user's "stop sharing" does.
void EndStreams();
struct TCounts {
  uint32_t Approved = 0;  // Starts approved so far
  uint32_t Casting = 0;   // casts running now
};
TCounts Counts();
// What each SelectSources asked for so far: "persist_mode=N restored=yes|no" (restored: the
// frontend found the restore token passed and handed the backend its data).
std::vector<std::string> Selections();
}  // namespace Portal

// xdg-desktop-portal-gnome's "Screen Share" dialog (a session run with --portal gnome), seen in
// a stream of the monitor of our own and answered by clicks of the compositor's pointer, as a
// user answers it. GNOME 43 lays it out in the middle of the monitor: Cancel and Share in its
// header, the "Remember this selection" checkbox (with persist_mode 2; ticked at first), then a
// row per monitor, none chosen, and Share insensitive until one is.
class TShareDialog {
 public:
  explicit TShareDialog(TRemotePointer& pointer);
  // Whether the newest picture of the monitor shows it.
  bool Shown() const;
  bool WaitShown(std::chrono::milliseconds timeout);
  bool WaitGone(std::chrono::milliseconds timeout);
  // The checkbox's tick, as the picture shows it; SetRemember clicks it until it shows that.
  bool RememberTicked() const;
  void SetRemember(bool remember);
  // Chooses the first monitor and clicks Share (or Cancel); throws when the button does not
  // come, or the dialog does not go.
  void Share();
  void Cancel();
  // Where the newest picture was written (for a look at it).
  std::string FramePath() const { return FFramePath; }

 private:
  std::optional<TPoint> ShareButton();
  void SlowClick(int32_t x, int32_t y);

  TRemotePointer& FPointer;
  std::unique_ptr<TFrameGrab> FScreen;
  std::string FFramePath;
};

// The desktop's grants of screen shares (org.freedesktop.impl.portal.PermissionStore, table
// screencast: an entry per restore token).
namespace ScreenCastGrants {
std::vector<std::string> Tokens();
// Revokes them all, as the desktop's settings do.
void RevokeAll();
}  // namespace ScreenCastGrants

// KDE's windows as kwin stacks them, bottom to top (vizor_kde_helper windows).
struct TKdeWindow {
  pid_t Pid = 0;
  uint32_t State = 0;  // org_kde_plasma_window_management's bits
  TMonitor Place;
  std::string AppId;
  static constexpr uint32_t Active = 1u << 0;
  static constexpr uint32_t Fullscreen = 1u << 3;
};
std::vector<TKdeWindow> KdeStacking();

// Reads a P6 PPM as 0x00BBGGRR pixels; empty when the file is not one.
TPixels ReadPpm(const std::string& path);

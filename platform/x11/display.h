#pragma once
// The one X connection of the process, its atoms, and the error handling around it.
// Only platform code includes this header.
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

// Xlib defines these two as macros, which would swallow the accessors below; its functions
// XDefaultVisual and XDefaultColormap do the same job.
#undef DefaultVisual
#undef DefaultColormap

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class TXDisplay {
 public:
  // Opens the connection on first use; throws Exception naming $DISPLAY when there is none.
  static TXDisplay& Instance();
  static bool IsOpen();
  // Ends the connection; only for the very end of the process and for tests.
  static void Close();
  // Runs release just before the connection closes, the last one registered first: what is
  // kept for the connection's whole life (the user-interface font) goes while X can free it.
  void AtClose(std::function<void()> release) { FAtClose.push_back(std::move(release)); }

  TXDisplay(const TXDisplay&) = delete;
  TXDisplay& operator=(const TXDisplay&) = delete;

  Display* Dpy() const { return FDisplay; }
  int ScreenNumber() const { return FScreen; }
  Window Root() const { return FRoot; }
  Visual* DefaultVisual() const { return FVisual; }
  int Depth() const { return FDepth; }
  Colormap DefaultColormap() const { return FColormap; }
  XRenderPictFormat* WindowFormat() const { return FWindowFormat; }

  // The X screen's size, the root window's, which spans every monitor.
  int32_t ScreenWidth() const { return FScreenWidth; }
  int32_t ScreenHeight() const { return FScreenHeight; }
  void SetScreenSize(int32_t width, int32_t height);
  // Told after the screen's size changed (the root screen source passes it on).
  void SetOnScreenResize(std::function<void()> handler) { FOnScreenResize = std::move(handler); }
  // The event loop shows every event here: root ConfigureNotify and RandR's screen change
  // keep the screen size current. Only the server's own count: any client may send these.
  void TrackScreenSize(XEvent& event);

  Atom InternAtom(const char* name);

  // Pixel value of a 0x00BBGGRR colour in the default visual, and back.
  unsigned long PixelOf(uint32_t bgr);
  uint32_t ColorOf(unsigned long pixel) const;

 private:
  explicit TXDisplay(Display* display);
  ~TXDisplay();

  Display* FDisplay;
  int FScreen;
  Window FRoot;
  Visual* FVisual;
  int FDepth;
  Colormap FColormap;
  XRenderPictFormat* FWindowFormat;
  int32_t FScreenWidth;
  int32_t FScreenHeight;
  int FRandREventBase = -1;  // -1: no RandR
  bool FTrueColor;
  std::function<void()> FOnScreenResize;
  std::vector<std::function<void()>> FAtClose;
  std::unordered_map<std::string, Atom> FAtoms;
  std::unordered_map<uint32_t, unsigned long> FAllocated;  // colours allocated on non-TrueColor visuals
};

// Records X errors raised by the requests issued while it lives. Errors outside any trap are
// ignored: every other request's result is untested by design (a failed draw draws nothing).
class TXErrorTrap {
 public:
  TXErrorTrap();
  ~TXErrorTrap();
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;
  // True when a request since construction failed. Syncs first unless the caller has just
  // received a reply (which orders every earlier error before it).
  bool Failed(bool sync = true);
  int ErrorCode() const { return FCode; }

 private:
  friend class TXDisplay;  // installs the handler
  static int OnXError(Display* display, XErrorEvent* error);

  unsigned long FFirstSerial;
  bool FHit = false;
  int FCode = 0;
  TXErrorTrap* FOuter;
};

// Errors of requests whose result nobody waits for, claimed by serial as they come in: the
// watcher says whether the failed request was one of its own. Errors that a live trap owns never
// reach it. One at a time; nullptr removes it.
using TXErrorWatcher = std::function<bool(const XErrorEvent& error)>;
void SetXErrorWatcher(TXErrorWatcher watcher);

// Number of X errors that reached the handler outside any trap and unclaimed by the watcher,
// for tests and the soak run.
unsigned long IgnoredXErrorCount();

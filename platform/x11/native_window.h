#pragma once
// A window of the program's own on the X display, the one place that speaks the window
// manager's conventions (ICCCM, EWMH). Made by kind; what X tells of it comes back as X-free
// window events to one sink, keys as the event loop read them. The form, the panels, the status
// bar, the hint and the error box are all made from it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/x11/key_event.h"

enum class TWindowKind {
  wkTopLevel,  // a managed application window
  wkChild,     // inside another window of ours (made on the root, then given its parent)
  wkTooltip,   // unmanaged, above everything, takes no input
  wkDialog,    // a managed, fixed-size dialog
};

struct TWindowEvent {
  enum class TType {
    weExpose,     // Area: the union of an expose series, sent once at its end
    weResize,     // Width, Height: the size the window now has
    weMap,
    weUnmap,
    weButtonDown,  // X, Y, RootX, RootY, Button (1 left, 2 middle, 3 right; others are passed on)
    weButtonUp,
    weMotion,      // the latest of the motions queued together
    weEnter,       // X, Y, RootX, RootY
    weLeave,       // IntoChild: into one of our own child windows, which reports its own enter
    weCloseRequest,
    weDestroyed,  // a top-level window destroyed by another client: nothing of it is left
  };
  TType Type;
  TRect Area;
  int32_t X = 0, Y = 0, RootX = 0, RootY = 0;
  int32_t Width = 0, Height = 0;
  int32_t Button = 0;
  bool IntoChild = false;
  uint32_t Modifiers = 0;  // of a pointer event: kmShift... and the buttons' bits, as X has them
  uint32_t Time = 0;       // the server's time of an input event
};

class IWindowSink {
 public:
  virtual void WindowEvent(const TWindowEvent& event) = 0;
  // A key pressed while the window has the keyboard focus, as the event loop read it.
  virtual void WindowKeyDown(const TKeyEvent&) {}

 protected:
  ~IWindowSink() = default;
};

class TSurface;
struct TNativeWindowX;

class TNativeWindow {
 public:
  // Made unmapped at bounds on the root. A top-level window keeps its geometry to itself until
  // Place(): each change would reach the window manager as a request of its own.
  TNativeWindow(TWindowKind kind, IWindowSink& sink, const TRect& bounds, TColor background);
  ~TNativeWindow();
  TNativeWindow(const TNativeWindow&) = delete;
  TNativeWindow& operator=(const TNativeWindow&) = delete;

  TWindowId Id() const;
  TWindowKind Kind() const;
  bool Mapped() const;

  // The window's bounds, in its parent's client coordinates; only what changed is sent. A
  // window without area is unmapped (X has no empty windows) and mapped again, if shown, once
  // it has one.
  void SetBounds(const TRect& bounds, bool shown);
  // A top-level window: from now on bounds go to X as they are set.
  void Place();
  void Map();
  void MapRaised();
  void Unmap();
  void Withdraw();
  void Iconify();
  // Into another window of ours, or back onto the root with nullptr.
  void Reparent(const TNativeWindow* parent, int32_t x, int32_t y);
  void SetBackground(TColor color);
  POINT ClientToScreen(POINT point) const;

  // The window manager's side (top-level windows and dialogs).
  void SetTitle(const std::string& utf8);
  // _NET_WM_ICON: 0xAARRGGBB rows.
  void SetIcon(int32_t width, int32_t height, const std::vector<uint32_t>& argb);
  // Before the window is first mapped (or after a withdraw) the state is written; once it is
  // managed, the window manager is asked.
  void SetStayOnTop(bool above, bool managed);
  // Size hints: with position for a designed place, or without (the window manager places it);
  // fixed for a dialog.
  void SetSizeHints(const TRect& bounds, bool withPosition, bool fixedSize);
  // A dialog over owner, modal for it.
  void SetTransientFor(const TNativeWindow& owner);
  // Hands a resize from the bottom-right corner to the window manager (the size grip).
  void StartResizeDrag(POINT screen);
  // The keyboard focus: who has it before a dialog, given to the dialog, and given back.
  static TWindowId FocusedWindow();
  void TakeFocus();
  static void RestoreFocus(TWindowId window);

  // Paints area now through paint; buffered: drawn off screen and put on the window in one
  // copy, so no half-drawn state is seen and a compositing manager hears of one change.
  void Paint(const TRect& area, bool buffered, const std::function<void(TSurface&)>& paint);

  // Gives up the pointer grab the press of a button started (the error box took over).
  static void UngrabPointer();

 private:
  std::unique_ptr<TNativeWindowX> FX;
};

#pragma once
// TWinControl: a control with an X window of its own. It paints itself and the graphic
// controls on it, lays out its aligned children and routes mouse input to the topmost
// graphic child under the pointer.
#include <memory>
#include <vector>

#include "platform/forms/control.h"
#include "platform/x11/native_window.h"

struct TWinControlX;

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  TWindowId Handle() const;
  // The window itself, for the platform layer (a dialog's owner, the size grip's frame).
  TNativeWindow& NativeWindow() const;
  const std::vector<TControl*>& Controls() const { return FControls; }
  int32_t ClientWidth() const { return Width(); }
  int32_t ClientHeight() const { return Height(); }

  void SetParent(TWinControl* parent) override;
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void SetVisible(bool visible) override;
  void SetColor(TColor color) override;
  bool IsWinControl() const override { return true; }
  // The children first, then the control itself; aligned children are laid out again after.
  void ChangeScale(int32_t toPpi, int32_t fromPpi) override;
  POINT ClientToScreen(POINT point) const override;

  TAccessibleStates AccessibleStates() const override;
  int32_t AccessibleChildCount() const override { return static_cast<int32_t>(FControls.size()); }
  TAccessible* AccessibleChild(int32_t index) const override;

  // Lays out the alTop and alBottom children over the client area.
  void AlignControls();
  // Paints the given part of the client area now, graphic children included.
  void Repaint(const TRect& area);
  void Repaint() override { Repaint(TRect{0, 0, ClientWidth(), ClientHeight()}); }
  // The same, drawn off screen first and put on the window in one request: no half-drawn state
  // is ever seen, and a compositing manager hears of one change, not one per request. For
  // what is repainted often (a status panel's text, up to 100 times a second).
  void RepaintBuffered(const TRect& area);
  // Whether the window is mapped and all its ancestors are (it can be seen).
  bool Showing() const;

  // The control holding the pointer after a press, if any; it is told to give it up.
  static TControl* CaptureControl();
  static void CancelCapture();

 protected:
  // Creates the window: top-level for a form, a dialog for the error box, a child (given its
  // parent by SetParent) for everything else. A top-level window keeps its geometry to itself
  // until PlaceWindow: each change would reach the window manager as a request of its own,
  // answered long after the next one was made.
  void CreateHandle(TWindowKind kind);
  // Gives the window its current bounds; from then on every change goes to X as it is made.
  void PlaceWindow();
  // The control's own look, before its graphic children are painted over it.
  virtual void PaintWindow(TSurface&) {}
  // After a paint of area: what was drawn straight onto the window there is gone.
  virtual void Painted(const TRect&) {}
  // What the window system tells of this window.
  virtual void WindowResized(int32_t width, int32_t height);
  virtual void WindowMapped(bool) {}
  virtual void CloseRequested() {}
  // Another program destroyed the (top-level) window.
  virtual void WindowDestroyed() {}
  // A key pressed while the window has the keyboard focus, after the key filters let it pass:
  // its keysym, its modifiers (kmShift...) and the server's time of the press.
  virtual void KeyDown(const TKeyEvent&) {}
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  TControl* ControlAt(int32_t x, int32_t y, bool enabledOnly) const;

 private:
  friend class TControl;
  friend struct TWinControlX;
  void PointerMoved(int32_t x, int32_t y);
  void PointerLeft();
  void PaintArea(const TRect& area, bool buffered);

  std::unique_ptr<TWinControlX> FX;
  std::vector<TControl*> FControls;
  TControl* FHover = nullptr;
};

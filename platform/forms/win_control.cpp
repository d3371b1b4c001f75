#include "platform/forms/win_control.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/forms/hint_window.h"
#include "platform/x11/surface.h"

namespace {

// The control the left button went down on, until it comes up: it gets the pointer meanwhile.
TControl* GCapture = nullptr;

bool ToMouseButton(int32_t button, TMouseButton& result) {
  switch (button) {
    case 1: result = TMouseButton::mbLeft; return true;
    case 2: result = TMouseButton::mbMiddle; return true;
    case 3: result = TMouseButton::mbRight; return true;
    default: return false;  // the wheel and extra buttons mean nothing to our controls
  }
}

}  // namespace

// What the window tells the control: painting, its size and visibility, the close request,
// and input, routed by the capture and hint policy to the control it is for.
struct TWinControlX final : IWindowSink {
  explicit TWinControlX(TWinControl& control) : Control(control) {}

  void WindowEvent(const TWindowEvent& event) override;
  void WindowKeyDown(const TKeyEvent& key) override { Control.KeyDown(key); }
  // Mouse input for a control of this window, in the control's own coordinates.
  bool Owns(const TControl* control) const { return control == &Control || control->Parent() == &Control; }
  TControl* InputTarget(int32_t x, int32_t y) const;
  void MouseDown(TControl* target, TMouseButton button, int32_t x, int32_t y);
  void MouseUp(TControl* target, TMouseButton button, int32_t x, int32_t y);
  void ButtonDown(const TWindowEvent& event);
  void ButtonUp(const TWindowEvent& event);
  void Motion(const TWindowEvent& event);
  void PointHint(const TWindowEvent& event);

  TWinControl& Control;
  std::unique_ptr<TNativeWindow> Native;
};

TControl* TWinControlX::InputTarget(int32_t x, int32_t y) const {
  // A disabled control lets the pointer through to what lies under it.
  TControl* target = Control.ControlAt(x, y, true);
  return target != nullptr ? target : &Control;
}

void TWinControlX::MouseDown(TControl* target, TMouseButton button, int32_t x, int32_t y) {
  if (target == &Control) target->MouseDown(button, x, y);
  else target->MouseDown(button, x - target->Left(), y - target->Top());
}

void TWinControlX::MouseUp(TControl* target, TMouseButton button, int32_t x, int32_t y) {
  if (target == &Control) target->MouseUp(button, x, y);
  else target->MouseUp(button, x - target->Left(), y - target->Top());
}

// Only the left button captures, as a control's press and click are the left button's; the
// others go where the pointer is, or to the capturing control while the left is down.
void TWinControlX::ButtonDown(const TWindowEvent& event) {
  THintWindow::Cancel();
  TMouseButton button;
  if (!ToMouseButton(event.Button, button) || !Control.EnabledWithParents()) return;
  if (GCapture != nullptr) {
    if (button != TMouseButton::mbLeft && Owns(GCapture)) MouseDown(GCapture, button, event.X, event.Y);
    return;
  }
  TControl* target = InputTarget(event.X, event.Y);
  if (button == TMouseButton::mbLeft) GCapture = target;
  MouseDown(target, button, event.X, event.Y);
}

void TWinControlX::ButtonUp(const TWindowEvent& event) {
  TMouseButton button;
  if (!ToMouseButton(event.Button, button)) return;
  TControl* target = GCapture;
  if (button == TMouseButton::mbLeft) {
    GCapture = nullptr;
  } else if (target == nullptr) {
    if (!Control.EnabledWithParents()) return;
    target = InputTarget(event.X, event.Y);
  }
  if (target != nullptr && Owns(target)) MouseUp(target, button, event.X, event.Y);
}

void TWinControlX::Motion(const TWindowEvent& event) {
  const int32_t x = event.X, y = event.Y;
  if (GCapture != nullptr) {
    if (GCapture == &Control) GCapture->MouseMove(x, y);
    else if (GCapture->Parent() == &Control) GCapture->MouseMove(x - GCapture->Left(), y - GCapture->Top());
  }
  Control.PointerMoved(x, y);
  PointHint(event);
}

// The hint is that of the part of the control under the pointer.
void TWinControlX::PointHint(const TWindowEvent& event) {
  TControl* hover = Control.FHover;
  int32_t part = 0;
  if (hover == &Control) part = hover->HintPartAt(event.X, event.Y);
  else if (hover != nullptr) part = hover->HintPartAt(event.X - hover->Left(), event.Y - hover->Top());
  THintWindow::PointerAt(hover, part, POINT{event.RootX, event.RootY});
}

void TWinControlX::WindowEvent(const TWindowEvent& event) {
  using T = TWindowEvent::TType;
  switch (event.Type) {
    case T::weExpose:
      Control.Repaint(event.Area);
      break;
    case T::weResize:
      Control.WindowResized(event.Width, event.Height);
      break;
    case T::weMap:
    case T::weUnmap:
      Control.WindowMapped(event.Type == T::weMap);
      Control.AccessibleSubtreeChanged(TAccessibleChange::acStates);
      break;
    case T::weButtonDown:
      ButtonDown(event);
      break;
    case T::weButtonUp:
      ButtonUp(event);
      break;
    case T::weMotion:
      Motion(event);
      break;
    case T::weEnter:
      Control.PointerMoved(event.X, event.Y);
      PointHint(event);
      break;
    case T::weLeave:
      // Leaving into one of our own child windows is not leaving for the hint's sake: the
      // child reports its own Enter right after.
      Control.PointerLeft();
      if (!event.IntoChild) THintWindow::PointerAt(nullptr, 0, POINT{0, 0});
      break;
    case T::weCloseRequest:
      Control.CloseRequested();
      break;
    case T::weDestroyed:
      Control.WindowDestroyed();
      break;
  }
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner), FX(std::make_unique<TWinControlX>(*this)) {}

TWinControl::~TWinControl() {
  // Children first: a graphic child removes itself from our list as it goes.
  for (TControl* control : std::vector<TControl*>(FControls)) control->SetParent(nullptr);
  if (FHover != nullptr) FHover = nullptr;
}

TWindowId TWinControl::Handle() const { return FX->Native ? FX->Native->Id() : 0; }

TNativeWindow& TWinControl::NativeWindow() const {
  assert(FX->Native);
  return *FX->Native;
}

void TWinControl::CreateHandle(TWindowKind kind) {
  FX->Native = std::make_unique<TNativeWindow>(kind, *FX, BoundsRect(), Color());
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == Parent()) return;
  // The window moves first: aligning to the new parent may map it, and a window mapped while
  // still a child of the root would be taken by the window manager as a top-level window.
  if (FX->Native) {
    if (Parent() == nullptr || parent == nullptr) FX->Native->Unmap();
    FX->Native->Reparent(parent != nullptr ? parent->FX->Native.get() : nullptr, Left(), Top());
  }
  TControl::SetParent(parent);
  if (FX->Native && parent != nullptr && Visible() && Width() > 0 && Height() > 0) FX->Native->Map();
}

void TWinControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  const bool resized = width != Width() || height != Height();
  if (left == Left() && top == Top() && !resized) return;
  TControl::SetBounds(left, top, width, height);
  // The window knows what it was told and what X told it: a size that came from the window
  // system goes nowhere, and what runs from here (OnResize) sends its own bounds as usual.
  if (FX->Native) FX->Native->SetBounds(BoundsRect(), Parent() != nullptr && Visible());
  if (resized) AlignControls();
}

void TWinControl::ChangeScale(int32_t toPpi, int32_t fromPpi) {
  for (TControl* control : std::vector<TControl*>(FControls)) control->ChangeScale(toPpi, fromPpi);
  TControl::ChangeScale(toPpi, fromPpi);
  AlignControls();
}

void TWinControl::PlaceWindow() {
  if (FX->Native) FX->Native->Place();
}

void TWinControl::WindowResized(int32_t width, int32_t height) { SetBounds(Left(), Top(), width, height); }

void TWinControl::SetVisible(bool visible) {
  if (visible == Visible()) return;
  TControl::SetVisible(visible);
  if (!FX->Native || Parent() == nullptr) return;
  if (visible && Width() > 0 && Height() > 0) FX->Native->Map();
  else FX->Native->Unmap();
}

void TWinControl::SetColor(TColor color) {
  if (color == Color()) return;
  if (FX->Native) FX->Native->SetBackground(color);
  TControl::SetColor(color);
}

POINT TWinControl::ClientToScreen(POINT point) const {
  return FX->Native ? FX->Native->ClientToScreen(point) : point;
}

void TWinControl::AlignControls() {
  int32_t top = 0;
  int32_t bottom = ClientHeight();
  for (TControl* control : FControls) {
    if (!control->Visible()) continue;
    if (control->Align() == TAlign::alTop) {
      control->SetBounds(0, top, ClientWidth(), control->Height());
      top += control->Height();
    } else if (control->Align() == TAlign::alBottom) {
      control->SetBounds(0, bottom - control->Height(), ClientWidth(), control->Height());
      bottom -= control->Height();
    }
  }
}

TAccessibleStates TWinControl::AccessibleStates() const {
  return TControl::AccessibleStates().Include(TAccessibleState::asShowing, Visible() && Showing());
}

TAccessible* TWinControl::AccessibleChild(int32_t index) const {
  if (index < 0 || index >= AccessibleChildCount()) return nullptr;
  return FControls[static_cast<size_t>(index)];
}

bool TWinControl::Showing() const {
  if (!FX->Native || !FX->Native->Mapped()) return false;
  return Parent() == nullptr || Parent()->Showing();
}

void TWinControl::Repaint(const TRect& area) { PaintArea(area, false); }

void TWinControl::RepaintBuffered(const TRect& area) { PaintArea(area, true); }

void TWinControl::PaintArea(const TRect& area, bool buffered) {
  if (!Showing()) return;
  const TRect clip = IntersectRect(area, TRect{0, 0, ClientWidth(), ClientHeight()});
  if (clip.IsEmpty()) return;
  FX->Native->Paint(clip, buffered, [this, &clip](TSurface& surface) {
    surface.FillRect(clip, Color());
    PaintWindow(surface);
    // Later controls lie on top of earlier ones, so they are painted after them.
    for (TControl* control : FControls) {
      if (control->IsWinControl() || !control->Visible()) continue;
      if (IntersectRect(control->BoundsRect(), clip).IsEmpty()) continue;
      surface.SetOrigin(control->Left(), control->Top());
      control->Paint(surface);
    }
  });
  Painted(clip);
}

void TWinControl::InsertControl(TControl* control) { FControls.push_back(control); }

void TWinControl::RemoveControl(TControl* control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
  if (FHover == control) FHover = nullptr;
}

TControl* TWinControl::ControlAt(int32_t x, int32_t y, bool enabledOnly) const {
  // The later control is on top and takes the pointer where two overlap.
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* control = *it;
    if (control->IsWinControl() || !control->Visible()) continue;
    if (enabledOnly && !control->Enabled()) continue;
    if (control->BoundsRect().Contains(x, y)) return control;
  }
  return nullptr;
}

void TWinControl::PointerMoved(int32_t x, int32_t y) {
  TControl* hover = ControlAt(x, y, false);
  if (hover == nullptr) hover = this;
  if (hover == FHover) return;
  if (FHover != nullptr && FHover != this) FHover->MouseLeave();
  FHover = hover;
  if (FHover != this) FHover->MouseEnter();
}

void TWinControl::PointerLeft() {
  if (FHover != nullptr && FHover != this) FHover->MouseLeave();
  FHover = nullptr;
}

TControl* TWinControl::CaptureControl() { return GCapture; }

void TWinControl::CancelCapture() {
  TControl* captured = GCapture;
  GCapture = nullptr;
  TNativeWindow::UngrabPointer();
  if (captured != nullptr) captured->CancelMode();
}

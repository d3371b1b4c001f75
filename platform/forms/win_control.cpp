#include "platform/forms/win_control.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

#include "platform/forms/hint_window.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/paint.h"
#include "platform/x11/resources.h"

namespace {

// The control the left button went down on, until it comes up: it gets the pointer meanwhile.
TControl* GCapture = nullptr;

bool ToMouseButton(unsigned int button, TMouseButton& result) {
  switch (button) {
    case Button1: result = TMouseButton::mbLeft; return true;
    case Button2: result = TMouseButton::mbMiddle; return true;
    case Button3: result = TMouseButton::mbRight; return true;
    default: return false;  // the wheel and extra buttons mean nothing to our controls
  }
}

TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

}  // namespace

struct TWinControlX final : IXEventTarget {
  explicit TWinControlX(TWinControl& control) : Control(control) {}
  ~TWinControlX() {
    if (Window_) TEventLoop::Instance().UnregisterWindow(Window_.Get());
  }

  void HandleXEvent(XEvent& event) override;
  void SetClip(const TRect& area, XftDraw* draw);
  // The off-screen copy of the client area for RepaintBuffered, at the window's size.
  void PrepareBack(int32_t width, int32_t height);
  // Sends the control's bounds to the window; moved and resized say what changed.
  void Configure(bool moved, bool resized);
  void ConfigureNotified(const XConfigureEvent& event);
  // Mouse input for a control of this window, in the control's own coordinates.
  bool Owns(const TControl* control) const { return control == &Control || control->Parent() == &Control; }
  TControl* InputTarget(int32_t x, int32_t y) const;
  void MouseDown(TControl* target, TMouseButton button, int32_t x, int32_t y);
  void MouseUp(TControl* target, TMouseButton button, int32_t x, int32_t y);

  TWinControl& Control;
  TXWindow Window_;
  TXGc Gc;
  TXXftDraw Draw;
  TXPicture Pict;
  // Declared in this order so that the draw and the picture go before their pixmap.
  TXPixmap Back;
  TXXftDraw BackDraw;
  TXPicture BackPict;
  int32_t BackWidth = 0, BackHeight = 0;
  bool Mapped = false;
  bool FromWindow = false;     // the next SetBounds takes the window system's bounds: none to send
  bool DeferBounds = false;    // a top-level window before PlaceWindow
  TRect Exposed;               // union of an Expose series
  // Top-level sizes asked of X and not yet confirmed, oldest first, and the size before them:
  // a ConfigureNotify that tells of an older size than the last one asked is out of date.
  std::vector<std::pair<int32_t, int32_t>> PendingSizes;
  std::pair<int32_t, int32_t> SizeBeforePending{0, 0};
  std::pair<int32_t, int32_t> LastSizeAsked{0, 0};
};

void TWinControlX::Configure(bool moved, bool resized) {
  Display* display = TXDisplay::Instance().Dpy();
  const Window window = Window_.Get();
  const TRect b = Control.BoundsRect();
  if (b.Width() <= 0 || b.Height() <= 0) {
    if (Control.Parent() != nullptr) XUnmapWindow(display, window);  // X has no empty windows
    return;
  }
  const auto width = static_cast<unsigned>(b.Width()), height = static_cast<unsigned>(b.Height());
  if (resized && Control.Parent() == nullptr && LastSizeAsked != std::make_pair(b.Width(), b.Height())) {
    if (PendingSizes.empty()) SizeBeforePending = LastSizeAsked;
    LastSizeAsked = {b.Width(), b.Height()};
    PendingSizes.push_back(LastSizeAsked);
  }
  // Only what changed: a resize alone must not move a window the window manager has placed.
  if (moved && resized) XMoveResizeWindow(display, window, b.Left, b.Top, width, height);
  else if (resized) XResizeWindow(display, window, width, height);
  else if (moved) XMoveWindow(display, window, b.Left, b.Top);
  if (Control.Parent() != nullptr && Control.Visible()) XMapWindow(display, window);  // after an empty size
}

void TWinControlX::ConfigureNotified(const XConfigureEvent& event) {
  // We alone size child windows, and X does it at once: their bounds are already ours. A
  // synthetic event is the window manager telling where the frame went, with no new size.
  if (Control.Parent() != nullptr || event.send_event) return;
  const std::pair<int32_t, int32_t> size{event.width, event.height};
  if (!PendingSizes.empty()) {
    auto asked = std::find(PendingSizes.begin(), PendingSizes.end(), size);
    if (asked != PendingSizes.end()) {
      PendingSizes.erase(PendingSizes.begin(), asked + 1);
      if (!PendingSizes.empty()) return;  // a newer size of ours is still on its way
    } else if (size == SizeBeforePending) {
      return;  // from before our requests (a move)
    } else {
      PendingSizes.clear();  // the window manager chose another size: it wins
    }
  }
  LastSizeAsked = size;
  Control.WindowResized(event.width, event.height);
}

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

// Only a paint draws with these, and each paint clips them first, so a clip is never taken off
// again: a status panel repainted on every tick costs fewer requests. Pict is clipped by the
// paint when it first draws an image.
void TWinControlX::SetClip(const TRect& area, XftDraw* draw) {
  Display* display = TXDisplay::Instance().Dpy();
  XRectangle r{static_cast<short>(area.Left), static_cast<short>(area.Top),
               static_cast<unsigned short>(area.Width()), static_cast<unsigned short>(area.Height())};
  XSetClipRectangles(display, Gc.Get(), 0, 0, &r, 1, Unsorted);
  XftDrawSetClipRectangles(draw, 0, 0, &r, 1);
}

void TWinControlX::PrepareBack(int32_t width, int32_t height) {
  if (Back && width == BackWidth && height == BackHeight) return;
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  BackPict.Reset();
  BackDraw.Reset();
  Back.Reset(XCreatePixmap(display, Window_.Get(), static_cast<unsigned>(width), static_cast<unsigned>(height),
                           static_cast<unsigned>(x.Depth())));
  BackDraw.Reset(XftDrawCreate(display, Back.Get(), x.DefaultVisual(), x.DefaultColormap()));
  BackPict.Reset(XRenderCreatePicture(display, Back.Get(), x.WindowFormat(), 0, nullptr));
  BackWidth = width;
  BackHeight = height;
}

void TWinControlX::HandleXEvent(XEvent& event) {
  switch (event.type) {
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      const TRect r{e.x, e.y, e.x + e.width, e.y + e.height};
      Exposed = UnionRect(Exposed, r);
      if (e.count == 0) {  // the last of a series: paint their union once
        const TRect area = Exposed;
        Exposed = TRect{};
        Control.Repaint(area);
      }
      break;
    }
    case ConfigureNotify:
      if (event.xconfigure.window == Window_.Get()) ConfigureNotified(event.xconfigure);
      break;
    case MapNotify:
      if (event.xmap.window == Window_.Get()) {
        Mapped = true;
        Control.WindowMapped(true);
        Control.AccessibleSubtreeChanged(TAccessibleChange::acStates);
      }
      break;
    case UnmapNotify:
      if (event.xunmap.window == Window_.Get()) {
        Mapped = false;
        Control.WindowMapped(false);
        Control.AccessibleSubtreeChanged(TAccessibleChange::acStates);
      }
      break;
    // Only the left button captures, as a control's press and click are the left button's;
    // the others go where the pointer is, or to the capturing control while the left is down.
    case ButtonPress: {
      THintWindow::Cancel();
      TMouseButton button;
      if (!ToMouseButton(event.xbutton.button, button) || !Control.EnabledWithParents()) break;
      const int32_t x = event.xbutton.x, y = event.xbutton.y;
      if (GCapture != nullptr) {
        if (button != TMouseButton::mbLeft && Owns(GCapture)) MouseDown(GCapture, button, x, y);
        break;
      }
      TControl* target = InputTarget(x, y);
      if (button == TMouseButton::mbLeft) GCapture = target;
      MouseDown(target, button, x, y);
      break;
    }
    case ButtonRelease: {
      TMouseButton button;
      if (!ToMouseButton(event.xbutton.button, button)) break;
      const int32_t x = event.xbutton.x, y = event.xbutton.y;
      TControl* target = GCapture;
      if (button == TMouseButton::mbLeft) {
        GCapture = nullptr;
      } else if (target == nullptr) {
        if (!Control.EnabledWithParents()) break;
        target = InputTarget(x, y);
      }
      if (target != nullptr && Owns(target)) MouseUp(target, button, x, y);
      break;
    }
    case MotionNotify: {
      // Only the latest position matters; skip the motion already queued behind this one.
      // Only consecutive ones: a motion behind a release must stay behind it.
      Display* display = event.xany.display;
      XEvent next;
      while (XEventsQueued(display, QueuedAlready) > 0) {
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xmotion.window != Window_.Get()) break;
        XNextEvent(display, &event);
      }
      const int32_t x = event.xmotion.x, y = event.xmotion.y;
      if (GCapture != nullptr) {
        if (GCapture == &Control) GCapture->MouseMove(x, y);
        else if (GCapture->Parent() == &Control) GCapture->MouseMove(x - GCapture->Left(), y - GCapture->Top());
      }
      Control.PointerMoved(x, y);
      THintWindow::PointerAt(Control.FHover, POINT{event.xmotion.x_root, event.xmotion.y_root});
      break;
    }
    case EnterNotify:
      Control.PointerMoved(event.xcrossing.x, event.xcrossing.y);
      THintWindow::PointerAt(Control.FHover, POINT{event.xcrossing.x_root, event.xcrossing.y_root});
      break;
    case LeaveNotify:
      // Leaving into one of our own child windows is not leaving for the hint's sake: the
      // child reports its own Enter right after.
      Control.PointerLeft();
      if (event.xcrossing.detail != NotifyInferior) THintWindow::PointerAt(nullptr, POINT{0, 0});
      break;
    case ClientMessage: {
      TXDisplay& x = TXDisplay::Instance();
      if (event.xclient.message_type == x.InternAtom("WM_PROTOCOLS") && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == x.InternAtom("WM_DELETE_WINDOW")) {
        Control.CloseRequested();
      }
      break;
    }
    default:
      break;
  }
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner), FX(std::make_unique<TWinControlX>(*this)) {}

TWinControl::~TWinControl() {
  // Children first: a graphic child removes itself from our list as it goes.
  for (TControl* control : std::vector<TControl*>(FControls)) control->SetParent(nullptr);
  if (FHover != nullptr) FHover = nullptr;
}

TWindowId TWinControl::Handle() const { return FX->Window_.Get(); }

void TWinControl::CreateHandle(bool topLevel) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = x.PixelOf(ColorToRGB(Color()));
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
  if (topLevel) attributes.event_mask |= KeyPressMask | FocusChangeMask | PropertyChangeMask;
  attributes.bit_gravity = ForgetGravity;
  const unsigned width = static_cast<unsigned>(std::max(1, Width()));
  const unsigned height = static_cast<unsigned>(std::max(1, Height()));
  Window window = XCreateWindow(display, x.Root(), Left(), Top(), width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWEventMask | CWBitGravity,
                                &attributes);
  FX->Window_.Reset(window);
  FX->DeferBounds = topLevel;
  FX->LastSizeAsked = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  XGCValues gv{};
  gv.graphics_exposures = False;
  FX->Gc.Reset(XCreateGC(display, window, GCGraphicsExposures, &gv));
  FX->Draw.Reset(XftDrawCreate(display, window, x.DefaultVisual(), x.DefaultColormap()));
  FX->Pict.Reset(XRenderCreatePicture(display, window, x.WindowFormat(), 0, nullptr));
  TEventLoop::Instance().RegisterWindow(window, FX.get());
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == Parent()) return;
  // The window moves first: aligning to the new parent may map it, and a window mapped while
  // still a child of the root would be taken by the window manager as a top-level window.
  if (FX->Window_) {
    if (Parent() == nullptr || parent == nullptr) XUnmapWindow(TXDisplay::Instance().Dpy(), FX->Window_.Get());
    const Window newParent = parent != nullptr ? parent->Handle() : TXDisplay::Instance().Root();
    XReparentWindow(TXDisplay::Instance().Dpy(), FX->Window_.Get(), newParent, Left(), Top());
  }
  TControl::SetParent(parent);
  if (FX->Window_ && parent != nullptr && Visible() && Width() > 0 && Height() > 0) {
    XMapWindow(TXDisplay::Instance().Dpy(), FX->Window_.Get());
  }
}

void TWinControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  // Taken here, so that what runs from this call (OnResize, which may resize again or throw)
  // sends its own bounds as usual.
  const bool fromWindow = std::exchange(FX->FromWindow, false);
  const bool moved = left != Left() || top != Top();
  const bool resized = width != Width() || height != Height();
  if (!moved && !resized) return;
  TControl::SetBounds(left, top, width, height);
  if (FX->Window_ && !fromWindow && !FX->DeferBounds) FX->Configure(moved, resized);
  if (resized) AlignControls();
}

void TWinControl::PlaceWindow() {
  if (!FX->Window_ || !FX->DeferBounds) return;
  FX->DeferBounds = false;
  FX->Configure(true, true);
}

void TWinControl::WindowResized(int32_t width, int32_t height) {
  FX->FromWindow = true;
  SetBounds(Left(), Top(), width, height);
}

void TWinControl::SetVisible(bool visible) {
  if (visible == Visible()) return;
  TControl::SetVisible(visible);
  if (!FX->Window_ || Parent() == nullptr) return;
  Display* display = TXDisplay::Instance().Dpy();
  if (visible && Width() > 0 && Height() > 0) XMapWindow(display, FX->Window_.Get());
  else XUnmapWindow(display, FX->Window_.Get());
}

void TWinControl::SetColor(TColor color) {
  if (color == Color()) return;
  if (FX->Window_) {
    XSetWindowBackground(TXDisplay::Instance().Dpy(), FX->Window_.Get(),
                         TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  }
  TControl::SetColor(color);
}

POINT TWinControl::ClientToScreen(POINT point) const {
  if (!FX->Window_) return point;
  TXDisplay& x = TXDisplay::Instance();
  int screenX = 0, screenY = 0;
  Window child = 0;
  XTranslateCoordinates(x.Dpy(), FX->Window_.Get(), x.Root(), point.x, point.y, &screenX, &screenY, &child);
  return POINT{screenX, screenY};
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
  if (!FX->Mapped) return false;
  return Parent() == nullptr || Parent()->Showing();
}

void TWinControl::Repaint(const TRect& area) { PaintArea(area, false); }

void TWinControl::RepaintBuffered(const TRect& area) { PaintArea(area, true); }

void TWinControl::PaintArea(const TRect& area, bool buffered) {
  if (!FX->Window_ || !Showing()) return;
  const TRect clip = Intersect(area, TRect{0, 0, ClientWidth(), ClientHeight()});
  if (clip.IsEmpty()) return;
  if (buffered) FX->PrepareBack(ClientWidth(), ClientHeight());
  TPaintContext context;
  context.Target = buffered ? FX->Back.Get() : FX->Window_.Get();
  context.Gc = FX->Gc.Get();
  context.Draw = buffered ? FX->BackDraw.Get() : FX->Draw.Get();
  context.Pict = buffered ? FX->BackPict.Get() : FX->Pict.Get();
  context.Area = clip;
  FX->SetClip(clip, context.Draw);
  context.FillRect(clip, Color());
  PaintWindow(context);
  // Later controls lie on top of earlier ones, so they are painted after them.
  for (TControl* control : FControls) {
    if (control->IsWinControl() || !control->Visible()) continue;
    const TRect bounds = Intersect(control->BoundsRect(), clip);
    if (bounds.IsEmpty()) continue;
    context.OriginX = control->Left();
    context.OriginY = control->Top();
    control->Paint(context);
  }
  if (buffered) {
    XCopyArea(TXDisplay::Instance().Dpy(), FX->Back.Get(), FX->Window_.Get(), FX->Gc.Get(), clip.Left, clip.Top,
              static_cast<unsigned>(clip.Width()), static_cast<unsigned>(clip.Height()), clip.Left, clip.Top);
  }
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
  if (TXDisplay::IsOpen()) XUngrabPointer(TXDisplay::Instance().Dpy(), CurrentTime);
  if (captured != nullptr) captured->CancelMode();
}

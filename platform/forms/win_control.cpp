#include "platform/forms/win_control.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/forms/hint_window.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/paint.h"
#include "platform/x11/resources.h"

namespace {

TControl* GCapture = nullptr;
unsigned int GCaptureButton = 0;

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
  void SetClip(const TRect* area);

  TWinControl& Control;
  TXWindow Window_;
  TXGc Gc;
  TXXftDraw Draw;
  TXPicture Pict;
  bool Mapped = false;
  bool FromWindow = false;  // bounds being taken from the window system, not given to it
  TRect Exposed;            // union of an Expose series
};

void TWinControlX::SetClip(const TRect* area) {
  Display* display = TXDisplay::Instance().Dpy();
  if (area == nullptr) {
    XSetClipMask(display, Gc.Get(), None);
    XftDrawSetClip(Draw.Get(), nullptr);
    XRenderPictureAttributes pa{};
    pa.clip_mask = None;
    XRenderChangePicture(display, Pict.Get(), CPClipMask, &pa);
    return;
  }
  XRectangle r{static_cast<short>(area->Left), static_cast<short>(area->Top),
               static_cast<unsigned short>(area->Width()), static_cast<unsigned short>(area->Height())};
  XSetClipRectangles(display, Gc.Get(), 0, 0, &r, 1, Unsorted);
  XftDrawSetClipRectangles(Draw.Get(), 0, 0, &r, 1);
  XRenderSetPictureClipRectangles(display, Pict.Get(), 0, 0, &r, 1);
}

void TWinControlX::HandleXEvent(XEvent& event) {
  switch (event.type) {
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      const TRect r{e.x, e.y, e.x + e.width, e.y + e.height};
      Exposed = Exposed.IsEmpty() ? r
                                  : TRect{std::min(Exposed.Left, r.Left), std::min(Exposed.Top, r.Top),
                                          std::max(Exposed.Right, r.Right), std::max(Exposed.Bottom, r.Bottom)};
      if (e.count == 0) {  // the last of a series: paint their union once
        const TRect area = Exposed;
        Exposed = TRect{};
        Control.Repaint(area);
      }
      break;
    }
    case ConfigureNotify:
      if (event.xconfigure.window == Window_.Get()) {
        Control.WindowResized(event.xconfigure.width, event.xconfigure.height);
      }
      break;
    case MapNotify:
      if (event.xmap.window == Window_.Get()) {
        Mapped = true;
        Control.WindowMapped(true);
      }
      break;
    case UnmapNotify:
      if (event.xunmap.window == Window_.Get()) {
        Mapped = false;
        Control.WindowMapped(false);
      }
      break;
    case ButtonPress: {
      THintWindow::Cancel();
      TMouseButton button;
      if (GCapture != nullptr || !ToMouseButton(event.xbutton.button, button)) break;
      const int32_t x = event.xbutton.x, y = event.xbutton.y;
      TControl* target = Control.ControlAt(x, y, false);
      if (target == nullptr) target = &Control;
      if (!target->Enabled()) break;
      GCapture = target;
      GCaptureButton = event.xbutton.button;
      if (target == &Control) target->MouseDown(button, x, y);
      else target->MouseDown(button, x - target->Left(), y - target->Top());
      break;
    }
    case ButtonRelease: {
      TMouseButton button;
      if (GCapture == nullptr || event.xbutton.button != GCaptureButton ||
          !ToMouseButton(event.xbutton.button, button))
        break;
      TControl* target = GCapture;
      GCapture = nullptr;
      const int32_t x = event.xbutton.x, y = event.xbutton.y;
      if (target == &Control) target->MouseUp(button, x, y);
      else if (target->Parent() == &Control) target->MouseUp(button, x - target->Left(), y - target->Top());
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
  const bool resized = width != Width() || height != Height();
  TControl::SetBounds(left, top, width, height);
  if (FX->Window_ && !FX->FromWindow) {
    Display* display = TXDisplay::Instance().Dpy();
    if (width > 0 && height > 0) {
      XMoveResizeWindow(display, FX->Window_.Get(), left, top, static_cast<unsigned>(width),
                        static_cast<unsigned>(height));
      if (Parent() != nullptr && Visible()) XMapWindow(display, FX->Window_.Get());
    } else if (Parent() != nullptr) {
      XUnmapWindow(display, FX->Window_.Get());  // X has no empty windows
    }
  }
  if (resized) AlignControls();
}

void TWinControl::WindowResized(int32_t width, int32_t height) {
  FX->FromWindow = true;
  SetBounds(Left(), Top(), width, height);
  FX->FromWindow = false;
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

bool TWinControl::Showing() const {
  if (!FX->Mapped) return false;
  return Parent() == nullptr || Parent()->Showing();
}

void TWinControl::Repaint(const TRect& area) {
  if (!FX->Window_ || !Showing()) return;
  const TRect clip = Intersect(area, TRect{0, 0, ClientWidth(), ClientHeight()});
  if (clip.IsEmpty()) return;
  TPaintContext context;
  context.Target = FX->Window_.Get();
  context.Gc = FX->Gc.Get();
  context.Draw = FX->Draw.Get();
  context.Pict = FX->Pict.Get();
  context.Area = clip;
  FX->SetClip(&clip);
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
  FX->SetClip(nullptr);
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

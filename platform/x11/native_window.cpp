#include "platform/x11/native_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/resources.h"
#include "platform/x11/surface.h"
#include "platform/x11/surface_targets.h"

namespace {

XRectangle ToXRectangle(const TRect& r) {
  return XRectangle{static_cast<short>(r.Left), static_cast<short>(r.Top), static_cast<unsigned short>(r.Width()),
                    static_cast<unsigned short>(r.Height())};
}

void SetAtomProperty(Window window, const char* property, std::initializer_list<const char*> values) {
  TXDisplay& x = TXDisplay::Instance();
  std::vector<Atom> atoms;
  for (const char* value : values) atoms.push_back(x.InternAtom(value));
  XChangeProperty(x.Dpy(), window, x.InternAtom(property), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// An EWMH request to the window manager about one of its managed windows.
void SendToWindowManager(Window window, const char* message, std::initializer_list<long> data) {
  TXDisplay& x = TXDisplay::Instance();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.InternAtom(message);
  event.xclient.format = 32;
  int i = 0;
  for (long value : data) event.xclient.data.l[i++] = value;
  XSendEvent(x.Dpy(), x.Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// A managed window's identity for the window manager: it asks before closing us, knows our
// class and process.
void SetManagedIdentity(Window window, const char* type) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  Atom protocols[] = {x.InternAtom("WM_DELETE_WINDOW")};
  XSetWMProtocols(display, window, protocols, 1);
  XClassHint classHint{const_cast<char*>("vizor"), const_cast<char*>("Vizor")};
  XSetClassHint(display, window, &classHint);
  SetAtomProperty(window, "_NET_WM_WINDOW_TYPE", {type});
}

}  // namespace

struct TNativeWindowX final : IXEventTarget {
  TNativeWindowX(TWindowKind kind, IWindowSink& sink) : Kind(kind), Sink(sink) {}
  ~TNativeWindowX() {
    if (Window_) TEventLoop::Instance().UnregisterWindow(Window_.Get());
  }

  void HandleXEvent(XEvent& event) override;
  void HandleKey(const TKeyEvent& key) override {
    if (key.Press) Sink.WindowKeyDown(key);  // releases reach us only for the screen reader's sake
  }
  void Send(TWindowEvent event) { Sink.WindowEvent(event); }
  // Sends the bounds to X; moved and resized say what changed.
  void Configure(bool moved, bool resized, bool shown);
  void ConfigureNotified(const XConfigureEvent& event);
  // The off-screen copy of the client area for buffered paints, at the window's size.
  void PrepareBack(int32_t width, int32_t height);
  TWindowEvent PointerEvent(TWindowEvent::TType type, int x, int y, int rootX, int rootY, unsigned int state,
                            Time time) const {
    TWindowEvent e{type, {}};
    e.X = x;
    e.Y = y;
    e.RootX = rootX;
    e.RootY = rootY;
    e.Modifiers = state;  // the bits are X's own (key_event.h)
    e.Time = static_cast<uint32_t>(time);
    return e;
  }

  TWindowKind Kind;
  IWindowSink& Sink;
  TXWindow Window_;
  TXGc Gc;
  TXXftDraw Draw;
  TXPicture Pict;
  // Declared in this order so that the draw and the picture go before their pixmap.
  TXPixmap Back;
  TXXftDraw BackDraw;
  TXPicture BackPict;
  int32_t BackWidth = 0, BackHeight = 0;
  TRect Bounds;
  bool Mapped = false;
  bool DeferBounds = false;  // a top-level window before Place
  TRect Exposed;             // union of an expose series
  // Top-level sizes asked of X and not yet confirmed, oldest first, and the size before them:
  // a ConfigureNotify that tells of an older size than the last one asked is out of date.
  std::vector<std::pair<int32_t, int32_t>> PendingSizes;
  std::pair<int32_t, int32_t> SizeBeforePending{0, 0};
  std::pair<int32_t, int32_t> LastSizeAsked{0, 0};
};

void TNativeWindowX::Configure(bool moved, bool resized, bool shown) {
  Display* display = TXDisplay::Instance().Dpy();
  const Window window = Window_.Get();
  const TRect& b = Bounds;
  if (b.Width() <= 0 || b.Height() <= 0) {
    if (Kind == TWindowKind::wkChild) XUnmapWindow(display, window);  // X has no empty windows
    return;
  }
  const auto width = static_cast<unsigned>(b.Width()), height = static_cast<unsigned>(b.Height());
  if (resized && Kind == TWindowKind::wkTopLevel && LastSizeAsked != std::make_pair(b.Width(), b.Height())) {
    if (PendingSizes.empty()) SizeBeforePending = LastSizeAsked;
    LastSizeAsked = {b.Width(), b.Height()};
    PendingSizes.push_back(LastSizeAsked);
  }
  // Only what changed: a resize alone must not move a window the window manager has placed.
  if (moved && resized) XMoveResizeWindow(display, window, b.Left, b.Top, width, height);
  else if (resized) XResizeWindow(display, window, width, height);
  else if (moved) XMoveWindow(display, window, b.Left, b.Top);
  if (Kind == TWindowKind::wkChild && shown) XMapWindow(display, window);  // after an empty size
}

void TNativeWindowX::ConfigureNotified(const XConfigureEvent& event) {
  // We alone size child windows, and X does it at once: their bounds are already ours. A
  // synthetic event is the window manager telling where the frame went, with no new size.
  if (Kind != TWindowKind::wkTopLevel || event.send_event) return;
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
  Bounds.Right = Bounds.Left + event.width;
  Bounds.Bottom = Bounds.Top + event.height;
  TWindowEvent e{TWindowEvent::TType::weResize, {}};
  e.Width = event.width;
  e.Height = event.height;
  Send(e);
}

void TNativeWindowX::PrepareBack(int32_t width, int32_t height) {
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

void TNativeWindowX::HandleXEvent(XEvent& event) {
  using T = TWindowEvent::TType;
  switch (event.type) {
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      Exposed = UnionRect(Exposed, TRect{e.x, e.y, e.x + e.width, e.y + e.height});
      if (e.count == 0) {  // the last of a series: their union, once
        Send(TWindowEvent{T::weExpose, std::exchange(Exposed, TRect{})});
      }
      break;
    }
    case ConfigureNotify:
      if (event.xconfigure.window == Window_.Get()) ConfigureNotified(event.xconfigure);
      break;
    case MapNotify:
      if (event.xmap.window == Window_.Get()) {
        Mapped = true;
        Send(TWindowEvent{T::weMap, {}});
      }
      break;
    case UnmapNotify:
      if (event.xunmap.window == Window_.Get()) {
        Mapped = false;
        Send(TWindowEvent{T::weUnmap, {}});
      }
      break;
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = event.xbutton;
      TWindowEvent e = PointerEvent(event.type == ButtonPress ? T::weButtonDown : T::weButtonUp, b.x, b.y,
                                    b.x_root, b.y_root, b.state, b.time);
      e.Button = static_cast<int32_t>(b.button);
      Send(e);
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
      const XMotionEvent& m = event.xmotion;
      Send(PointerEvent(T::weMotion, m.x, m.y, m.x_root, m.y_root, m.state, m.time));
      break;
    }
    case EnterNotify:
    case LeaveNotify: {
      const XCrossingEvent& c = event.xcrossing;
      TWindowEvent e = PointerEvent(event.type == EnterNotify ? T::weEnter : T::weLeave, c.x, c.y, c.x_root,
                                    c.y_root, c.state, c.time);
      e.IntoChild = c.detail == NotifyInferior;
      Send(e);
      break;
    }
    case ClientMessage: {
      TXDisplay& x = TXDisplay::Instance();
      if (event.xclient.message_type == x.InternAtom("WM_PROTOCOLS") && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == x.InternAtom("WM_DELETE_WINDOW")) {
        Send(TWindowEvent{T::weCloseRequest, {}});
      }
      break;
    }
    case DestroyNotify:
      // Our own destruction leaves the loop first, so this is another client's doing. Only the
      // server's word counts: anyone may send the event.
      if (Kind == TWindowKind::wkTopLevel && !event.xany.send_event &&
          event.xdestroywindow.window == Window_.Get()) {
        Send(TWindowEvent{T::weDestroyed, {}});
      }
      break;
    default:
      break;
  }
}

TNativeWindow::TNativeWindow(TWindowKind kind, IWindowSink& sink, const TRect& bounds, TColor background)
    : FX(std::make_unique<TNativeWindowX>(kind, sink)) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = x.PixelOf(ColorToRGB(background));
  unsigned long mask = CWBackPixel | CWEventMask;
  unsigned int border = 0;
  const long pointer = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  switch (kind) {
    case TWindowKind::wkTopLevel:
    case TWindowKind::wkChild:
      attributes.event_mask = ExposureMask | pointer | EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
      if (kind == TWindowKind::wkTopLevel) attributes.event_mask |= KeyPressMask | FocusChangeMask | PropertyChangeMask;
      attributes.bit_gravity = ForgetGravity;
      mask |= CWBitGravity;
      break;
    case TWindowKind::wkTooltip:
      attributes.override_redirect = True;  // a tool-tip is not managed by the window manager
      attributes.border_pixel = x.PixelOf(0);
      attributes.save_under = True;
      attributes.event_mask = ExposureMask;
      mask |= CWOverrideRedirect | CWBorderPixel | CWSaveUnder;
      border = 1;
      break;
    case TWindowKind::wkDialog:
      attributes.event_mask = ExposureMask | KeyPressMask | pointer | StructureNotifyMask;
      break;
  }
  FX->Bounds = bounds;
  const unsigned width = static_cast<unsigned>(std::max(1, bounds.Width()));
  const unsigned height = static_cast<unsigned>(std::max(1, bounds.Height()));
  const Window window = XCreateWindow(display, x.Root(), bounds.Left, bounds.Top, width, height, border,
                                      CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
  FX->Window_.Reset(window);
  FX->DeferBounds = kind == TWindowKind::wkTopLevel;
  FX->LastSizeAsked = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  switch (kind) {
    case TWindowKind::wkTopLevel: {
      SetManagedIdentity(window, "_NET_WM_WINDOW_TYPE_NORMAL");
      long pid = static_cast<long>(getpid());
      XChangeProperty(display, window, x.InternAtom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
      break;
    }
    case TWindowKind::wkDialog:
      SetManagedIdentity(window, "_NET_WM_WINDOW_TYPE_DIALOG");
      SetAtomProperty(window, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_ABOVE"});
      break;
    case TWindowKind::wkTooltip:
      SetAtomProperty(window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_TOOLTIP"});
      break;
    case TWindowKind::wkChild:
      break;
  }
  XGCValues gv{};
  gv.graphics_exposures = False;
  FX->Gc.Reset(XCreateGC(display, window, GCGraphicsExposures, &gv));
  FX->Draw.Reset(XftDrawCreate(display, window, x.DefaultVisual(), x.DefaultColormap()));
  FX->Pict.Reset(XRenderCreatePicture(display, window, x.WindowFormat(), 0, nullptr));
  assert(FX->Gc && FX->Draw && FX->Pict);
  TEventLoop::Instance().RegisterWindow(window, FX.get());
}

TNativeWindow::~TNativeWindow() = default;

TWindowId TNativeWindow::Id() const { return FX->Window_.Get(); }

TWindowKind TNativeWindow::Kind() const { return FX->Kind; }

bool TNativeWindow::Mapped() const { return FX->Mapped; }

void TNativeWindow::SetBounds(const TRect& bounds, bool shown) {
  const TRect old = FX->Bounds;
  const bool moved = bounds.Left != old.Left || bounds.Top != old.Top;
  const bool resized = bounds.Width() != old.Width() || bounds.Height() != old.Height();
  FX->Bounds = bounds;
  if ((moved || resized) && !FX->DeferBounds) FX->Configure(moved, resized, shown);
}

void TNativeWindow::Place() {
  if (!FX->DeferBounds) return;
  FX->DeferBounds = false;
  FX->Configure(true, true, false);
}

void TNativeWindow::Map() { XMapWindow(TXDisplay::Instance().Dpy(), Id()); }

void TNativeWindow::MapRaised() { XMapRaised(TXDisplay::Instance().Dpy(), Id()); }

void TNativeWindow::Unmap() {
  if (TXDisplay::IsOpen()) XUnmapWindow(TXDisplay::Instance().Dpy(), Id());
}

void TNativeWindow::Withdraw() {
  XWithdrawWindow(TXDisplay::Instance().Dpy(), Id(), TXDisplay::Instance().ScreenNumber());
}

void TNativeWindow::Iconify() {
  XIconifyWindow(TXDisplay::Instance().Dpy(), Id(), TXDisplay::Instance().ScreenNumber());
}

void TNativeWindow::Reparent(const TNativeWindow* parent, int32_t x, int32_t y) {
  const Window newParent = parent != nullptr ? parent->Id() : TXDisplay::Instance().Root();
  XReparentWindow(TXDisplay::Instance().Dpy(), Id(), newParent, x, y);
}

void TNativeWindow::SetBackground(TColor color) {
  XSetWindowBackground(TXDisplay::Instance().Dpy(), Id(), TXDisplay::Instance().PixelOf(ColorToRGB(color)));
}

POINT TNativeWindow::ClientToScreen(POINT point) const {
  TXDisplay& x = TXDisplay::Instance();
  int screenX = 0, screenY = 0;
  Window child = 0;
  XTranslateCoordinates(x.Dpy(), Id(), x.Root(), point.x, point.y, &screenX, &screenY, &child);
  return POINT{screenX, screenY};
}

// _NET_WM_NAME in UTF-8, and WM_NAME for window managers that read only that one: as ICCCM
// wants it (STRING, which is Latin-1, or COMPOUND_TEXT) where that holds the whole text, as
// UTF8_STRING where it would lose characters.
void TNativeWindow::SetTitle(const std::string& utf8) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  const Window window = Id();
  const Atom utf8String = x.InternAtom("UTF8_STRING");
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const int length = static_cast<int>(utf8.size());
  char* list[] = {const_cast<char*>(utf8.c_str())};
  XTextProperty name{};
  // Anything but Success leaves characters out (a count of them) or made nothing (an error).
  if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &name) == Success && name.value != nullptr) {
    XSetWMName(display, window, &name);
  } else {
    XChangeProperty(display, window, XA_WM_NAME, utf8String, 8, PropModeReplace, bytes, length);
  }
  if (name.value != nullptr) XFree(name.value);
  XChangeProperty(display, window, x.InternAtom("_NET_WM_NAME"), utf8String, 8, PropModeReplace, bytes, length);
}

void TNativeWindow::SetIcon(int32_t width, int32_t height, const std::vector<uint32_t>& argb) {
  // Width, height, then the rows; format 32 means a long per item to Xlib.
  std::vector<unsigned long> data;
  data.reserve(2 + argb.size());
  data.push_back(static_cast<unsigned long>(width));
  data.push_back(static_cast<unsigned long>(height));
  for (uint32_t pixel : argb) data.push_back(pixel);
  TXDisplay& x = TXDisplay::Instance();
  XChangeProperty(x.Dpy(), Id(), x.InternAtom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void TNativeWindow::SetStayOnTop(bool above, bool managed) {
  TXDisplay& x = TXDisplay::Instance();
  if (managed) {
    // Once mapped, the window manager owns _NET_WM_STATE: ask it (1: a normal application).
    SendToWindowManager(Id(), "_NET_WM_STATE",
                        {above ? 1 : 0, static_cast<long>(x.InternAtom("_NET_WM_STATE_ABOVE")), 0, 1});
  } else if (above) {
    SetAtomProperty(Id(), "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
  } else {
    XDeleteProperty(x.Dpy(), Id(), x.InternAtom("_NET_WM_STATE"));
  }
}

void TNativeWindow::SetSizeHints(const TRect& bounds, bool withPosition, bool fixedSize) {
  Display* display = TXDisplay::Instance().Dpy();
  XSizeHints* size = XAllocSizeHints();
  size->flags = PSize;
  size->width = bounds.Width();
  size->height = bounds.Height();
  if (withPosition) {
    size->flags |= PPosition;
    size->x = bounds.Left;
    size->y = bounds.Top;
  }
  if (fixedSize) {
    size->flags |= PMinSize | PMaxSize;
    size->min_width = size->max_width = bounds.Width();
    size->min_height = size->max_height = bounds.Height();
  }
  XSetWMNormalHints(display, Id(), size);
  XFree(size);
  XWMHints* hints = XAllocWMHints();
  hints->flags = InputHint;
  hints->input = True;
  if (FX->Kind == TWindowKind::wkTopLevel) {
    hints->flags |= StateHint;
    hints->initial_state = NormalState;
  }
  XSetWMHints(display, Id(), hints);
  XFree(hints);
}

void TNativeWindow::SetTransientFor(const TNativeWindow& owner) {
  XSetTransientForHint(TXDisplay::Instance().Dpy(), Id(), owner.Id());
}

void TNativeWindow::StartResizeDrag(POINT screen) {
  // The window manager takes the pointer: our implicit grab goes first.
  Display* display = TXDisplay::Instance().Dpy();
  XUngrabPointer(display, CurrentTime);
  constexpr long SizeBottomRight = 4;
  SendToWindowManager(Id(), "_NET_WM_MOVERESIZE", {screen.x, screen.y, SizeBottomRight, Button1, 1});
  XFlush(display);
}

TWindowId TNativeWindow::FocusedWindow() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(TXDisplay::Instance().Dpy(), &focus, &revert);
  return focus;
}

void TNativeWindow::TakeFocus() {
  TXErrorTrap trap;  // the window manager may have taken the focus decision already
  XSetInputFocus(TXDisplay::Instance().Dpy(), Id(), RevertToParent, CurrentTime);
  trap.Failed();
}

void TNativeWindow::RestoreFocus(TWindowId window) {
  if (window <= PointerRoot) return;
  TXErrorTrap trap;  // the window that had the focus may be gone by now
  XSetInputFocus(TXDisplay::Instance().Dpy(), window, RevertToParent, CurrentTime);
  trap.Failed();
}

// Only a paint draws with these, and each paint clips them first, so a clip is never taken off
// again: a status panel repainted on every tick costs fewer requests. The Render picture is
// clipped by the surface when it first draws an image.
void TNativeWindow::Paint(const TRect& area, bool buffered, const std::function<void(TSurface&)>& paint) {
  assert(!area.IsEmpty());
  Display* display = TXDisplay::Instance().Dpy();
  if (buffered) FX->PrepareBack(FX->Bounds.Width(), FX->Bounds.Height());
  TSurfaceTargets targets{buffered ? FX->Back.Get() : FX->Window_.Get(), FX->Gc.Get(),
                          buffered ? FX->BackDraw.Get() : FX->Draw.Get(),
                          buffered ? FX->BackPict.Get() : FX->Pict.Get()};
  XRectangle r = ToXRectangle(area);
  XSetClipRectangles(display, targets.Gc, 0, 0, &r, 1, Unsorted);
  XftDrawSetClipRectangles(targets.Draw, 0, 0, &r, 1);
  TSurface surface(targets, area);
  paint(surface);
  if (buffered) {
    XCopyArea(display, FX->Back.Get(), FX->Window_.Get(), FX->Gc.Get(), area.Left, area.Top,
              static_cast<unsigned>(area.Width()), static_cast<unsigned>(area.Height()), area.Left, area.Top);
  }
}

void TNativeWindow::UngrabPointer() {
  if (TXDisplay::IsOpen()) XUngrabPointer(TXDisplay::Instance().Dpy(), CurrentTime);
}

#include "platform/forms/hint_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/forms/control.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/paint.h"
#include "platform/x11/resources.h"
#include "platform/x11/text.h"

namespace {

struct THintState {
  TControl* Control = nullptr;  // under the pointer, with its hint on
  POINT Pointer{0, 0};
  bool Shown = false;
  bool Pressed = false;  // after a press, no hint until the pointer leaves the control
  std::string Text;
  TEventLoop::TTimerId Timer = 0;
  TXWindow Window;
  TXGc Gc;
  TXXftDraw Draw;
  TXPicture Pict;
};

THintState& State() {
  // Never destroyed: controls tell it of their end up to the very end of the program, when the
  // application destroys its forms after the function-local statics are gone.
  static THintState& state = *new THintState;
  return state;
}

void PaintHint() {
  THintState& s = State();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(TXDisplay::Instance().Dpy(), s.Window.Get(), &attributes)) return;
  TPaintContext context;
  context.Target = s.Window.Get();
  context.Gc = s.Gc.Get();
  context.Draw = s.Draw.Get();
  context.Pict = s.Pict.Get();
  context.Area = TRect{0, 0, attributes.width, attributes.height};
  context.FillRect(context.Area, clInfoBk);
  context.Text(4, 2, clInfoText, s.Text, context.Area);
}

struct THintExpose final : IXEventTarget {
  void HandleXEvent(XEvent& event) override {
    if (event.type == Expose && event.xexpose.count == 0 && State().Shown) PaintHint();
  }
};
THintExpose GHintExpose;

void StopTimer() {
  THintState& s = State();
  if (s.Timer != 0) TEventLoop::Instance().RemoveTimer(s.Timer);
  s.Timer = 0;
}

void StartTimer(uint32_t ms, void (*then)()) {
  StopTimer();
  State().Timer = TEventLoop::Instance().AddTimer(ms, [then] {
    StopTimer();
    then();
  });
}

}  // namespace

void THintWindow::PointerAt(TControl* control, POINT screen) {
  THintState& s = State();
  if (control != nullptr && (!control->EffectiveShowHint() || control->Hint().empty())) control = nullptr;
  s.Pointer = screen;
  if (control == s.Control) return;
  s.Pressed = false;
  const bool wasShown = s.Shown;
  s.Control = control;
  Hide();
  if (control == nullptr) {
    StopTimer();
    return;
  }
  StartTimer(wasShown ? HintShortPause : HintPause, &THintWindow::Show);
}

void THintWindow::Cancel() {
  THintState& s = State();
  StopTimer();
  Hide();
  s.Pressed = s.Control != nullptr;
}

void THintWindow::Forget(TControl* control) {
  if (State().Control != control) return;
  State().Control = nullptr;
  StopTimer();
  Hide();
}

std::string THintWindow::VisibleText() { return State().Shown ? State().Text : std::string(); }

void THintWindow::Show() {
  THintState& s = State();
  if (s.Control == nullptr || s.Pressed) return;
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  const TXText& font = TXText::Default();
  s.Text = s.Control->Hint();
  const int width = font.Width(s.Text) + 8;
  const int height = font.Height() + 4;
  if (!s.Window) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // a tool-tip is not managed by the window manager
    attributes.background_pixel = x.PixelOf(ColorToRGB(clInfoBk));
    attributes.border_pixel = x.PixelOf(0);
    attributes.save_under = True;
    attributes.event_mask = ExposureMask;
    Window window = XCreateWindow(display, x.Root(), 0, 0, 1, 1, 1, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWSaveUnder | CWEventMask,
                                  &attributes);
    s.Window.Reset(window);
    TEventLoop::Instance().RegisterWindow(window, &GHintExpose);
    Atom type = x.InternAtom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    XChangeProperty(display, window, x.InternAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    s.Gc.Reset(XCreateGC(display, window, 0, nullptr));
    s.Draw.Reset(XftDrawCreate(display, window, x.DefaultVisual(), x.DefaultColormap()));
    s.Pict.Reset(XRenderCreatePicture(display, window, x.WindowFormat(), 0, nullptr));
  }
  // Below the pointer, kept on the screen.
  int left = std::clamp(s.Pointer.x, 0, std::max(0, x.ScreenWidth() - width - 2));
  int top = s.Pointer.y + 20;
  if (top + height + 2 > x.ScreenHeight()) top = s.Pointer.y - height - 6;
  XMoveResizeWindow(display, s.Window.Get(), left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XMapRaised(display, s.Window.Get());
  s.Shown = true;
  PaintHint();
  StartTimer(HintHidePause, &THintWindow::Hide);
}

void THintWindow::Hide() {
  THintState& s = State();
  if (!s.Shown) return;
  s.Shown = false;
  if (s.Window && TXDisplay::IsOpen()) XUnmapWindow(TXDisplay::Instance().Dpy(), s.Window.Get());
}

#include "platform/forms/message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/paint.h"
#include "platform/x11/resources.h"
#include "platform/x11/text.h"

namespace {

constexpr int32_t Margin = 12;
constexpr int32_t IconSize = 32;
constexpr int32_t ButtonWidth = 75;
constexpr int32_t ButtonHeight = 23;

struct TOpenBox {
  unsigned long Window;
  std::string Text;
};
std::vector<TOpenBox> GOpen;

class TMessageBoxWindow final : public IXEventTarget {
 public:
  TMessageBoxWindow(const std::string& text, const std::string& caption, bool errorIcon)
      : FText(text), FErrorIcon(errorIcon) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) FLines.push_back(line);
    if (FLines.empty()) FLines.emplace_back();
    const TXText& font = TXText::Default();
    int32_t textWidth = 0;
    for (const auto& line : FLines) textWidth = std::max(textWidth, font.Width(line));
    const int32_t textHeight = static_cast<int32_t>(FLines.size()) * font.Height();
    const int32_t textLeft = FErrorIcon ? Margin + IconSize + Margin : Margin;
    FWidth = std::max(textLeft + textWidth + 2 * Margin, ButtonWidth + 4 * Margin);
    const int32_t body = std::max(FErrorIcon ? IconSize : 0, textHeight);
    FHeight = Margin + body + Margin + ButtonHeight + Margin;
    FTextLeft = textLeft;
    FTextTop = Margin + (body - textHeight) / 2;
    FButton = TRect{(FWidth - ButtonWidth) / 2, FHeight - Margin - ButtonHeight,
                    (FWidth - ButtonWidth) / 2 + ButtonWidth, FHeight - Margin};
    Create(caption);
  }

  ~TMessageBoxWindow() {
    if (FWindow) TEventLoop::Instance().UnregisterWindow(FWindow.Get());
  }

  void Run() {
    TEventLoop& loop = TEventLoop::Instance();
    Display* display = TXDisplay::Instance().Dpy();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XMapRaised(display, FWindow.Get());
    GOpen.push_back(TOpenBox{FWindow.Get(), FText});
    loop.PushModal(FWindow.Get());
    loop.RunUntil([this] { return FDone || Application->Terminated(); });
    loop.PopModal();
    GOpen.pop_back();
    XUnmapWindow(display, FWindow.Get());
    if (focus > PointerRoot) {
      TXErrorTrap trap;  // the window that had the focus may be gone by now
      XSetInputFocus(display, focus, RevertToParent, CurrentTime);
      trap.Failed();
    }
  }

  void HandleXEvent(XEvent& event) override {
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) Paint();
        break;
      case MapNotify: {
        TXErrorTrap trap;  // the window manager may have taken the focus decision already
        XSetInputFocus(event.xany.display, FWindow.Get(), RevertToParent, CurrentTime);
        trap.Failed();
        break;
      }
      case KeyPress: {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) FDone = true;
        break;
      }
      case ButtonPress:
        if (event.xbutton.button == Button1 && FButton.Contains(event.xbutton.x, event.xbutton.y)) {
          FPressed = FHeld = true;
          Paint();
        }
        break;
      case MotionNotify:
        if (FPressed) {
          const bool held = FButton.Contains(event.xmotion.x, event.xmotion.y);
          if (held != FHeld) {
            FHeld = held;
            Paint();
          }
        }
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1 && FPressed) {
          FPressed = FHeld = false;
          if (FButton.Contains(event.xbutton.x, event.xbutton.y)) FDone = true;
          else Paint();
        }
        break;
      case ClientMessage: {
        TXDisplay& x = TXDisplay::Instance();
        if (event.xclient.message_type == x.InternAtom("WM_PROTOCOLS") &&
            static_cast<Atom>(event.xclient.data.l[0]) == x.InternAtom("WM_DELETE_WINDOW")) {
          FDone = true;
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  void Create(const std::string& caption) {
    TXDisplay& x = TXDisplay::Instance();
    Display* display = x.Dpy();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = x.PixelOf(ColorToRGB(clBtnFace));
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    const int32_t left = std::max(0, (x.ScreenWidth() - FWidth) / 2);
    const int32_t top = std::max(0, (x.ScreenHeight() - FHeight) / 2);
    Window window = XCreateWindow(display, x.Root(), left, top, static_cast<unsigned>(FWidth),
                                  static_cast<unsigned>(FHeight), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    FWindow.Reset(window);
    TEventLoop::Instance().RegisterWindow(window, this);
    SetWindowTitle(window, caption);
    Atom protocols[] = {x.InternAtom("WM_DELETE_WINDOW")};
    XSetWMProtocols(display, window, protocols, 1);
    Atom type = x.InternAtom("_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(display, window, x.InternAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    Atom states[] = {x.InternAtom("_NET_WM_STATE_MODAL"), x.InternAtom("_NET_WM_STATE_ABOVE")};
    XChangeProperty(display, window, x.InternAtom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 2);
    if (TForm* owner = Application->MainForm(); owner != nullptr && owner->Handle() != 0) {
      XSetTransientForHint(display, window, owner->Handle());
    }
    XClassHint classHint{const_cast<char*>("vizor"), const_cast<char*>("Vizor")};
    XSetClassHint(display, window, &classHint);
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | PSize | PMinSize | PMaxSize;
    size->x = left;
    size->y = top;
    size->width = size->min_width = size->max_width = FWidth;
    size->height = size->min_height = size->max_height = FHeight;
    XSetWMNormalHints(display, window, size);
    XFree(size);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint;
    hints->input = True;
    XSetWMHints(display, window, hints);
    XFree(hints);
    FGc.Reset(XCreateGC(display, window, 0, nullptr));
    FDraw.Reset(XftDrawCreate(display, window, x.DefaultVisual(), x.DefaultColormap()));
    FPict.Reset(XRenderCreatePicture(display, window, x.WindowFormat(), 0, nullptr));
  }

  void Paint() {
    Display* display = TXDisplay::Instance().Dpy();
    TPaintContext context;
    context.Target = FWindow.Get();
    context.Gc = FGc.Get();
    context.Draw = FDraw.Get();
    context.Pict = FPict.Get();
    context.Area = TRect{0, 0, FWidth, FHeight};
    context.FillRect(context.Area, clBtnFace);
    if (FErrorIcon) {
      // The error sign: a red disc with a white cross.
      XSetForeground(display, FGc.Get(), TXDisplay::Instance().PixelOf(0x000000E0));
      XFillArc(display, FWindow.Get(), FGc.Get(), Margin, Margin, IconSize, IconSize, 0, 360 * 64);
      XSetForeground(display, FGc.Get(), TXDisplay::Instance().PixelOf(0x00FFFFFF));
      XSetLineAttributes(display, FGc.Get(), 3, LineSolid, CapRound, JoinRound);
      const int a = Margin + 10, b = Margin + IconSize - 10;
      XDrawLine(display, FWindow.Get(), FGc.Get(), a, a, b, b);
      XDrawLine(display, FWindow.Get(), FGc.Get(), a, b, b, a);
      XSetLineAttributes(display, FGc.Get(), 0, LineSolid, CapButt, JoinMiter);
    }
    const TXText& font = TXText::Default();
    int32_t y = FTextTop;
    for (const auto& line : FLines) {
      context.Text(FTextLeft, y, clWindowText, line, context.Area);
      y += font.Height();
    }
    // OK, the default button: a dark outline around a raised face, sunken while held.
    const TRect b = FButton;
    context.Frame(b, cl3DDkShadow, cl3DDkShadow);
    const TRect face{b.Left + 1, b.Top + 1, b.Right - 1, b.Bottom - 1};
    if (FHeld) context.Frame(face, clBtnShadow, clBtnShadow);
    else context.Frame(face, clBtnHighlight, clBtnShadow);
    const std::string ok = "OK";
    const int32_t shift = FHeld ? 1 : 0;
    context.Text(b.Left + (ButtonWidth - font.Width(ok)) / 2 + shift, b.Top + (ButtonHeight - font.Height()) / 2 + shift,
                 clBtnText, ok, face);
  }

  std::string FText;
  bool FErrorIcon;
  std::vector<std::string> FLines;
  int32_t FWidth = 0, FHeight = 0, FTextLeft = 0, FTextTop = 0;
  TRect FButton;
  bool FDone = false, FPressed = false, FHeld = false;
  TXWindow FWindow;
  TXGc FGc;
  TXXftDraw FDraw;
  TXPicture FPict;
};

}  // namespace

int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  TXDisplay::Instance();  // throws when there is no display
  TMessageBoxWindow box(text, caption, (flags & MB_ICONERROR) != 0);
  box.Run();
  return IDOK;
}

unsigned long OpenMessageBoxWindow() { return GOpen.empty() ? 0 : GOpen.back().Window; }

std::string OpenMessageBoxText() { return GOpen.empty() ? std::string() : GOpen.back().Text; }

#include "platform/x11/display.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/base/exception.h"

namespace {

TXDisplay* GInstance = nullptr;
TXErrorTrap* GTrap = nullptr;  // innermost live trap; each links to the one around it
unsigned long GIgnoredErrors = 0;
TXErrorWatcher GWatcher;

int OnXIOError(Display*) {
  std::fputs("Vizor: lost the connection to the X display\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);  // Xlib cannot go on after an I/O error; no destructor may touch X now
}

int MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

TXDisplay& TXDisplay::Instance() {
  if (GInstance == nullptr) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      const char* name = std::getenv("DISPLAY");
      throw Exception(name != nullptr && *name != '\0'
                          ? std::string("cannot open the X display \"") + name + "\""
                          : std::string("cannot open the X display (DISPLAY is not set)"));
    }
    GInstance = new TXDisplay(display);
  }
  return *GInstance;
}

bool TXDisplay::IsOpen() { return GInstance != nullptr; }

void TXDisplay::Close() {
  delete GInstance;
  GInstance = nullptr;
}

TXDisplay::TXDisplay(Display* display)
    : FDisplay(display),
      FScreen(DefaultScreen(display)),
      FRoot(RootWindow(display, FScreen)),
      FVisual(XDefaultVisual(display, FScreen)),
      FDepth(DefaultDepth(display, FScreen)),
      FColormap(XDefaultColormap(display, FScreen)),
      FWindowFormat(nullptr),
      FScreenWidth(DisplayWidth(display, FScreen)),
      FScreenHeight(DisplayHeight(display, FScreen)),
      FTrueColor(FVisual->c_class == TrueColor) {
  XSetErrorHandler(TXErrorTrap::OnXError);
  XSetIOErrorHandler(OnXIOError);
  int eventBase = 0, errorBase = 0;
  if (!XRenderQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    throw Exception("the X server has no RENDER extension");
  }
  FWindowFormat = XRenderFindVisualFormat(display, FVisual);
  // Root ConfigureNotify tells of screen size changes. Xvfb, for one, sends it for the first
  // RandR resize only to clients that also listen to RandR's own screen change.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, FRoot, &attributes);
  XSelectInput(display, FRoot, attributes.your_event_mask | StructureNotifyMask);
  int randrErrorBase = 0;
  if (XRRQueryExtension(display, &FRandREventBase, &randrErrorBase)) {
    XRRSelectInput(display, FRoot, RRScreenChangeNotifyMask);
  } else {
    FRandREventBase = -1;
  }
}

TXDisplay::~TXDisplay() {
  while (!FAtClose.empty()) {
    const std::function<void()> release = std::move(FAtClose.back());
    FAtClose.pop_back();
    release();
  }
  XCloseDisplay(FDisplay);
}

void TXDisplay::SetScreenSize(int32_t width, int32_t height) {
  // X has no screen without pixels; whatever says so is wrong, and every clamp to the screen's
  // edges needs one pixel at least.
  if (width <= 0 || height <= 0) return;
  if (width == FScreenWidth && height == FScreenHeight) return;
  FScreenWidth = width;
  FScreenHeight = height;
  if (FOnScreenResize) FOnScreenResize();
}

void TXDisplay::TrackScreenSize(XEvent& event) {
  if (event.xany.window != FRoot) return;
  const bool randr = FRandREventBase >= 0 && event.type == FRandREventBase + RRScreenChangeNotify;
  if (event.type != ConfigureNotify && !randr) return;
  // Only the server resizes the screen; the same event sent by another client is a forgery.
  if (event.xany.send_event) return;
  XRRUpdateConfiguration(&event);  // keeps Xlib's own idea of the screen (DisplayWidth) current
  if (event.type == ConfigureNotify) {
    SetScreenSize(event.xconfigure.width, event.xconfigure.height);
    return;
  }
  // RandR's event gives the size before rotation; the root's is what the screen shows.
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(FDisplay, FRoot, &root, &x, &y, &width, &height, &border, &depth)) {
    SetScreenSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  }
}

Atom TXDisplay::InternAtom(const char* name) {
  auto found = FAtoms.find(name);
  if (found != FAtoms.end()) return found->second;
  Atom atom = XInternAtom(FDisplay, name, False);
  FAtoms.emplace(name, atom);
  return atom;
}

unsigned long TXDisplay::PixelOf(uint32_t bgr) {
  const unsigned long r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
  if (FTrueColor) {
    auto scale = [](unsigned long value, unsigned long mask) {
      const int shift = MaskShift(mask);
      const unsigned long max = mask >> shift;
      return ((value * max + 127) / 255) << shift;
    };
    return scale(r, FVisual->red_mask) | scale(g, FVisual->green_mask) |
           scale(b, FVisual->blue_mask);
  }
  auto found = FAllocated.find(bgr);
  if (found != FAllocated.end()) return found->second;
  XColor color{};
  color.red = static_cast<unsigned short>(r * 257);
  color.green = static_cast<unsigned short>(g * 257);
  color.blue = static_cast<unsigned short>(b * 257);
  color.flags = DoRed | DoGreen | DoBlue;
  unsigned long pixel = XAllocColor(FDisplay, FColormap, &color) ? color.pixel
                                                                  : BlackPixel(FDisplay, FScreen);
  FAllocated.emplace(bgr, pixel);
  return pixel;
}

uint32_t TXDisplay::ColorOf(unsigned long pixel) const {
  if (FTrueColor) {
    auto channel = [pixel](unsigned long mask) -> uint32_t {
      const int shift = MaskShift(mask);
      const unsigned long max = mask >> shift;
      return max == 0 ? 0 : static_cast<uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
    };
    return channel(FVisual->red_mask) | channel(FVisual->green_mask) << 8 |
           channel(FVisual->blue_mask) << 16;
  }
  XColor color{};
  color.pixel = pixel;
  XQueryColor(FDisplay, FColormap, &color);
  return (color.red >> 8) | (color.green >> 8) << 8 | static_cast<uint32_t>(color.blue >> 8) << 16;
}

TXErrorTrap::TXErrorTrap() : FFirstSerial(NextRequest(TXDisplay::Instance().Dpy())), FOuter(GTrap) {
  GTrap = this;
}

TXErrorTrap::~TXErrorTrap() { GTrap = FOuter; }

// The innermost trap that was live when the failed request went out owns its error, so an
// outer trap keeps an error that arrives while an inner one is live, and no trap sees an
// error of a request sent before it. Never exits: Xlib's default handler would end the
// program on any error.
int TXErrorTrap::OnXError(Display* display, XErrorEvent* error) {
  // Serials count per connection: only our connection's errors can be a trap's.
  const bool ours = GInstance != nullptr && display == GInstance->Dpy();
  for (TXErrorTrap* trap = ours ? GTrap : nullptr; trap != nullptr; trap = trap->FOuter) {
    if (error->serial >= trap->FFirstSerial) {
      if (!trap->FHit) trap->FCode = error->error_code;
      trap->FHit = true;
      return 0;
    }
  }
  if (ours && GWatcher && GWatcher(*error)) return 0;
  ++GIgnoredErrors;
  return 0;
}

bool TXErrorTrap::Failed(bool sync) {
  if (sync) XSync(TXDisplay::Instance().Dpy(), False);
  return FHit;
}

void SetXErrorWatcher(TXErrorWatcher watcher) { GWatcher = std::move(watcher); }

unsigned long IgnoredXErrorCount() { return GIgnoredErrors; }

// vizor_scene: something on the screen that keeps changing, for a magnifier to show. An
// override-redirect window (no window manager moves it) of coloured bands whose colours move
// on every few milliseconds, until SIGTERM.
//
//   vizor_scene [--geometry WxH+X+Y] [--interval-ms N]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t GStop = 0;

void OnSignal(int) { GStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  int width = 300, height = 200, x = 810, y = 440, intervalMs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--geometry" && std::sscanf(value, "%dx%d+%d+%d", &width, &height, &x, &y) == 4) ++i;
    else if (a == "--interval-ms" && (intervalMs = std::atoi(value)) > 0) ++i;
    else {
      std::fprintf(stderr, "usage: vizor_scene [--geometry WxH+X+Y] [--interval-ms N]\n");
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "vizor_scene: no X display\n");
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "vizor_scene");
  XMapRaised(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XVisualInfo info{};
  const bool trueColor = XMatchVisualInfo(display, screen, 24, TrueColor, &info) != 0;
  XSync(display, False);

  // Eight bands, each its own hue, all of them stepping on by a frame count: every frame
  // changes every pixel, as video or an animation under the magnifier would.
  constexpr int Bands = 8;
  const auto interval = std::chrono::milliseconds(intervalMs);
  auto next = std::chrono::steady_clock::now();
  for (uint32_t frame = 0; !GStop; ++frame) {
    for (int band = 0; band < Bands; ++band) {
      const uint32_t step = (frame * 7 + static_cast<uint32_t>(band) * 32) & 0xFF;
      const uint32_t rgb = step << 16 | ((255 - step) << 8) | ((step * 3) & 0xFF);
      XSetForeground(display, gc, trueColor ? rgb : (step & 1 ? WhitePixel(display, screen) : BlackPixel(display, screen)));
      XFillRectangle(display, window, gc, 0, band * height / Bands, static_cast<unsigned>(width),
                     static_cast<unsigned>(height / Bands + 1));
    }
    XFlush(display);
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    // Nothing to read: the wait is only a pause that a signal may cut short.
    poll(nullptr, 0, static_cast<int>(wait.count()));
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
  XFreeGC(display, gc);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

// The real binary against other X clients that mean it harm: one that forges the root window's
// news of the screen's size. Each test has a server of its own (tests/faults/fault_desktop.h).
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/view_geometry.h"
#include "platform/x11/display.h"
#include "tests/faults/fault_desktop.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t ScreenWidth = 1280, ScreenHeight = 1024;  // the fault desktop's

// Vizor in the top-left corner, clear of the pattern, magnifying around (x, y).
Window StartedVizor(TChildProcess& vizor, int32_t x = 800, int32_t y = 600) {
  const Window window = VizorWindowOf(vizor);
  if (window == 0) return 0;
  MoveFrameTo(window, 0, 0);
  return MagnifiesAround(window, x, y) ? window : 0;
}

void Focus(Window window) {
  Activate(window);
  WaitUntil([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(TXDisplay::Instance().Dpy(), &focus, &revert);
    return focus == window;
  });
}

POINT PointerNow() {
  TXDisplay& x = TXDisplay::Instance();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(x.Dpy(), x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return POINT{rootX, rootY};
}

// Only the server tells the screen's size: a root ConfigureNotify or a RandR screen change that
// another client sent (XSendEvent) is believed neither for the picture nor for the arrow keys'
// edges, a screen of no size above all.
TEST_F(TFaultTest, ForgedScreenSizesAreNotBelieved) {
  const TPatternWindow pattern({600, 500, 500, 400});
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = StartedVizor(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  Focus(window);

  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  int randrBase = 0, randrErrors = 0;
  ASSERT_TRUE(XRRQueryExtension(display, &randrBase, &randrErrors));  // also lets Xlib send its events
  struct TCase {
    const char* Name;
    bool RandR;
    int Width, Height;
  };
  const TCase cases[] = {
      {"ConfigureNotify 100x100", false, 100, 100},
      {"ConfigureNotify 0x0", false, 0, 0},
      {"RandR 100x100", true, 100, 100},
      {"RandR 0x0", true, 0, 0},
  };
  int32_t pointerX = 820;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    XEvent forged{};
    if (c.RandR) {
      auto& change = reinterpret_cast<XRRScreenChangeNotifyEvent&>(forged);
      change.type = randrBase + RRScreenChangeNotify;
      change.window = change.root = x.Root();
      change.width = c.Width;
      change.height = c.Height;
    } else {
      forged.xconfigure.type = ConfigureNotify;
      forged.xconfigure.event = forged.xconfigure.window = x.Root();
      forged.xconfigure.width = c.Width;
      forged.xconfigure.height = c.Height;
    }
    XSendEvent(display, x.Root(), False, StructureNotifyMask, &forged);
    XSync(display, False);

    pointerX += 20;
    MovePointer(pointerX, 620);
    EXPECT_TRUE(ShowsSource(window, TArea{pointerX - 66, 620 - 46, 132, 93}, ScreenWidth, ScreenHeight));
    TypeKey(XK_Right);
    EXPECT_TRUE(WaitUntil([&] { return PointerNow().x == pointerX + 1; }, 2s))
        << "the Right arrow put the pointer at " << PointerNow().x << "," << PointerNow().y;
    EXPECT_EQ(PointerNow().y, 620);
    ++pointerX;
    ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
  }
}


}  // namespace

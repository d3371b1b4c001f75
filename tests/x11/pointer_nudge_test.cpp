// The pointer moved from the keyboard: by whole pixels, stopping at the screen's edges, and
// as a device moves it, so that XInput 2 raw motion tells of it (a warp would not).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "platform/base/types.h"
#include "platform/x11/display.h"
#include "platform/x11/pointer_nudge.h"
#include "tests/support/x_helpers.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;

POINT PointerNow() {
  Display* display = TXDisplay::Instance().Dpy();
  Window root = 0, child = 0;
  int x = 0, y = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(display, TXDisplay::Instance().Root(), &root, &child, &x, &y, &winX, &winY, &mask);
  return {x, y};
}

TEST(PointerNudge, MovesByWholePixelsAndStopsAtTheEdges) {
  const int32_t w = TXDisplay::Instance().ScreenWidth(), h = TXDisplay::Instance().ScreenHeight();
  struct TCase {
    POINT From;
    int32_t Dx, Dy;
    POINT To;
  };
  const TCase cases[] = {
      {{100, 100}, 1, 0, {101, 100}},
      {{100, 100}, 0, -1, {100, 99}},
      {{100, 100}, -7, 12, {93, 112}},
      {{3, 4}, -10, -10, {0, 0}},
      {{w - 2, h - 2}, 5, 5, {w - 1, h - 1}},
      {{0, h - 1}, -1, 1, {0, h - 1}},  // already at the corner: stays
      {{500, 600}, 0, 0, {500, 600}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.From.x) + "," + std::to_string(c.From.y) + " by " +
                 std::to_string(c.Dx) + "," + std::to_string(c.Dy));
    MovePointer(c.From.x, c.From.y);
    ASSERT_TRUE(MovePointerBy(c.Dx, c.Dy));
    POINT now{};
    EXPECT_TRUE(WaitUntil([&] {
      now = PointerNow();
      return now.x == c.To.x && now.y == c.To.y;
    }, 2000ms)) << "the pointer is at " << now.x << "," << now.y;
  }
}

TEST(PointerNudge, ProducesRawMotion) {
  Display* display = TXDisplay::Instance().Dpy();
  int opcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(display, "XInputExtension", &opcode, &event, &error));
  int major = 2, minor = 0;
  ASSERT_EQ(XIQueryVersion(display, &major, &minor), Success);
  MovePointer(200, 200);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, TXDisplay::Instance().Root(), &mask, 1);
  XSync(display, False);

  ASSERT_TRUE(MovePointerBy(3, 0));
  bool raw = false;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!raw && std::chrono::steady_clock::now() < deadline) {
    XSync(display, False);
    XEvent e;
    while (!raw && XCheckTypedEvent(display, GenericEvent, &e)) {
      raw = e.xcookie.extension == opcode && e.xcookie.evtype == XI_RawMotion;
    }
    if (!raw) std::this_thread::sleep_for(2ms);
  }
  std::fill(std::begin(bits), std::end(bits), 0);
  XISelectEvents(display, TXDisplay::Instance().Root(), &mask, 1);
  XSync(display, False);
  for (XEvent e; XCheckTypedEvent(display, GenericEvent, &e);) {
  }  // none left over for the tests after this one
  EXPECT_TRUE(raw) << "no XI_RawMotion after the nudge";
}

// Where the server has no XTest the pointer stays put and the call says so. The helper runs
// on a server of its own started without the extension.
TEST(PointerNudge, FalseWithoutXTest) {
  TXvfb server({.Width = 320, .Height = 240, .ExtraArgs = {"-extension", "XTEST"}});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close_range(3, ~0U, 0);  // none of our X connection goes along
    setenv("DISPLAY", server.DisplayName().c_str(), 1);
    execl(VIZOR_NUDGE_HELPER, VIZOR_NUDGE_HELPER, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "0: moved; 1: said false but moved; 2: no display; 3: "
                                       "said false and stayed";
}

}  // namespace

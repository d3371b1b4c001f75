// The real binary through what a desktop can do to it while it magnifies: the window manager
// dying and coming back, a compositing manager coming and going, the screen changing size, and
// the X server going away. Each test has a server of its own (tests/faults/fault_desktop.h).
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/x11/display.h"
#include "tests/faults/fault_desktop.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool Managed(Window window) {
  const std::vector<Window> clients = ClientList();
  return std::find(clients.begin(), clients.end(), window) != clients.end();
}

// The window as the user left it: in the top-left corner, clear of the pattern.
Window StartedVizor(TChildProcess& vizor) {
  const Window window = VizorWindowOf(vizor);
  if (window != 0) MoveFrameTo(window, 0, 0);
  return window;
}

void ExpectClosesCleanly(TChildProcess& vizor, Window window) {
  RequestClose(window);
  EXPECT_EQ(vizor.WaitForExit(5s), std::optional(0));
  EXPECT_EQ(vizor.StandardError(), "");
}

TEST_F(TFaultTest, WindowManagerKilledOrEndedAndStartedAgain) {
  const TPatternWindow pattern({600, 500, 500, 400});
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = StartedVizor(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  ASSERT_TRUE(MagnifiesAround(window, 800, 600));
  const Window root = TXDisplay::Instance().Root();

  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "openbox killed" : "openbox ended");
    kill(Server().OpenboxPid(), signal);
    Server().StopOpenbox();  // reaps it
    // The server (SIGKILL) or openbox itself (SIGTERM) hands the window back to the root.
    EXPECT_TRUE(WaitUntil([&] { return ParentOf(window) == root && Viewable(window); }, 5s));
    EXPECT_TRUE(MagnifiesAround(window, 900, 700)) << "with no window manager";

    Server().StartOpenbox();
    EXPECT_TRUE(WaitUntil([&] { return ParentOf(window) != root && Managed(window) && Viewable(window); }, 5s));
    EXPECT_TRUE(Contains(AtomProperty(window, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"))
        << "no longer above other windows";
    EXPECT_TRUE(MagnifiesAround(window, 1000, 800)) << "under the new window manager";
    ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
  }
  ExpectClosesCleanly(vizor, window);
}

TEST_F(TFaultTest, CompositingManagerStartedAndStoppedWhileMagnifying) {
  const char* const compositor = "/usr/bin/xcompmgr";
  ASSERT_TRUE(std::filesystem::exists(compositor)) << "xcompmgr is not installed (scripts/install-deps.sh test)";
  const TPatternWindow pattern({600, 500, 500, 400});
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = StartedVizor(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  ASSERT_TRUE(MagnifiesAround(window, 800, 600));

  TXDisplay& x = TXDisplay::Instance();
  const Atom selection = x.InternAtom("_NET_WM_CM_S0");
  // The compositor's own painting (-n), and the server's (-a).
  for (const char* mode : {"-n", "-a"}) {
    SCOPED_TRACE(std::string("xcompmgr ") + mode);
    {
      TChildProcess manager(compositor, {mode}, {{"DISPLAY", Server().DisplayName()}});
      ASSERT_TRUE(WaitUntil([&] { return XGetSelectionOwner(x.Dpy(), selection) != None; }, 5s))
          << "xcompmgr did not start compositing: " << manager.StandardError();
      EXPECT_TRUE(MagnifiesAround(window, 900, 700)) << "while composited";
      EXPECT_TRUE(MagnifiesAround(window, 1000, 800)) << "while composited";
      ASSERT_TRUE(manager.Running()) << manager.StandardError();
    }  // ends it
    EXPECT_TRUE(WaitUntil([&] { return XGetSelectionOwner(x.Dpy(), selection) == None; }, 5s));
    EXPECT_TRUE(MagnifiesAround(window, 850, 650)) << "after the compositor went";
    ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
  }
  ExpectClosesCleanly(vizor, window);
}

TEST_F(TFaultTest, ScreenResizedWithRandRTheSourceAreaFollows) {
  // Near the bottom-right corner of the smaller screen, and beyond it.
  const TPatternWindow pattern({800, 600, 400, 300});
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = StartedVizor(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  ASSERT_TRUE(MagnifiesAround(window, 900, 680));

  struct TStep {
    int32_t Width, Height;
    TArea Source;  // around the pointer at (1020, 765), kept inside the screen
  };
  const TStep steps[] = {
      {1024, 768, {892, 675, 132, 93}},   // pushed back inside the new right and bottom edges
      {1280, 1024, {954, 719, 132, 93}},  // centred on the pointer again
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::to_string(step.Width) + "x" + std::to_string(step.Height));
    ResizeScreen(Server().DisplayName(), step.Width, step.Height);
    ASSERT_TRUE(WaitUntil([&] {
      return TXDisplay::Instance().ScreenWidth() == step.Width && TXDisplay::Instance().ScreenHeight() == step.Height;
    }));
    MovePointer(1020, 765);
    EXPECT_TRUE(ShowsSource(window, step.Source, step.Width, step.Height));
  }
  ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
  ExpectClosesCleanly(vizor, window);
}

// The server ends under a running program: a crash (SIGKILL) or an orderly end (SIGTERM), while
// it magnifies, and while its start-up error box waits for the user.
TEST(ServerGoneTest, ClearMessageExitCode1AndNoHang) {
  struct TCase {
    const char* Name;
    const char* Binary;
    const char* WindowType;  // what is on the screen when the server goes
    int Signal;
  };
  const TCase cases[] = {
      {"magnifying, server killed", VIZOR_BINARY, "_NET_WM_WINDOW_TYPE_NORMAL", SIGKILL},
      {"magnifying, server ended", VIZOR_BINARY, "_NET_WM_WINDOW_TYPE_NORMAL", SIGTERM},
      {"start-up error box, server killed", VIZOR_BROKEN_LAYOUT_BINARY, "_NET_WM_WINDOW_TYPE_DIALOG", SIGKILL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXvfb server({.Width = 640, .Height = 480, .ExtraArgs = {}});
    server.Export();
    server.StartOpenbox();
    TChildProcess vizor(c.Binary, {});
    const bool up = VizorWindowOf(vizor, c.WindowType) != 0;
    TXDisplay::Close();  // ours must not be a connection that breaks
    ASSERT_TRUE(up) << "nothing came up: " << vizor.StandardError();
    std::this_thread::sleep_for(100ms);  // a few ticks, or the box's own loop
    const std::string before = vizor.StandardError();

    if (c.Signal == SIGKILL) {
      server.Kill();
    } else {
      server.Stop();  // the window manager first, then the server
    }
    EXPECT_EQ(vizor.WaitForExit(5s), std::optional(1)) << "still running without its server";
    EXPECT_EQ(vizor.StandardError(), before + "Vizor: lost the connection to the X display\n");
  }
}

}  // namespace

/*
 * Gives each fault test its own 1280 x 1024 Xvfb with openbox, then finds and checks the real
 * binary's windows on that server. FindVizorWindow searches the whole window tree, so
 * window-manager frames do not hide the window. VizorWindowOf polls that search until the window
 * is viewable or the child has exited. ShowsSource and MagnifiesAround poll the window's pixels
 * against an expected source area for a bounded time. TearDown closes this process's display
 * connection before it destroys the server.
 */
#include "tests/faults/fault_desktop.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/x11/display.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Searches depth-first and stops at the first match. A window that vanishes or fails the query
// counts as having no children, and then the search returns 0.
Window FindVizorWindow(Window under, pid_t pid, const char* type) {
  Display* display = TXDisplay::Instance().Dpy();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  {
    TXErrorTrap trap;  // windows come and go while we look
    if (!XQueryTree(display, under, &root, &parent, &children, &count) || trap.Failed(false)) return 0;
  }
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    const Window window = children[i];
    // The error box names no PID: it is the child's when the child is the only Vizor.
    const std::vector<unsigned long> owner = CardinalProperty(window, "_NET_WM_PID");
    // A match needs the class, the wanted window type, and a _NET_WM_PID that is either absent or
    // the child's PID.
    if (WmClass(window) == "vizor/Vizor" && (owner.empty() || static_cast<pid_t>(owner[0]) == pid) &&
        Contains(AtomProperty(window, "_NET_WM_WINDOW_TYPE"), type)) {
      found = window;
    } else {
      found = FindVizorWindow(window, pid, type);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

void TFaultTest::SetUp() {
  try {
    FServer = std::make_unique<TXvfb>(TXvfbOptions{.Width = 1280, .Height = 1024, .ExtraArgs = {}});
    FServer->Export();
    FServer->StartOpenbox();
  } catch (const std::exception& e) {
    // An exception from starting the server or openbox becomes a test failure with its message.
    FAIL() << e.what();
  }
}

void TFaultTest::TearDown() {
  // The connection must close before FServer.reset(), while the server still exists.
  Disconnect();
  FServer.reset();
}

void TFaultTest::Disconnect() {
  if (TXDisplay::IsOpen()) TXDisplay::Close();
}

TPatternWindow::TPatternWindow(const TScreenRect& area)
    : FArea(area), FWindow(TXDisplay::Instance().Root(), area.X, area.Y, area.Width, area.Height, 0) {
  SetBackgroundPattern(FWindow.Id(), area.Width, area.Height,
                       [this](int32_t x, int32_t y) { return CoordinateColour(FArea.X + x, FArea.Y + y); });
  FWindow.Show();
}

Window VizorWindowOf(TChildProcess& child, const char* type) {
  Window found = 0;
  // The lambda returns true once a viewable window is found or the child has stopped running. So
  // an exited child gives 0 at once, without the full 10 s.
  WaitUntil(
      [&] {
        const Window window = FindVizorWindow(TXDisplay::Instance().Root(), child.Pid(), type);
        if (window != 0 && Viewable(window)) found = window;
        return found != 0 || !child.Running();
      },
      10s);
  return found;
}

Window ParentOf(Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  TXErrorTrap trap;
  if (!XQueryTree(TXDisplay::Instance().Dpy(), window, &root, &parent, &children, &count) || trap.Failed(false))
    return 0;
  // Only the parent is needed, so the child list is freed at once.
  if (children != nullptr) XFree(children);
  return parent;
}

::testing::AssertionResult ShowsSource(Window vizor, const TArea& source, int32_t screenWidth, int32_t screenHeight) {
  TPictureSetting setting;
  setting.Source = source;
  setting.ScreenWidth = screenWidth;
  setting.ScreenHeight = screenHeight;
  ::testing::AssertionResult right = ::testing::AssertionFailure();
  WaitUntil(
      [&] {
        try {
          // Reads a 265 x 231 block from the window's origin, the design-size client area that the
          // picture rows are checked within.
          right = PictureIsRight(ReadPixels(vizor, 0, 0, 265, 231), setting);
        } catch (const std::runtime_error& e) {  // the window is between two parents
          right = ::testing::AssertionFailure() << e.what();
        }
        return static_cast<bool>(right);
      },
      5s);
  return right;
}

::testing::AssertionResult MagnifiesAround(Window vizor, int32_t x, int32_t y) {
  MovePointer(x, y);
  // Zoom 2 on the 265 x 187 picture: a source of 132 x 93 centred on the pointer.
  TXDisplay& display = TXDisplay::Instance();
  // 66 and 46 are the halves of 132 and 93 rounded down, the centring that SourceArea uses at
  // factor 2. No clamping is done here, so (x, y) must keep the area on the screen.
  return ShowsSource(vizor, TArea{x - 66, y - 46, 132, 93}, display.ScreenWidth(), display.ScreenHeight());
}

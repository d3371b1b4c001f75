// The real binary run as a child on the test's own server, as a user starts it: how it comes
// up, that its command line changes nothing, how it ends on a close from the window manager,
// how it fails without a display or with a layout that cannot be read, and that a colour it
// copied is still there to paste after it ended, where a clipboard manager runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/keysym.h>

#include <algorithm>
#include <fstream>

#include "core/view_geometry.h"
#include "platform/x11/display.h"
#include "tests/support/child.h"
#include "tests/support/clipboard_manager.h"
#include "tests/support/xvfb.h"
#include "tests/ui/child_process.h"
#include "tests/ui/desktop.h"
#include "tests/ui/picture.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Vizor's top-level windows that the window manager manages, of the given window type.
std::vector<Window> VizorClients(const char* type) {
  std::vector<Window> found;
  for (const Window client : ClientList()) {
    if (WmClass(client) == "vizor/Vizor" && Contains(AtomProperty(client, "_NET_WM_WINDOW_TYPE"), type))
      found.push_back(client);
  }
  return found;
}

// The child's main window once the window manager has it on the screen, or 0.
Window MainWindowOf(TChildProcess& child) {
  Window found = 0;
  WaitUntil(
      [&] {
        for (const Window client : VizorClients("_NET_WM_WINDOW_TYPE_NORMAL")) {
          const std::vector<unsigned long> pid = CardinalProperty(client, "_NET_WM_PID");
          if (!pid.empty() && static_cast<pid_t>(pid[0]) == child.Pid() && Viewable(client)) found = client;
        }
        return found != 0 || !child.Running();
      },
      5000ms);
  return found;
}

TRun Paste(const std::string& display) { return Run({"xclip", "-selection", "clipboard", "-o"}, display); }

// A display number that no server has: neither its socket nor its lock file exists.
std::string DisplayWithoutServer() {
  for (int number = 987; number < 1100; ++number) {
    struct stat info {};
    const std::string n = std::to_string(number);
    if (stat(("/tmp/.X11-unix/X" + n).c_str(), &info) != 0 && stat(("/tmp/.X" + n + "-lock").c_str(), &info) != 0)
      return ":" + n;
  }
  throw std::runtime_error("every display number is taken");
}

TEST(VizorProcessTest, WithoutAnXDisplayItSaysSoAndExitsWith1) {
  const std::string noServer = DisplayWithoutServer();
  for (const std::optional<std::string>& display : {std::optional<std::string>{}, std::optional(noServer)}) {
    SCOPED_TRACE(display ? "DISPLAY=" + *display : "DISPLAY unset");
    TChildProcess vizor(VIZOR_BINARY, {}, {{"DISPLAY", display}});
    EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(1));
    const std::string said = vizor.StandardError();
    EXPECT_EQ(said.rfind("Vizor: cannot open the X display", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (display) {
      EXPECT_NE(said.find(*display), std::string::npos) << said;
    }
  }
}

// With or without a command line: the same window, magnifying, ended with 0 by a close.
TEST(VizorProcessTest, IgnoresItsCommandLineAndEndsWith0OnClose) {
  TXDisplay& x = TXDisplay::Instance();
  SetBackgroundPattern(x.Root(), x.ScreenWidth(), x.ScreenHeight(), CoordinateColour);
  const std::vector<std::string> noArguments;
  const std::vector<std::string> arguments = {"-display", DisplayWithoutServer(), "--help", "-geometry",
                                              "50x40+0+0", "-iconic", "--", "file.png"};
  for (const std::vector<std::string>& args : {noArguments, arguments}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : "arguments");
    TChildProcess vizor(VIZOR_BINARY, args);
    const Window window = MainWindowOf(vizor);
    ASSERT_NE(window, 0u) << "no main window came up: " << vizor.StandardError();
    EXPECT_EQ(WmName(window), "Vizor");
    const std::vector<std::string> state = AtomProperty(window, "_NET_WM_STATE");
    EXPECT_TRUE(Contains(state, "_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(Contains(state, "_NET_WM_STATE_HIDDEN"));
    const TScreenRect client = ClientGeometry(window);
    EXPECT_EQ(client.Width, 265);
    EXPECT_EQ(client.Height, 231);

    // Zoom 2 around the pointer, the window out of the way in the top-left corner.
    MoveFrameTo(window, 0, 0);
    MovePointer(500, 400);
    TPictureSetting setting;
    setting.Source = TArea{434, 354, 132, 93};
    setting.ScreenWidth = x.ScreenWidth();
    setting.ScreenHeight = x.ScreenHeight();
    EXPECT_TRUE(WaitUntil([&] { return PictureIsRight(ReadPixels(window, 0, 0, 265, 231), setting); }))
        << PictureIsRight(ReadPixels(window, 0, 0, 265, 231), setting).message();

    RequestClose(window);
    EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(0));
    EXPECT_EQ(vizor.StandardError(), "");
  }
}

// Ctrl+C in Vizor's window, then Vizor closed: the clipboard manager was handed the colour at
// Vizor's end and serves it now. A window of one pixel, of the colour, lies on the screen pixel
// the probe point shows.
TEST(VizorProcessTest, CopiedColourOutlivesVizorWhereAClipboardManagerRuns) {
  const std::string program = CsdClipboard();
  if (program.empty()) GTEST_SKIP() << "csd-clipboard (cinnamon-settings-daemon) is not installed";
  TXDisplay& x = TXDisplay::Instance();
  SetBackgroundPattern(x.Root(), x.ScreenWidth(), x.ScreenHeight(), CoordinateColour);
  const std::string display = TXvfbEnvironment::Server().DisplayName();
  TClipboardManager manager(program, display);
  ASSERT_TRUE(manager.WaitUntilManaging()) << "csd-clipboard did not take CLIPBOARD_MANAGER: " << manager.Child().Err();

  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = MainWindowOf(vizor);
  ASSERT_NE(window, 0u) << "no main window came up: " << vizor.StandardError();
  MoveFrameTo(window, 0, 0);
  TPictureSetting setting;
  setting.Source = TArea{434, 354, 132, 93};  // zoom 2 around (500, 400)
  setting.ScreenWidth = x.ScreenWidth();
  setting.ScreenHeight = x.ScreenHeight();
  const TPoint probe = SourcePixelAt(setting, 132, 106);
  constexpr uint32_t Colour = 0x030201;  // 0x00BBGGRR
  TTestWindow dot(x.Root(), probe.X, probe.Y, 1, 1, Colour);
  dot.Show();
  MovePointer(500, 400);
  ASSERT_TRUE(WaitUntil([&] { return ReadPixels(window, 132, 106, 1, 1).At(0, 0) == Colour; }, 5000ms))
      << "the probe point does not show the dot";

  Activate(window);
  ASSERT_TRUE(WaitUntil([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.Dpy(), &focus, &revert);
    return focus == window;
  })) << "Vizor's window did not get the focus";
  TypeKey(XK_c, ControlMask);
  std::string pasted;
  EXPECT_TRUE(WaitUntil([&] { return (pasted = Paste(display).Out) == "#010203"; }, 5000ms))
      << "while Vizor runs, a paste gets \"" << pasted << "\"";

  RequestClose(window);
  EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(0));
  EXPECT_EQ(vizor.StandardError(), "");
  const TRun after = Paste(display);
  EXPECT_EQ(after.ExitCode, 0) << after.Err;
  EXPECT_EQ(after.Out, "#010203") << "the manager serves the colour now";
  EXPECT_TRUE(manager.Child().Alive()) << "the manager ended: " << manager.Child().Err();
}

TEST(VizorProcessTest, UnreadableLayoutIsReportedAndExitsWith1) {
  // Where the layout goes wrong: the string left open, at its quote.
  std::ifstream layout(VIZOR_BROKEN_LAYOUT);
  int line = 0, column = 0;
  std::string text;
  for (int number = 1; std::getline(layout, text); ++number) {
    if (std::count(text.begin(), text.end(), '\'') % 2 == 1) {
      line = number;
      column = static_cast<int>(text.find('\'')) + 1;
    }
  }
  ASSERT_NE(line, 0) << "the broken layout has no open string";
  const std::string where = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";

  TChildProcess vizor(VIZOR_BROKEN_LAYOUT_BINARY, {});
  std::vector<Window> boxes;
  ASSERT_TRUE(WaitUntil(
      [&] {
        boxes = VizorClients("_NET_WM_WINDOW_TYPE_DIALOG");
        return boxes.size() == 1 && Viewable(boxes[0]);
      },
      5000ms))
      << "no error box came up: " << vizor.StandardError();
  const std::string said = vizor.StandardError();
  EXPECT_EQ(said.rfind("Vizor: " + where, 0), 0u) << said;
  EXPECT_NE(said.find("unterminated string"), std::string::npos) << said;
  ASSERT_FALSE(said.empty());
  ASSERT_EQ(said.back(), '\n');
  const std::string message = said.substr(7, said.size() - 8);
  const Window box = boxes[0];
  EXPECT_EQ(WmName(box), "Vizor");
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(box, message + "."); })) << "the box does not say " << message << ".";
  EXPECT_TRUE(VizorClients("_NET_WM_WINDOW_TYPE_NORMAL").empty()) << "a main window came up";
  EXPECT_TRUE(vizor.Running()) << "the box waits for the user";

  // OK, as a user clicks it: the middle of the button along the bottom of the box.
  const TScreenRect geometry = ClientGeometry(box);
  MovePointer(geometry.X + geometry.Width / 2, geometry.Y + geometry.Height - 12 - 11);
  PressButton();
  ReleaseButton();
  EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(1));
}

}  // namespace

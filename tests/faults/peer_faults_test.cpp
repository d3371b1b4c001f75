// The real binary against other X clients that mean it harm: one that floods its clipboard with
// requests, one that forges the root window's news of the screen's size, one that destroys its
// window. Each test has a server of its own (tests/faults/fault_desktop.h).
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/view_geometry.h"
#include "platform/x11/display.h"
#include "tests/clipboard/requestor.h"
#include "tests/faults/fault_desktop.h"
#include "tests/support/child.h"
#include "tests/support/clipboard_manager.h"
#include "tests/support/damage_watch.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t ScreenWidth = 1280, ScreenHeight = 1024;  // the fault desktop's
// Requests a second of the clipboard flood: several times what an owner that waits for the server
// after each answer can answer, and well within what Xvfb carries out with the answers (about
// 250,000 a second). A flood without pause is more than Xlib can even read: it holds any client's
// round trips back, answered or not.
constexpr int FloodRate = 50000;

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long Ms(TClock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

TRun Paste(const std::string& display) { return Run({"xclip", "-selection", "clipboard", "-o"}, display); }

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

// Ctrl+C in Vizor's window, and the CLIPBOARD is Vizor's.
::testing::AssertionResult Copied(Window window, const std::string& display) {
  Focus(window);
  TypeKey(XK_c, ControlMask);
  std::string pasted;
  if (WaitUntil([&] { return (pasted = Paste(display).Out).rfind("#", 0) == 0; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "after Ctrl+C a paste gets \"" << pasted << "\"";
}


// How often Vizor drew its picture since the last call: each scaled copy is one rectangle.
int PictureDraws(TDamageWatch& watch) {
  int draws = 0;
  for (const TRect& rect : watch.Take()) draws += rect.Top < 212 && rect.Bottom > PictureTop ? 1 : 0;
  return draws;
}

// A client requests the clipboard 50,000 times a second for 3 s while the source area changes every
// 5 ms. Vizor's answers must not wait on the server, nor its rounds grow with the flood: its
// picture goes on changing meanwhile, the first request after the flood is answered at once (and
// no late answer of the flooder's reaches the client after it, which may have the flooder's
// window id), and its memory is what it was.
TEST_F(TFaultTest, ClipboardFloodNeitherFreezesNorBloatsVizor) {
  const TPatternWindow pattern({600, 500, 500, 400});
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = StartedVizor(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  ASSERT_TRUE(Copied(window, Server().DisplayName()));

  // Inside the source area around (800, 600); the readout's point stays on the pattern.
  TTestWindow scene(TXDisplay::Instance().Root(), 740, 560, 40, 40, 0x0000FF);
  scene.Show();
  TDamageWatch watch(window, Server().DisplayName());
  uint32_t colour = 0;
  const auto changeFor = [&](TClock::duration duration) {
    const auto end = TClock::now() + duration;
    while (TClock::now() < end) {
      colour ^= 0x00FF00;
      SetBackgroundColour(scene.Id(), colour | 0xFF);
      std::this_thread::sleep_for(5ms);
    }
  };
  changeFor(1s);  // Vizor's resident memory after a second of work, as it stays
  const long residentBefore = ResidentKb(vizor.Pid());
  PictureDraws(watch);
  changeFor(1s);
  const int drawsBefore = PictureDraws(watch);

  TChildProcess flooder(VIZOR_CLIPBOARD_FLOODER, {"3", std::to_string(FloodRate)}, {{"DISPLAY", Server().DisplayName()}});
  const auto floodStart = TClock::now();
  int draws = 0, fewestInASlice = 1 << 30, slices = 0;
  while (flooder.Running() && TClock::now() - floodStart < 20s) {
    changeFor(500ms);
    const int slice = PictureDraws(watch);
    draws += slice;
    if (flooder.Running()) {  // a slice cut short by the flood's end says nothing
      fewestInASlice = std::min(fewestInASlice, slice);
      ++slices;
    }
  }
  ASSERT_EQ(flooder.WaitForExit(1s), std::optional(0)) << flooder.StandardError();
  const auto floodEnd = TClock::now();
  const std::string sent = flooder.StandardOutput();

  TRequestor after(Server().DisplayName());
  const Atom property = after.Intern("VIZOR_AFTER_FLOOD");
  const TReply reply = after.Convert(after.Intern("UTF8_STRING"), property, CurrentTime, "CLIPBOARD", 5s);
  const auto answered = TClock::now();
  // Whatever else comes to this window now was meant for someone else.
  std::this_thread::sleep_for(300ms);
  XSync(after.Dpy(), False);
  int strays = 0;
  XEvent event;
  // Bounded: a Vizor still answering the flood would otherwise keep this loop going for ever.
  while (strays < 1000 && XCheckTypedWindowEvent(after.Dpy(), after.Id(), SelectionNotify, &event)) ++strays;
  std::this_thread::sleep_for(500ms);
  const long residentAfter = ResidentKb(vizor.Pid());

  const double seconds = std::chrono::duration<double>(floodEnd - floodStart).count();
  std::cout << "flood: " << sent.substr(0, sent.find('\n')) << " requests in " << seconds << " s; pictures "
            << drawsBefore << "/s before, " << draws / seconds << "/s during (fewest " << fewestInASlice * 2
            << "/s); answered " << Ms(answered - floodEnd) << " ms after; resident " << residentBefore << " kB before, "
            << residentAfter << " kB after\n";
  EXPECT_GE(slices, 4) << "the flood lasted " << seconds << " s";
  EXPECT_GE(fewestInASlice, 10) << "the picture stood still during the flood";
  EXPECT_GE(draws / seconds, 50) << "the picture slowed down during the flood";
  ASSERT_TRUE(reply.Notified) << "the request after the flood had no answer";
  EXPECT_EQ(reply.Property, property);
  EXPECT_EQ(reply.Bytes.rfind("#", 0), 0u) << reply.Bytes;
  EXPECT_LE(Ms(answered - floodEnd), 1000) << "the request after the flood waited";
  EXPECT_EQ(strays, 0) << "answers to the flood reached the client after it";
  EXPECT_LE(residentAfter - residentBefore, 5 * 1024) << "resident memory grew";
  ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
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
    EXPECT_TRUE(WaitUntil([&] { return PointerPosition().x == pointerX + 1; }, 2s))
        << "the Right arrow put the pointer at " << PointerPosition().x << "," << PointerPosition().y;
    EXPECT_EQ(PointerPosition().y, 620);
    ++pointerX;
    ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
  }
}

// Another client destroys Vizor's window (XDestroyWindow, as xdotool windowclose does): Vizor
// ends within a second, says so and fails, and hands the copied colour to the clipboard manager as
// at any end. A DestroyNotify another client merely sent is no such thing.
TEST_F(TFaultTest, WindowDestroyedByAnotherClientEndsVizor) {
  const std::string program = CsdClipboard();
  std::unique_ptr<TClipboardManager> manager;
  if (!program.empty()) {
    manager = std::make_unique<TClipboardManager>(program, Server().DisplayName());
    ASSERT_TRUE(manager->WaitUntilManaging()) << manager->Child().Err();
  }
  const TPatternWindow pattern({600, 500, 500, 400});
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = StartedVizor(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  ASSERT_TRUE(Copied(window, Server().DisplayName()));
  const std::string copied = Paste(Server().DisplayName()).Out;

  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  XEvent forged{};
  forged.xdestroywindow.type = DestroyNotify;
  forged.xdestroywindow.event = forged.xdestroywindow.window = window;
  // To Vizor alone: a window manager that believed it would destroy the frame, and our window in it.
  XSendEvent(display, window, False, NoEventMask, &forged);
  XSync(display, False);
  EXPECT_TRUE(MagnifiesAround(window, 850, 650)) << "a forged DestroyNotify was believed";
  ASSERT_TRUE(vizor.Running()) << vizor.StandardError();

  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_NE(vizor.WaitForExit(1s), std::nullopt) << "Vizor still runs without its window";
  EXPECT_EQ(vizor.WaitForExit(5s), std::optional(1));
  EXPECT_EQ(vizor.StandardError(), "Vizor: the window was destroyed by another program\n");
  if (manager == nullptr) {
    std::cout << "csd-clipboard is not installed: the hand-over at the end is not looked at\n";
    return;
  }
  const TRun after = Paste(Server().DisplayName());
  EXPECT_EQ(after.Out, copied) << "the clipboard was not handed over: " << after.Err;
}

}  // namespace

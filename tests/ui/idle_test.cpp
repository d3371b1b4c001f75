// The change-driven refresh seen from outside: at rest Vizor sends the server nothing but the
// warp check and wakes for nothing else, neither its own drawing nor drawing right beside the
// source area keeps it awake, a picture of itself keeps it going, and every kind of change shows
// at once. The form of this process where ticks are counted or its state read; the real binary
// as a child where only another process's counts tell (RECORD on its connection, /proc).
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/support/xvfb.h"
#include "tests/ui/child_process.h"
#include "tests/ui/main_window.h"
#include "tests/ui/picture.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the pointer rests, and what zoom 2 copies around it in the design size.
constexpr int32_t RestX = 500, RestY = 400;
constexpr TScreenRect RestSource{434, 354, 132, 93};

int32_t ScreenWidth() { return TXvfbEnvironment::Server().Width(); }
int32_t ScreenHeight() { return TXvfbEnvironment::Server().Height(); }

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Another X client on the test's server, with windows of its own: what it draws is nobody's
// drawing but the server's to report.
class TOtherClient {
 public:
  TOtherClient() : FDisplay(XOpenDisplay(TXvfbEnvironment::Server().DisplayName().c_str())) {
    if (FDisplay == nullptr) throw std::runtime_error("no second connection to the server");
  }
  ~TOtherClient() { XCloseDisplay(FDisplay); }
  TOtherClient(const TOtherClient&) = delete;
  TOtherClient& operator=(const TOtherClient&) = delete;

  Display* Dpy() const { return FDisplay; }
  Window Root() const { return DefaultRootWindow(FDisplay); }

  // An override-redirect window of one colour (0x00BBGGRR), unmapped; it goes with the
  // connection.
  Window MakeWindow(const TScreenRect& area, uint32_t colour) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = TXDisplay::Instance().PixelOf(colour);
    attributes.override_redirect = True;
    const Window window = XCreateWindow(FDisplay, Root(), area.X, area.Y, static_cast<unsigned>(area.Width),
                                        static_cast<unsigned>(area.Height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XSync(FDisplay, False);
    return window;
  }
  void Recolour(Window window, uint32_t colour) {
    XSetWindowBackground(FDisplay, window, TXDisplay::Instance().PixelOf(colour));
    XClearWindow(FDisplay, window);
  }

 private:
  Display* FDisplay;
};

// The form's picture as the screen shows it.
uint32_t ShownPixel(int32_t x, int32_t y) { return ReadPixels(MainWindowId(), x, y, 1, 1).At(0, 0); }

TPictureSetting SettingFor(int32_t x, int32_t y, int32_t zoom, int32_t clientWidth = 265) {
  TPictureSetting setting;
  setting.Source = SourceArea(x, y, clientWidth, 212, zoom, ScreenWidth(), ScreenHeight());
  setting.ClipRight = clientWidth;
  setting.ScreenWidth = ScreenWidth();
  setting.ScreenHeight = ScreenHeight();
  return setting;
}

// One row of the picture, against what it must show.
bool RowIsRight(const TPictureSetting& setting, int32_t row) {
  const TPixels shown = ReadPixels(MainWindowId(), 0, row, setting.ClipRight, 1);
  for (int32_t x = 0; x < setting.ClipRight; ++x) {
    if (shown.At(x, 0) != ExpectedPictureColour(setting, x, row)) return false;
  }
  return true;
}

bool CentreShowsPointerAt(int32_t x, int32_t y) {
  return ShownPixel(132, 106) == ExpectedPictureColour(SettingFor(x, y, 2), 132, 106);
}

// A left click on a button of the form as X delivers it, sent to the button's window with the
// pointer resting elsewhere (as xdotool's click --window sends one). A click of the pointer on
// the button itself would tell nothing here: with the pointer there, the source area takes in
// the window itself, whose picture keeps the ticks running anyway.
void ClickWithoutPointer(TOtherClient& other, const TControl& button) {
  XEvent event{};
  XButtonEvent& b = event.xbutton;
  b.type = ButtonPress;
  b.display = other.Dpy();
  b.window = button.Parent()->Handle();
  b.root = other.Root();
  b.x = button.Left() + button.Width() / 2;
  b.y = button.Top() + button.Height() / 2;
  b.button = Button1;
  b.same_screen = True;
  XSendEvent(other.Dpy(), b.window, False, ButtonPressMask, &event);
  b.type = ButtonRelease;
  b.state = Button1Mask;
  XSendEvent(other.Dpy(), b.window, False, ButtonReleaseMask, &event);
  XSync(other.Dpy(), False);
}

class IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RestoreStart();
    PlaceClearOf(RestSource);
  }
  void TearDown() override { RestoreStart(); }

  // Until the ticks have paused and listening has begun (deferred to the next round of the
  // loop), then a while longer, so that what comes next meets the refresh at any phase.
  ::testing::AssertionResult Rested(std::chrono::milliseconds atMost) {
    TForm1& form = MainWindow();
    if (!WaitUntil([&] { return form.Timer1->Paused(); })) return ::testing::AssertionFailure() << "ticks go on";
    RunFor(std::chrono::milliseconds(5 + FRandom() % (atMost.count() - 4)));
    if (!form.Timer1->Paused()) return ::testing::AssertionFailure() << "ticks came back with nothing changed";
    return ::testing::AssertionSuccess();
  }

  std::mt19937 FRandom{std::random_device{}()};
};

// Nothing changes (the pointer still, the source area clear of the window): once the ticks have
// paused none runs, whether or not the form draws its crosshair and while another client draws
// right round the source area, one pixel outside it on every side; and the form sends no more
// than the warp check's requests.
TEST_F(IdleTest, AtRestNoTickRuns) {
  TForm1& form = MainWindow();
  TOtherClient other;
  const TScreenRect& s = RestSource;
  std::vector<Window> around;
  for (const TScreenRect strip : {TScreenRect{s.X - 1, s.Y - 1, s.Width + 2, 1},
                                  TScreenRect{s.X - 1, s.Y + s.Height, s.Width + 2, 1},
                                  TScreenRect{s.X - 1, s.Y, 1, s.Height}, TScreenRect{s.X + s.Width, s.Y, 1, s.Height}})
    around.push_back(other.MakeWindow(strip, 0x0000FF00));
  struct TCase {
    const char* Name;
    bool Crosshair;
    bool DrawingAround;
  };
  for (const TCase c : {TCase{"still screen", false, false}, TCase{"crosshair on", true, false},
                        TCase{"drawing round the source area", false, true}}) {
    SCOPED_TRACE(c.Name);
    SetCrosshair(c.Crosshair);
    for (const Window strip : around) {
      if (c.DrawingAround) XMapWindow(other.Dpy(), strip);
      else XUnmapWindow(other.Dpy(), strip);
    }
    XSync(other.Dpy(), False);
    PointerTo(RestX, RestY);
    ASSERT_TRUE(Rested(50ms));
    TEventLoop& loop = TEventLoop::Instance();
    uint32_t colour = 0x0000FF00;
    const TEventLoop::TTimerId drawing = !c.DrawingAround ? 0 : loop.AddTimer(20, [&] {
      colour ^= 0x00FFFFFF;
      for (const Window strip : around) other.Recolour(strip, colour);
      XFlush(other.Dpy());
    });
    Display* display = TXDisplay::Instance().Dpy();
    const uint64_t ticks = Ticks();
    const unsigned long requests = NextRequest(display);
    const auto start = TClock::now();
    RunFor(3s);
    const double seconds = MsSince(start) / 1000;
    const unsigned long sent = NextRequest(display) - requests;
    if (drawing != 0) loop.RemoveTimer(drawing);
    EXPECT_EQ(Ticks(), ticks);
    EXPECT_TRUE(form.Timer1->Paused());
    std::printf("at rest, %s: %lu requests in %.2f s\n", c.Name, sent, seconds);
    EXPECT_LE(sent / seconds, 5.0);
  }
}

// A source area over the window itself: the picture shows itself, so every copy changes what
// the next one copies, and the ticks keep coming at the timer's rate (100 a second).
TEST_F(IdleTest, PictureOfItselfKeepsTicking) {
  TForm1& form = MainWindow();
  MoveFrameTo(form.Handle(), 300, 300);
  const POINT onPicture = form.ClientToScreen(POINT{132, 118});
  PointerTo(onPicture.x, onPicture.y);
  const uint64_t ticks = Ticks();
  RunFor(1s);
  std::printf("a picture of itself: %llu ticks in 1 s\n", static_cast<unsigned long long>(Ticks() - ticks));
  EXPECT_GE(Ticks() - ticks, 50u);
}

// Each kind of change shows in the picture at once, however long the refresh has rested: the
// time from just before the change is sent to the first look that finds it shown. The machine
// is shared, and a test process descheduled for a while makes one look late: the median of ten
// must be within two ticks (20 ms), and each one within 200 ms, far below the second a pause
// that missed the change would last. A warped pointer gives no sign but the position, read by a
// check every 250 ms.
TEST_F(IdleTest, EveryChangeShowsAtOnce) {
  TForm1& form = MainWindow();
  TOtherClient other;
  // The pixel at the bottom-right corner of the source area, and a window to put over the
  // picture (its middle rows) and take away again.
  const Window corner =
      other.MakeWindow({RestSource.X + RestSource.Width - 1, RestSource.Y + RestSource.Height - 1, 1, 1}, 0x000000FF);
  XMapWindow(other.Dpy(), corner);
  const TScreenRect client = ClientGeometry(form.Handle());
  const Window cover = other.MakeWindow({client.X + 60, client.Y + 70, 140, 40}, 0x00FFFF00);
  auto alternate = [](int rep, auto first, auto second) { return rep % 2 == 0 ? first : second; };
  struct TChange {
    const char* Name;
    std::function<void(int rep)> Ready;  // before the rest, when the change needs a setting
    std::function<void(int rep)> Make;   // sends the change, synced
    std::function<bool(int rep)> Shown;
    std::chrono::milliseconds Median, Max;
    std::chrono::milliseconds RestUpTo = 50ms;  // how long the refresh rests before, at random
  };
  const TChange changes[] = {
      {"a pixel drawn in the source area by another client", nullptr,
       [&](int rep) {
         other.Recolour(corner, alternate(rep, 0x0000FFFFu, 0x000000FFu));
         XSync(other.Dpy(), False);
       },
       [&](int rep) { return ShownPixel(264, 211) == alternate(rep, 0x0000FFFFu, 0x000000FFu); }, 20ms, 200ms},
      {"the pointer moved (XTest)", nullptr, [&](int rep) { MovePointer(alternate(rep, RestX + 3, RestX), RestY); },
       [&](int rep) { return CentreShowsPointerAt(alternate(rep, RestX + 3, RestX), RestY); }, 20ms, 200ms},
      {"a zoom click", nullptr,
       [&](int rep) { ClickWithoutPointer(other, *alternate(rep, form.SpeedButton1, form.SpeedButton3)); },
       [&](int rep) { return RowIsRight(SettingFor(RestX, RestY, alternate(rep, 3, 2)), 30); }, 20ms, 200ms},
      {"a crosshair click", nullptr, [&](int) { ClickWithoutPointer(other, *form.SpeedButton7); },
       [&](int rep) {
         const uint32_t underneath = ExpectedPictureColour(SettingFor(RestX, RestY, 2), 127, 106);
         return ShownPixel(127, 106) == alternate(rep, PureBlue, underneath);
       },
       20ms, 200ms},
      {"a resize", nullptr,
       [&](int rep) {
         XResizeWindow(TXDisplay::Instance().Dpy(), form.Handle(), alternate(rep, 285u, 265u), 231);
         XSync(TXDisplay::Instance().Dpy(), False);
       },
       [&](int rep) {
         // The window manager resizes it in its own time: nothing to read beyond the window before.
         const int32_t width = alternate(rep, 285, 265);
         return ClientGeometry(form.Handle()).Width == width && RowIsRight(SettingFor(RestX, RestY, 2, width), 30);
       },
       20ms, 200ms},
      {"a repaint of the picture (a window over it taken away)",
       [&](int) {
         XMapRaised(other.Dpy(), cover);
         XSync(other.Dpy(), False);
       },
       [&](int) {
         XUnmapWindow(other.Dpy(), cover);
         XSync(other.Dpy(), False);
       },
       [&](int) { return RowIsRight(SettingFor(RestX, RestY, 2), 90); }, 20ms, 200ms},
      {"the pointer warped by another client", nullptr,
       [&](int rep) {
         XWarpPointer(other.Dpy(), None, other.Root(), 0, 0, 0, 0, alternate(rep, RestX + 3, RestX), RestY);
         XSync(other.Dpy(), False);
       },
       [&](int rep) { return CentreShowsPointerAt(alternate(rep, RestX + 3, RestX), RestY); }, 400ms, 400ms,
       250ms},
  };
  PointerTo(RestX, RestY);
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    std::vector<double> latencies;
    for (int rep = 0; rep < 10; ++rep) {
      if (change.Ready) change.Ready(rep);
      ASSERT_TRUE(Rested(change.RestUpTo));
      const auto start = TClock::now();
      change.Make(rep);
      double shownAfter = -1;
      WaitUntil(
          [&] {
            if (!change.Shown(rep)) return false;
            shownAfter = MsSince(start);
            return true;
          },
          1000ms);
      ASSERT_GE(shownAfter, 0) << "not shown after a second, repetition " << rep;
      latencies.push_back(shownAfter);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = (latencies[4] + latencies[5]) / 2;
    std::printf("%s: median %.1f ms, max %.1f ms\n", change.Name, median, latencies.back());
    EXPECT_LE(median, static_cast<double>(change.Median.count()));
    EXPECT_LE(latencies.back(), static_cast<double>(change.Max.count()));
  }
}

// Context switches of every thread of a process, voluntary or not: each is a wake-up.
uint64_t ContextSwitches(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  return total;
}

// The requests another client sends, recorded (RECORD) from now until Stop, on a connection of
// their own.
class TRequestRecorder {
 public:
  // Any resource of a client names the client.
  explicit TRequestRecorder(XID ofClient) {
    Display* control = TXDisplay::Instance().Dpy();
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) throw std::runtime_error("the server has no RECORD");
    FData = XOpenDisplay(TXvfbEnvironment::Server().DisplayName().c_str());
    if (FData == nullptr) throw std::runtime_error("no connection for the recorded data");
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = 1;
    range->core_requests.last = 127;
    range->ext_requests.ext_major.first = 128;
    range->ext_requests.ext_major.last = 255;
    range->ext_requests.ext_minor.first = 0;
    range->ext_requests.ext_minor.last = 0xFFFF;
    XRecordClientSpec client = ofClient;
    FContext = XRecordCreateContext(control, 0, &client, 1, &range, 1);
    XFree(range);
    XSync(control, False);
    if (FContext == 0 || !XRecordEnableContextAsync(FData, FContext, &TRequestRecorder::Recorded,
                                                    reinterpret_cast<XPointer>(this)))
      throw std::runtime_error("the recording did not start");
  }
  ~TRequestRecorder() {
    Stop();
    XCloseDisplay(FData);
  }
  TRequestRecorder(const TRequestRecorder&) = delete;
  TRequestRecorder& operator=(const TRequestRecorder&) = delete;

  // Takes in what is recorded, for the duration.
  void RunFor(std::chrono::milliseconds duration) {
    const auto until = TClock::now() + duration;
    for (auto now = TClock::now(); now < until; now = TClock::now()) {
      XRecordProcessReplies(FData);
      pollfd p{ConnectionNumber(FData), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    }
  }
  // Ends the recording, with everything recorded until then taken in.
  void Stop() {
    if (FContext == 0) return;
    Display* control = TXDisplay::Instance().Dpy();
    XRecordDisableContext(control, FContext);
    XSync(control, False);
    const auto until = TClock::now() + 2s;
    while (!FEnded && TClock::now() < until) {
      XRecordProcessReplies(FData);
      pollfd p{ConnectionNumber(FData), POLLIN, 0};
      poll(&p, 1, 10);
    }
    XRecordFreeContext(control, FContext);
    XSync(control, False);
    FContext = 0;
  }
  uint64_t Count() const { return FCount; }
  // Which requests they were: major (and, for extensions, minor) opcode, and how many.
  std::string Kinds() const {
    std::ostringstream text;
    for (const auto& [opcode, count] : FKinds) text << " " << (opcode >> 8) << "." << (opcode & 0xFF) << " x" << count;
    return text.str();
  }

 private:
  static void Recorded(XPointer closure, XRecordInterceptData* data) {
    auto& self = *reinterpret_cast<TRequestRecorder*>(closure);
    if (data->category == XRecordFromClient && data->data_len > 0) {
      ++self.FCount;
      const unsigned major = data->data[0];
      ++self.FKinds[major << 8 | (major >= 128 ? data->data[1] : 0)];
    }
    if (data->category == XRecordEndOfData) self.FEnded = true;
    XRecordFreeData(data);
  }

  Display* FData = nullptr;
  XRecordContext FContext = 0;
  uint64_t FCount = 0;
  std::map<unsigned, uint64_t> FKinds;
  bool FEnded = false;
};

// The child's main window once the window manager shows it, or 0.
Window MainWindowOf(TChildProcess& child) {
  return VizorWindowOf(child.Pid(), [&] { return child.Running(); });
}

// The real binary with nothing changing: the warp check (one pointer query every 250 ms) is all
// it sends, and it wakes for nothing else: once for the check's deadline, once for its reply.
// This process runs no loop of its own meanwhile, so the form an earlier test of this binary
// may have made stays still too.
TEST(IdleProcessTest, AtRestItSendsAndWakesForTheWarpCheckAlone) {
  TXDisplay& x = TXDisplay::Instance();
  SetBackgroundPattern(x.Root(), x.ScreenWidth(), x.ScreenHeight(), CoordinateColour);
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = MainWindowOf(vizor);
  ASSERT_NE(window, 0u) << "no main window came up: " << vizor.StandardError();
  MoveFrameTo(window, 0, 0);
  MovePointer(700, 500);  // zoom 2 copies 634..765 x 454..546, far from the window
  TPictureSetting setting;
  setting.Source = SourceArea(700, 500, 265, 212, 2, x.ScreenWidth(), x.ScreenHeight());
  setting.ScreenWidth = x.ScreenWidth();
  setting.ScreenHeight = x.ScreenHeight();
  ASSERT_TRUE(WaitUntil([&] { return PictureIsRight(ReadPixels(window, 0, 0, 265, 231), setting); }))
      << PictureIsRight(ReadPixels(window, 0, 0, 265, 231), setting).message();
  std::this_thread::sleep_for(1s);  // its ticks pause; the window manager is done with it

  TRequestRecorder recorder(window);
  const uint64_t switches = ContextSwitches(vizor.Pid());
  const auto start = TClock::now();
  recorder.RunFor(3s);
  const double seconds = MsSince(start) / 1000;
  const uint64_t wakeUps = ContextSwitches(vizor.Pid()) - switches;
  recorder.Stop();
  std::printf("at rest: %.1f requests/s, %.1f wake-ups/s over %.2f s; requests:%s\n", recorder.Count() / seconds,
              wakeUps / seconds, seconds, recorder.Kinds().c_str());
  ASSERT_TRUE(vizor.Running()) << vizor.StandardError();
  EXPECT_GT(recorder.Count(), 0u) << "nothing recorded: the recording does not see the program's connection";
  EXPECT_LE(recorder.Count() / seconds, 5.0) << "requests (opcode.minor x count):" << recorder.Kinds();
  EXPECT_LE(wakeUps / seconds, 10.0);
}

}  // namespace

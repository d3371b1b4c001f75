// Faults met by the window of this process (tests/ui/main_window.h): being iconified and
// restored by the window manager, and a handler failing while an error box is already up.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/readout.h"
#include "platform/base/exception.h"
#include "platform/forms/message_box.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/ui/main_window.h"
#include "tests/ui/picture.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Wraps the form's tick for as long as it lives: how many ticks ran and how many requests they
// sent the server.
class TTickWatch {
 public:
  explicit TTickWatch(TForm1& form) : FForm(form), FTick(form.Timer1->OnTimer()) {
    FForm.Timer1->SetOnTimer([this](TObject* sender) {
      Display* display = TXDisplay::Instance().Dpy();
      const unsigned long before = NextRequest(display);
      FTick(sender);
      FRequests += NextRequest(display) - before;
      ++FTicks;
    });
  }
  ~TTickWatch() { FForm.Timer1->SetOnTimer(FTick); }
  void Reset() { FTicks = FRequests = 0; }
  uint64_t Ticks() const { return FTicks; }
  uint64_t Requests() const { return FRequests; }

 private:
  TForm1& FForm;
  TNotifyEvent FTick;
  uint64_t FTicks = 0;
  uint64_t FRequests = 0;
};

bool Iconic(Window window) {
  return !Viewable(window) && Contains(AtomProperty(window, "_NET_WM_STATE"), "_NET_WM_STATE_HIDDEN");
}

TEST(IconifiedTest, TicksGoOnNothingIsDrawnAndTheTextsAreStillSet) {
  TForm1& form = MainWindow();
  RestoreStart();
  const TArea source{234, 304, 132, 93};  // around (300, 350) at zoom 2
  PlaceClearOf(TScreenRect{source.X - 150, source.Y - 150, source.Width + 300, source.Height + 300});
  const Window window = form.Handle();
  Display* display = TXDisplay::Instance().Dpy();

  for (const bool crosshair : {false, true}) {
    SCOPED_TRACE(crosshair ? "crosshair on" : "crosshair off");
    SetCrosshair(crosshair);
    PointerTo(300, 350);
    TTickWatch watch(form);
    WaitTicks(5);
    ASSERT_GT(watch.Requests(), watch.Ticks()) << "a tick of a visible window draws";

    // The window manager iconifies the window on the client's request (ICCCM WM_CHANGE_STATE).
    const TScreenRect placed = ClientGeometry(window);
    XIconifyWindow(display, window, TXDisplay::Instance().ScreenNumber());
    ASSERT_TRUE(WaitUntil([&] { return Iconic(window); })) << "the window manager did not iconify the window";
    WaitTicks(2);
    watch.Reset();
    MovePointer(410, 290);
    WaitTicks(30);
    EXPECT_GE(watch.Ticks(), 30u);
    // The pointer query is all a tick asks of the server: no copy, no crosshair, no pixel read.
    EXPECT_EQ(watch.Requests(), watch.Ticks());
    EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), "1 : 2 ");
    EXPECT_EQ(form.StatusBar1->Panels(1)->Text(), "410;290");
    EXPECT_EQ(form.StatusBar1->Panels(2)->Text(), ExpectedColourText(0xFFFFFFFF));

    Activate(window);  // as a task bar does
    // Back where it was once openbox has played its animation.
    ASSERT_TRUE(WaitUntil([&] {
      const TScreenRect now = ClientGeometry(window);
      return Viewable(window) && !Iconic(window) && now.X == placed.X && now.Y == placed.Y;
    })) << "not restored";
    PointerTo(300, 350);
    TPictureSetting setting;
    setting.Source = source;
    setting.Crosshair = crosshair;
    setting.ScreenWidth = 1024;
    setting.ScreenHeight = 768;
    // Openbox may unmap and map the window once more while it restores it; a read that
    // finds it unviewable just means "not yet".
    const auto pictureIsRight = [&]() -> bool {
      try {
        return PictureIsRight(ReadClient(), setting);
      } catch (const std::exception&) {
        return false;
      }
    };
    EXPECT_TRUE(WaitUntil(pictureIsRight)) << PictureIsRight(ReadClient(), setting).message();
    const TPoint probe = SourcePixelAt(setting, 265 / 2, 212 / 2);
    EXPECT_EQ(form.StatusBar1->Panels(2)->Text(), ExpectedColourText(CoordinateColour(probe.X, probe.Y)));
  }
  RestoreStart();
}

// While the box of one failure is up, the tick fails too, on every tick: the tick's failure gets
// a box of its own over the first (one, not one a tick), ticks go on under both boxes, and the
// boxes go in turn, the newer first, before the magnifier takes clicks again.
TEST(ErrorWhileBoxOpenTest, SecondFailureGetsItsOwnBoxAndTicksGoOn) {
  TForm1& form = MainWindow();
  RestoreStart();
  const TArea source{84, 554, 132, 93};  // around (150, 600) at zoom 2
  PlaceClearOf(TScreenRect{source.X, source.Y, source.Width, source.Height});

  const TNotifyEvent crosshairClick = form.SpeedButton7->OnClick();
  form.SpeedButton7->SetOnClick([crosshairClick](TObject* sender) {
    crosshairClick(sender);
    throw Exception("The crosshair failed");
  });
  bool tickFails = false;
  uint64_t ticks = 0;
  const TNotifyEvent tick = form.Timer1->OnTimer();
  form.Timer1->SetOnTimer([&tickFails, &ticks, tick](TObject* sender) {
    tick(sender);
    ++ticks;
    if (tickFails) throw Exception("The tick failed");
  });

  struct TSeen {
    int Step = 0;
    Window First = 0, Second = 0;
    bool SecondOverFirst = false, OneBoxForTheTick = false, TicksUnderBoth = false, FirstAfterSecond = false;
    bool WayOut = false;
  } seen;
  auto clickOk = [](Window box) {
    const TScreenRect geometry = ClientGeometry(box);
    MovePointer(geometry.X + geometry.Width / 2, geometry.Y + geometry.Height - 12 - 11);
    PressButton();
    ReleaseButton();
  };
  uint64_t mark = 0;
  auto markTime = std::chrono::steady_clock::now();
  const auto start = std::chrono::steady_clock::now();
  TEventLoop& loop = TEventLoop::Instance();
  const auto watcher = loop.AddTimer(20, [&] {
    const Window open = OpenMessageBoxWindow();
    const auto now = std::chrono::steady_clock::now();
    if (seen.Step == 0 && open != 0 && Viewable(open) && OpenMessageBoxText() == "The crosshair failed.") {
      seen.First = open;
      tickFails = true;
      seen.Step = 1;
    } else if (seen.Step == 1 && open != 0 && open != seen.First && Viewable(open)) {
      seen.Second = open;
      seen.SecondOverFirst = OpenMessageBoxText() == "The tick failed." && Viewable(seen.First);
      mark = ticks;
      markTime = now;
      seen.Step = 2;
    } else if (seen.Step == 2 && now - markTime > 300ms) {
      // Thirty failing ticks later the tick's box is still the one on top.
      seen.OneBoxForTheTick = OpenMessageBoxWindow() == seen.Second && ticks - mark >= 20;
      tickFails = false;
      MovePointer(150, 600);
      seen.Step = 3;
    } else if (seen.Step == 3 && form.StatusBar1->Panels(1)->Text() == "150;600") {
      seen.TicksUnderBoth = true;
      clickOk(seen.Second);
      seen.Step = 4;
    } else if (seen.Step == 4 && open == seen.First && !Viewable(seen.Second)) {
      seen.FirstAfterSecond = true;
      clickOk(seen.First);
      seen.Step = 5;
    } else if (seen.Step < 5 && now - start > 15s) {
      // Stuck: out through the window manager, so that the test goes on and fails.
      tickFails = false;
      if (open != 0) RequestClose(open);
      seen.WayOut = true;
    }
  });
  ClickOn(*form.SpeedButton7);  // returns once the first box has gone
  loop.RemoveTimer(watcher);
  form.SpeedButton7->SetOnClick(crosshairClick);
  form.Timer1->SetOnTimer(tick);

  EXPECT_NE(seen.First, 0u) << "no box for the click's failure";
  EXPECT_TRUE(seen.SecondOverFirst) << "no box of its own for the tick's failure";
  EXPECT_TRUE(seen.OneBoxForTheTick) << "the failing tick stacked boxes, or the ticks stopped";
  EXPECT_TRUE(seen.TicksUnderBoth) << "the readout did not follow the pointer under both boxes";
  EXPECT_TRUE(seen.FirstAfterSecond) << "closing the tick's box did not leave the first one on top";
  EXPECT_FALSE(seen.WayOut) << "OK did not close the boxes";
  EXPECT_EQ(OpenMessageBoxWindow(), 0u);

  // The magnifier goes on: picture, crosshair (the click ran up to its failure), readout, clicks.
  PointerTo(150, 600);
  TPictureSetting setting;
  setting.Source = source;
  setting.Crosshair = true;
  setting.ScreenWidth = 1024;
  setting.ScreenHeight = 768;
  EXPECT_TRUE(PictureIsRight(ReadClient(), setting));
  SetCrosshair(false);
  EXPECT_FALSE(form.SpeedButton7->Down());
  RestoreStart();
}

}  // namespace

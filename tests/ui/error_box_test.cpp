// An exception escaping one of the form's handlers: the error box, ticks going on under it, and
// the magnifier working again after OK. The handler is made to fail from here by wrapping the
// crosshair button's click around the form's own handler; nothing of the form changes for it.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/base/exception.h"
#include "platform/forms/message_box.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/ui/main_window.h"
#include "tests/ui/picture.h"

namespace {

// What the box showed, seen from a timer: the box runs its own loop inside the click's
// dispatch, and that loop keeps the program's timers, ours included, ticking.
struct TBoxSeen {
  int Step = 0;
  Window Box = 0;
  std::string Caption, NetCaption;
  std::optional<Window> Owner;
  bool Text = false, TextTwice = false;
  bool TicksGoOn = false;
  int StuckAt = -1;  // the step at which the box was closed for the test, not by the user
};

TEST(ErrorBoxTest, ExceptionInAHandlerIsShownAndMagnifyingGoesOn) {
  TForm1& form = MainWindow();
  RestoreStart();
  const TArea source{84, 554, 132, 93};  // around (150, 600) at zoom 2
  PlaceClearOf(TScreenRect{source.X, source.Y, source.Width, source.Height});

  const TNotifyEvent crosshairClick = form.SpeedButton7->OnClick();
  form.SpeedButton7->SetOnClick([crosshairClick](TObject* sender) {
    crosshairClick(sender);
    throw Exception("The crosshair failed");
  });

  TBoxSeen seen;
  TEventLoop& loop = TEventLoop::Instance();
  const auto start = std::chrono::steady_clock::now();
  const auto watcher = loop.AddTimer(20, [&seen, &form, start] {
    if (seen.Step < 3 && std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
      // Still up: closed through the window manager, so that the test can go on and fail.
      if (OpenMessageBoxWindow() != 0) RequestClose(OpenMessageBoxWindow());
      seen.StuckAt = seen.Step;
      seen.Step = 3;
    } else if (seen.Step == 0) {
      seen.Box = OpenMessageBoxWindow();
      if (seen.Box == 0 || !Viewable(seen.Box)) return;
      seen.Text = ShowsText(seen.Box, "The crosshair failed.");
      if (!seen.Text) return;  // not painted yet
      seen.Caption = WmName(seen.Box);
      seen.NetCaption = Utf8Property(seen.Box, "_NET_WM_NAME");
      seen.Owner = TransientFor(seen.Box);
      seen.TextTwice = ShowsText(seen.Box, "The crosshair failed..");
      MovePointer(150, 600);
      seen.Step = 1;
    } else if (seen.Step == 1) {
      if (form.StatusBar1->Panels(1)->Text() != "150;600") return;
      seen.TicksGoOn = true;
      // OK, as a user clicks it: the middle of the button along the bottom of the box.
      const TScreenRect box = ClientGeometry(seen.Box);
      MovePointer(box.X + box.Width / 2, box.Y + box.Height - 12 - 11);
      PressButton();
      ReleaseButton();
      seen.Step = 2;
    }
  });
  ClickOn(*form.SpeedButton7);  // returns once the box has gone
  loop.RemoveTimer(watcher);
  form.SpeedButton7->SetOnClick(crosshairClick);

  ASSERT_NE(seen.Box, 0u) << "no error box came up";
  EXPECT_EQ(seen.Caption, "Vizor");
  EXPECT_EQ(seen.NetCaption, "Vizor");
  EXPECT_EQ(seen.Owner, std::optional<Window>(form.Handle()));
  EXPECT_TRUE(seen.Text) << "the box shows the message with a full stop";
  EXPECT_FALSE(seen.TextTwice);
  EXPECT_TRUE(seen.TicksGoOn) << "the readout followed the pointer while the box was up";
  EXPECT_EQ(seen.StuckAt, -1) << "the box was still up after 10 s";
  EXPECT_EQ(OpenMessageBoxWindow(), 0u);
  EXPECT_FALSE(Viewable(seen.Box));

  // The handler ran up to its failure, and the magnifier goes on: picture, crosshair, readout.
  EXPECT_TRUE(form.SpeedButton7->Down());
  PointerTo(150, 600);
  TPictureSetting setting;
  setting.Source = source;
  setting.Crosshair = true;
  setting.ScreenWidth = 1024;
  setting.ScreenHeight = 768;
  EXPECT_TRUE(PictureIsRight(ReadClient(), setting));
  // And the form takes clicks again.
  SetCrosshair(false);
  EXPECT_FALSE(form.SpeedButton7->Down());
  RestoreStart();
}

}  // namespace

// Holding the view, through the real server: Space keeps the picture, the readout and the
// crosshair on the screen point that was under the pointer while the pointer goes elsewhere,
// live as ever; the arrows move that point by a pixel (Shift: ten) and never the pointer;
// Space and Escape release it; the title says which. The colour panel names the colour.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>

#include "platform/forms/hint_window.h"
#include "platform/x11/display.h"
#include "tests/support/xvfb.h"
#include "tests/ui/main_window.h"
#include "tests/ui/picture.h"

namespace {

int32_t ScreenWidth() { return TXvfbEnvironment::Server().Width(); }
int32_t ScreenHeight() { return TXvfbEnvironment::Server().Height(); }

std::string PositionOf(int32_t x, int32_t y) { return std::to_string(x) + ";" + std::to_string(y); }
std::string PositionOf(POINT p) { return PositionOf(p.x, p.y); }

std::string Title() { return Utf8Property(MainWindowId(), "_NET_WM_NAME"); }

// What the window shows with the view on (x, y) at the zoom, as worked out independently.
TPictureSetting SettingAt(int32_t x, int32_t y, int32_t zoom, bool crosshair) {
  TPictureSetting setting;
  setting.Source = SourceArea(x, y, 265, 212, zoom, ScreenWidth(), ScreenHeight());
  setting.Crosshair = crosshair;
  setting.ScreenWidth = ScreenWidth();
  setting.ScreenHeight = ScreenHeight();
  return setting;
}

TScreenRect Rect(const TArea& area) { return TScreenRect{area.X, area.Y, area.Width, area.Height}; }

// The readout and the picture are those of (x, y), after ticks that had every chance to follow
// the pointer elsewhere.
::testing::AssertionResult ShowsPoint(int32_t x, int32_t y, int32_t zoom, bool crosshair) {
  TForm1& form = MainWindow();
  const TPictureSetting setting = SettingAt(x, y, zoom, crosshair);
  WaitTicks(3);
  const std::string position = form.StatusBar1->Panels(1)->Text();
  if (position != PositionOf(x, y)) return ::testing::AssertionFailure() << "the position text says " << position;
  const TPoint probe = SourcePixelAt(setting, 132, 106);
  const std::string colour = form.StatusBar1->Panels(2)->Text();
  if (colour != ExpectedColourText(CoordinateColour(probe.X, probe.Y))) {
    return ::testing::AssertionFailure() << "the colour text says " << colour;
  }
  return PictureIsRight(ReadClient(), setting);
}

class HoldTest : public ::testing::Test {
 protected:
  void SetUp() override { RestoreStart(); }
  void TearDown() override { RestoreStart(); }
};

TEST_F(HoldTest, SpaceHoldsThePointWhileThePointerGoesAwayAndReleasesIt) {
  constexpr int32_t X = 700, Y = 500, AwayX = X - 300;
  TForm1& form = MainWindow();
  PlaceClearOf(Rect(SettingAt(X, Y, 3, true).Source));
  SetCrosshair(true);
  PointerTo(X, Y);
  EXPECT_EQ(Title(), "Vizor");
  PressKey(XK_space);
  EXPECT_TRUE(form.Held());
  Settle();
  EXPECT_EQ(Title(), "Vizor (held)");

  MovePointer(AwayX, Y);
  Settle();
  EXPECT_EQ(PositionOf(PointerPosition()), PositionOf(AwayX, Y));
  EXPECT_TRUE(ShowsPoint(X, Y, 2, true));
  // The buttons work as ever, and still on the held point.
  ClickOn(*form.SpeedButton1);
  EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), "1 : 3 ");
  EXPECT_TRUE(form.Held());
  EXPECT_TRUE(ShowsPoint(X, Y, 3, true));
  ClickOn(*form.SpeedButton3);
  MovePointer(AwayX, Y - 1);  // no tick follows it: the readout stays
  Settle();
  EXPECT_TRUE(ShowsPoint(X, Y, 2, true));

  // Released, the view is on the pointer at once: no tick forced here.
  PressKey(XK_space);
  EXPECT_FALSE(form.Held());
  EXPECT_TRUE(WaitUntil([&] { return form.StatusBar1->Panels(1)->Text() == PositionOf(AwayX, Y - 1); }))
      << "the position text says " << form.StatusBar1->Panels(1)->Text();
  Settle();
  EXPECT_EQ(Title(), "Vizor");
  PointerTo(AwayX, Y);

  // Escape releases too, and does nothing when nothing is held.
  PressKey(XK_space);
  MovePointer(X, Y);
  EXPECT_TRUE(ShowsPoint(AwayX, Y, 2, true));
  PressKey(XK_Escape);
  EXPECT_FALSE(form.Held());
  EXPECT_TRUE(WaitUntil([&] { return form.StatusBar1->Panels(1)->Text() == PositionOf(X, Y); }));
  PressKey(XK_Escape);
  EXPECT_FALSE(form.Held());
  Settle();
  EXPECT_EQ(Title(), "Vizor");
}

TEST_F(HoldTest, ArrowsMoveTheHeldPointAndNeverThePointer) {
  struct TKey {
    KeySym Sym;
    unsigned int Modifiers;
  };
  struct TRow {
    TPoint From;
    std::vector<TKey> Keys;
    TPoint To;
  };
  const int32_t right = ScreenWidth() - 1, bottom = ScreenHeight() - 1;
  const TRow rows[] = {
      {{500, 400}, {{XK_Left, 0}}, {499, 400}},
      {{500, 400}, {{XK_Right, 0}}, {501, 400}},
      {{500, 400}, {{XK_Up, 0}}, {500, 399}},
      {{500, 400}, {{XK_Down, 0}}, {500, 401}},
      {{500, 400}, {{XK_Left, ShiftMask}}, {490, 400}},
      {{500, 400}, {{XK_Down, ShiftMask}}, {500, 410}},
      {{500, 400}, {{XK_Right, 0}, {XK_Right, 0}, {XK_Up, ShiftMask}, {XK_Right, ShiftMask}}, {512, 390}},
      // The screen's edges stop it.
      {{0, 0}, {{XK_Left, 0}, {XK_Up, 0}}, {0, 0}},
      {{3, 5}, {{XK_Left, ShiftMask}, {XK_Up, ShiftMask}}, {0, 0}},
      {{right, bottom}, {{XK_Right, 0}, {XK_Down, 0}}, {right, bottom}},
      {{right - 3, bottom - 7}, {{XK_Right, ShiftMask}, {XK_Down, ShiftMask}}, {right, bottom}},
      {{right - 3, 5}, {{XK_Right, ShiftMask}, {XK_Left, 0}}, {right - 1, 5}},
      // With Ctrl held an arrow does nothing, held or not.
      {{500, 400}, {{XK_Left, ControlMask}}, {500, 400}},
  };
  TForm1& form = MainWindow();
  for (const TRow& row : rows) {
    SCOPED_TRACE("from " + PositionOf(row.From.X, row.From.Y) + ", " + std::to_string(row.Keys.size()) + " keys");
    PointerTo(row.From.X, row.From.Y);
    PressKey(XK_space);
    ASSERT_TRUE(form.Held());
    for (const TKey& key : row.Keys) PressKey(key.Sym, key.Modifiers);
    Settle();
    EXPECT_EQ(PositionOf(PointerPosition()), PositionOf(row.From.X, row.From.Y)) << "the pointer moved";
    EXPECT_TRUE(WaitUntil([&] {
      WaitTicks(1);
      return form.StatusBar1->Panels(1)->Text() == PositionOf(row.To.X, row.To.Y);
    })) << "the position text says " << form.StatusBar1->Panels(1)->Text();
    PressKey(XK_Escape);
  }
  // The picture went with the point.
  const TPoint to{512, 390};
  PlaceClearOf(Rect(SettingAt(to.X, to.Y, 2, false).Source));
  PointerTo(500, 400);
  PressKey(XK_space);
  for (const TKey& key : rows[6].Keys) PressKey(key.Sym, key.Modifiers);
  EXPECT_TRUE(ShowsPoint(to.X, to.Y, 2, false));
  EXPECT_EQ(PositionOf(PointerPosition()), PositionOf(500, 400));
}

// Drawing at the held point shows without a tick forced here: the held view pauses while
// nothing changes and wakes on drawing in its source area, as the view on the pointer does.
// The colour panel names what it shows, as its hint and to screen readers.
TEST_F(HoldTest, HeldViewStaysLiveAndNamesTheColour) {
  constexpr int32_t X = 600, Y = 450;
  TForm1& form = MainWindow();
  TXDisplay& x = TXDisplay::Instance();
  const TPictureSetting setting = SettingAt(X, Y, 2, false);
  PlaceClearOf(Rect(setting.Source));
  const TPoint probe = SourcePixelAt(setting, 132, 106);
  PointerTo(X, Y);
  PressKey(XK_space);
  // Over the colour panel, so its hint can show; the view stays where it is.
  PointAt(*form.StatusBar1);
  const POINT overPanel = form.StatusBar1->ClientToScreen(POINT{
      (form.StatusBar1->PanelRect(2).Left + form.StatusBar1->PanelRect(2).Right) / 2, 10});
  MovePointer(overPanel.x, overPanel.y);
  struct TCase {
    uint32_t Colour;  // 0x00BBGGRR
    const char* Name;
  };
  for (const TCase c : {TCase{0x0000FF, "red"}, TCase{0x2F6B55, "dark olive green"},
                        TCase{0x306B55, "near dark olive green"}}) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(WaitUntil([&] { return form.Timer1->Paused(); })) << "the held view never pauses";
    TTestWindow dot(x.Root(), probe.X, probe.Y, 1, 1, c.Colour);
    dot.Show();
    const std::string text = ExpectedColourText(c.Colour);
    ASSERT_TRUE(WaitUntil([&] { return form.StatusBar1->Panels(2)->Text() == text; }))
        << "the readout says " << form.StatusBar1->Panels(2)->Text();
    EXPECT_EQ(form.StatusBar1->Panels(1)->Text(), PositionOf(X, Y));
    EXPECT_EQ(form.StatusBar1->Panels(2)->AccessibleDescription(), c.Name);
    EXPECT_EQ(form.StatusBar1->Panels(2)->AccessibleName(), text) << "the text stays as it is";
    EXPECT_TRUE(WaitUntil([&] { return THintWindow::VisibleText() == c.Name; }))
        << "the hint says '" << THintWindow::VisibleText() << "'";
  }
  EXPECT_EQ(PositionOf(PointerPosition()), PositionOf(overPanel));
}

}  // namespace

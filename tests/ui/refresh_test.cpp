// The refresh cycle end to end: the screen shows the coordinate pattern, the pointer rests
// where a user would put it, and the picture, the crosshair and the readout are read back from
// the screen. The magnifier copies from the whole screen, its own window included, so the window
// is always put clear of the area it shows.
#include <gtest/gtest.h>

#include <optional>

#include "platform/x11/display.h"
#include "tests/support/xvfb.h"
#include "tests/ui/main_window.h"
#include "tests/ui/picture.h"

namespace {

int32_t ScreenWidth() { return TXvfbEnvironment::Server().Width(); }
int32_t ScreenHeight() { return TXvfbEnvironment::Server().Height(); }

TScreenRect Rect(const TArea& area) { return TScreenRect{area.X, area.Y, area.Width, area.Height}; }

std::string PositionOf(int32_t x, int32_t y) { return std::to_string(x) + ";" + std::to_string(y); }

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override { RestoreStart(); }
  void TearDown() override { RestoreStart(); }

  // Zoom by clicks, the window clear of what it is to show, the pointer there.
  static TPictureSetting Magnify(int32_t x, int32_t y, int32_t zoom, const TArea& source, bool crosshair = false) {
    PlaceClearOf(Rect(source));
    SetZoom(zoom);
    SetCrosshair(crosshair);
    PointerTo(x, y);
    TPictureSetting setting;
    setting.Source = source;
    setting.Crosshair = crosshair;
    setting.ScreenWidth = ScreenWidth();
    setting.ScreenHeight = ScreenHeight();
    return setting;
  }
};

TEST_F(RefreshTest, PictureIsTheScreenAroundThePointerEnlarged) {
  ASSERT_EQ(ScreenWidth(), 1024);
  ASSERT_EQ(ScreenHeight(), 768);
  struct TCase {
    int32_t X, Y, Zoom;
    std::optional<TArea> Source;  // worked out by hand for this screen; else SourceArea's
  };
  const TCase cases[] = {
      {500, 400, 1, TArea{368, 307, 265, 187}}, {500, 400, 2, TArea{434, 354, 132, 93}},
      {500, 400, 3, TArea{456, 369, 88, 62}},   {500, 400, 20, TArea{494, 396, 13, 9}},
      {0, 0, 2, TArea{0, 0, 132, 93}},          {1023, 767, 2, TArea{892, 675, 132, 93}},
      {958, 400, 2, TArea{892, 354, 132, 93}},  {959, 400, 2, TArea{892, 354, 132, 93}},
      {0, 0, 1, {}},    {1023, 767, 1, {}}, {0, 767, 3, {}}, {1023, 0, 3, {}},
      {0, 0, 20, {}},   {1023, 767, 20, {}}, {5, 760, 20, {}},
  };
  TForm1& form = MainWindow();
  for (const TCase& c : cases) {
    const TArea source = c.Source.value_or(SourceArea(c.X, c.Y, 265, 212, c.Zoom, ScreenWidth(), ScreenHeight()));
    SCOPED_TRACE("pointer " + PositionOf(c.X, c.Y) + " zoom " + std::to_string(c.Zoom));
    const TPictureSetting setting = Magnify(c.X, c.Y, c.Zoom, source);
    const TPixels client = ReadClient();
    EXPECT_TRUE(PictureIsRight(client, setting));
    // Exact spots: the corners of the picture show the corners of the source.
    EXPECT_EQ(client.At(0, 25), CoordinateColour(source.X, source.Y));
    EXPECT_EQ(client.At(264, 211), CoordinateColour(source.X + source.Width - 1, source.Y + source.Height - 1));

    // The readout: the position as read, the colour of the picture at the probe point.
    const TPoint probe = SourcePixelAt(setting, 132, 106);
    EXPECT_EQ(client.At(132, 106), CoordinateColour(probe.X, probe.Y));
    EXPECT_EQ(form.StatusBar1->Panels(1)->Text(), PositionOf(c.X, c.Y));
    EXPECT_EQ(form.StatusBar1->Panels(2)->Text(), ExpectedColourText(client.At(132, 106)));
  }
}

TEST_F(RefreshTest, CrosshairMarksTheProbePointWhileItsButtonIsDown) {
  TForm1& form = MainWindow();
  const TArea source{434, 354, 132, 93};
  TPictureSetting setting = Magnify(500, 400, 2, source, true);
  EXPECT_TRUE(form.SpeedButton7->Down());
  TPixels client = ReadClient();
  EXPECT_TRUE(PictureIsRight(client, setting));
  // The strokes' first and last pixels, and the end points they leave out.
  for (const TPoint blue : {TPoint{127, 106}, TPoint{137, 106}, TPoint{132, 101}, TPoint{132, 111}})
    EXPECT_EQ(client.At(blue.X, blue.Y), PureBlue) << blue.X << ", " << blue.Y;
  for (const TPoint left : {TPoint{138, 106}, TPoint{132, 112}, TPoint{126, 106}, TPoint{132, 100}})
    EXPECT_NE(client.At(left.X, left.Y), PureBlue) << left.X << ", " << left.Y;
  // The readout probes the copy before the crosshair is drawn over it.
  setting.Crosshair = false;
  const uint32_t underneath = ExpectedPictureColour(setting, 132, 106);
  EXPECT_EQ(form.StatusBar1->Panels(2)->Text(), ExpectedColourText(underneath));
  EXPECT_NE(form.StatusBar1->Panels(2)->Text(), ExpectedColourText(PureBlue));

  // Off again: the next copy leaves no trace of it.
  PlaceClearOf(Rect(source));
  SetCrosshair(false);
  EXPECT_FALSE(form.SpeedButton7->Down());
  PointerTo(500, 400);
  EXPECT_TRUE(PictureIsRight(ReadClient(), setting));
}

// A picture under 25 rows puts the probe point into the tool panel's band, outside the drawable
// part: the readout shows the colour of no pixel, white. The bars never get picture pixels.
TEST_F(RefreshTest, TooSmallWindowReadsWhiteAndKeepsTheBarsClean) {
  TForm1& form = MainWindow();
  SetZoom(1);
  struct TCase {
    int32_t Height;  // client height; the picture has Height - 44 rows
    TRect Clip;
  };
  for (const TCase c : {TCase{68, TRect{0, 25, 265, 49}}, TCase{50, TRect{0, 25, 265, 31}},
                        TCase{44, TRect{0, 0, 0, 0}}}) {
    SCOPED_TRACE("client height " + std::to_string(c.Height));
    ResizeClientTo(form.Handle(), 265, c.Height);
    ASSERT_TRUE(WaitUntil([&] { return form.Canvas()->ClipRect() == c.Clip; }));
    const TScreenRect around{700 - 140, 500 - 40, 280, 80};  // what any of these pictures shows
    PlaceClearOf(around);
    PointerTo(700, 500);
    EXPECT_EQ(form.StatusBar1->Panels(1)->Text(), "700;500");
    EXPECT_EQ(form.StatusBar1->Panels(2)->Text(), "r:255 g:255 b:255 - #ffffff");

    const TPixels client = ReadClient();
    if (!c.Clip.IsEmpty()) {
      TPictureSetting setting;
      setting.Source = SourceArea(700, 500, c.Clip.Right, c.Clip.Bottom, 1, ScreenWidth(), ScreenHeight());
      setting.ClipRight = c.Clip.Right;
      setting.ClipBottom = c.Clip.Bottom;
      setting.ScreenWidth = ScreenWidth();
      setting.ScreenHeight = ScreenHeight();
      EXPECT_TRUE(PictureIsRight(client, setting));
    }
    int32_t pictureInBars = 0;
    for (int32_t y = 0; y < c.Height; ++y) {
      if (y >= 25 && y < c.Height - 19) continue;
      for (int32_t x = 0; x < 265; ++x) {
        const TDecoded from = DecodeCoordinate(client.At(x, y));
        if (around.Intersects(TScreenRect{from.X, from.Y, 1, 1})) ++pictureInBars;
      }
    }
    EXPECT_EQ(pictureInBars, 0);
  }
}

// A source area over the window itself: the copy shows the window as the screen shows it, here
// its tool panel (at zoom 1, pixel for pixel), which nothing keeps out of the capture.
TEST_F(RefreshTest, PictureShowsTheWindowItselfWhenItIsInTheSource) {
  TForm1& form = MainWindow();
  MoveFrameTo(form.Handle(), 300, 300);
  SetZoom(1);
  const POINT onPanel = form.Panel1->ClientToScreen(POINT{132, 12});  // between the buttons
  PointerTo(onPanel.x, onPanel.y);
  WaitTicks(2);
  // The source starts 93 rows above the pointer's row 12: the panel's rows 0 to 24 are picture
  // rows 106 to 130.
  const TPixels panel = ReadPixels(form.Handle(), 0, 0, 265, 25);
  const TPixels picture = ReadPixels(form.Handle(), 0, 106, 265, 25);
  EXPECT_TRUE(picture.Data == panel.Data);
}

// While the readout texts stay the same, the status bar is not drawn again.
TEST_F(RefreshTest, SteadyReadoutRedrawsNothing) {
  TForm1& form = MainWindow();
  PlaceClearOf(TScreenRect{434, 354, 132, 93});
  PointerTo(500, 400);
  WaitTicks(2);
  const uint64_t paints = form.StatusBar1->PanelPaintCount();
  WaitTicks(10);
  EXPECT_EQ(form.StatusBar1->PanelPaintCount(), paints);
  PointerTo(501, 400);
  EXPECT_GT(form.StatusBar1->PanelPaintCount(), paints) << "a new position is drawn";
}

// Minimised, the window has no drawable part: ticks go on, the readout follows the pointer and
// reads white.
TEST_F(RefreshTest, MinimisedWindowGoesOnReading) {
  TForm1& form = MainWindow();
  Display* display = TXDisplay::Instance().Dpy();
  XIconifyWindow(display, form.Handle(), TXDisplay::Instance().ScreenNumber());
  ASSERT_TRUE(WaitUntil([&] { return !Viewable(form.Handle()) && form.Canvas()->ClipRect().IsEmpty(); }));
  PointerTo(321, 123);
  EXPECT_EQ(form.StatusBar1->Panels(2)->Text(), "r:255 g:255 b:255 - #ffffff");

  // Back through the window manager.
  Activate(form.Handle());
  ASSERT_TRUE(WaitUntil([&] { return form.Canvas()->ClipRect() == TRect{0, 25, 265, 212}; }));
  PlaceClearOf(TScreenRect{434, 354, 132, 93});
  PointerTo(500, 400);
  TPictureSetting setting;
  setting.Source = TArea{434, 354, 132, 93};
  setting.ScreenWidth = ScreenWidth();
  setting.ScreenHeight = ScreenHeight();
  EXPECT_TRUE(PictureIsRight(ReadClient(), setting));
}

}  // namespace

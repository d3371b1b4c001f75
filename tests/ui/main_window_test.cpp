// The main window as the window manager and the user see it: its properties, its layout at
// start and after resizing through the window manager, staying on top, and the buttons' hints.
#include <gtest/gtest.h>  // before Xlib, whose macros it would trip over
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/forms/hint_window.h"
#include "platform/x11/display.h"
#include "tests/ui/main_window.h"

namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TScreenRect ChildGeometry(Window window) {
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(TXDisplay::Instance().Dpy(), window, &root, &x, &y, &width, &height, &border, &depth);
  return TScreenRect{x, y, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

bool SameRect(const TScreenRect& a, const TScreenRect& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { RestoreStart(); }
  void TearDown() override { RestoreStart(); }
};

TEST_F(MainWindowTest, ComesUpAsTheLayoutSays) {
  TForm1& form = MainWindow();
  const Window window = form.Handle();
  EXPECT_EQ(WmName(window), "Vizor");
  EXPECT_EQ(Utf8Property(window, "_NET_WM_NAME"), "Vizor");
  // The state as the window manager keeps it once the window is managed.
  EXPECT_TRUE(Contains(AtomProperty(window, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(TXDisplay::Instance().Dpy(), window, &hints, &supplied));
  EXPECT_EQ(hints.flags & (PPosition | USPosition), 0) << "the window manager places the window";

  const std::vector<unsigned long> icon = CardinalProperty(window, "_NET_WM_ICON");
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  auto alpha = [&icon](int x, int y) { return (icon[2 + static_cast<size_t>(y) * 32 + x] >> 24) & 0xFF; };
  EXPECT_EQ(alpha(0, 0), 0u) << "the corners are transparent";
  EXPECT_EQ(alpha(31, 0), 0u);
  EXPECT_EQ(alpha(0, 31), 0u);
  const auto opaque = std::count_if(icon.begin() + 2, icon.end(), [](unsigned long p) { return (p >> 24) == 0xFF; });
  EXPECT_GT(opaque, 250) << "a lens and a handle";

  const TScreenRect client = ClientGeometry(window);
  EXPECT_EQ(client.Width, 265);
  EXPECT_EQ(client.Height, 231);
  EXPECT_TRUE(SameRect(ChildGeometry(form.Panel1->Handle()), TScreenRect{0, 0, 265, 25}));
  EXPECT_TRUE(SameRect(ChildGeometry(form.StatusBar1->Handle()), TScreenRect{0, 212, 265, 19}));
  EXPECT_EQ(form.Canvas()->ClipRect(), (TRect{0, 25, 265, 212}));

  const TSeenAtStart& start = SeenAtStart();
  EXPECT_EQ(start.Panel0, "1 : 2");
  EXPECT_EQ(start.Panel1, "0;0");
  EXPECT_EQ(start.Panel2, "0 0 0");
  EXPECT_EQ(start.Panel0AfterTicks, "1 : 2") << "the form's text stays until the first zoom click";
  EXPECT_EQ(start.CrosshairLeftWhenShown, 238) << "placed before the window is first seen";
  EXPECT_EQ(start.CrosshairLeftAsLoaded, start.CrosshairLeftWhenShown) << "the layout stores where it shows";
  EXPECT_TRUE(start.ZoomInEnabled);
  EXPECT_TRUE(start.ZoomOutEnabled);
  EXPECT_FALSE(start.CrosshairDown);
}

TEST_F(MainWindowTest, StaysAboveAnActiveNormalWindow) {
  const Window vizor = MainWindowId();
  MoveFrameTo(vizor, 0, 0);
  PointerTo(900, 700);  // the picture shows the pattern there, nothing of the other window
  constexpr uint32_t Magenta = 0x00FF00FF;
  TTestWindow other(TXDisplay::Instance().Root(), 0, 0, 320, 300, Magenta, false);
  other.Show();
  MoveFrameTo(other.Id(), 0, 0);  // right over Vizor
  Activate(other.Id());
  ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == other.Id(); }));
  const std::vector<Window> stacking = ClientList(true);
  const auto vizorAt = std::find(stacking.begin(), stacking.end(), vizor);
  const auto otherAt = std::find(stacking.begin(), stacking.end(), other.Id());
  ASSERT_NE(vizorAt, stacking.end());
  ASSERT_NE(otherAt, stacking.end());
  EXPECT_GT(vizorAt - stacking.begin(), otherAt - stacking.begin()) << "Vizor is stacked above the active window";
  const TScreenRect client = ClientGeometry(vizor);
  const TPixels onScreen = ReadPixels(TXDisplay::Instance().Root(), client.X, client.Y, client.Width, client.Height);
  EXPECT_EQ(std::count(onScreen.Data.begin(), onScreen.Data.end(), Magenta), 0) << "nothing of the other window shows over Vizor";
}

// Resized through the window manager: the bars follow the client area, the crosshair button
// the right end of the tool panel, and it takes clicks where it is drawn now.
TEST_F(MainWindowTest, ResizingKeepsTheCrosshairButtonAtTheRightEnd) {
  TForm1& form = MainWindow();
  struct TCase {
    int32_t Width, Height;
  };
  for (const TCase c : {TCase{400, 300}, TCase{300, 231}, TCase{90, 120}, TCase{265, 231}}) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    ResizeClientTo(form.Handle(), c.Width, c.Height);
    ASSERT_TRUE(WaitUntil([&] { return form.Canvas()->ClipRect() == TRect{0, 25, c.Width, c.Height - 19}; }))
        << "clip box " << form.Canvas()->ClipRect().Right << ", " << form.Canvas()->ClipRect().Bottom;
    EXPECT_EQ(form.Panel1->Width(), c.Width);
    EXPECT_EQ(form.SpeedButton7->Left(), c.Width - 27);
    EXPECT_EQ(form.SpeedButton7->Top(), 2);
    EXPECT_EQ(form.SpeedButton7->Width(), 25);
    EXPECT_EQ(form.SpeedButton1->Left(), 2);
    EXPECT_EQ(form.SpeedButton2->Left(), 26);
    EXPECT_EQ(form.SpeedButton3->Left(), 50);
    EXPECT_TRUE(SameRect(ChildGeometry(form.Panel1->Handle()), TScreenRect{0, 0, c.Width, 25}));
    EXPECT_TRUE(SameRect(ChildGeometry(form.StatusBar1->Handle()), TScreenRect{0, c.Height - 19, c.Width, 19}));

    ClickOn(*form.SpeedButton7);
    EXPECT_TRUE(form.SpeedButton7->Down()) << "the click at its new place reached it";
    ClickOn(*form.SpeedButton7);
    EXPECT_FALSE(form.SpeedButton7->Down());
  }
}

// Under 102 pixels the crosshair button lies over the zoom-out button, and takes the clicks
// where the two overlap.
TEST_F(MainWindowTest, CrosshairButtonTakesClicksWhereItOverlapsZoomOut) {
  TForm1& form = MainWindow();
  ResizeClientTo(form.Handle(), 90, 120);
  ASSERT_TRUE(WaitUntil([&] { return form.SpeedButton7->Left() == 63; }));
  const POINT overlap = form.Panel1->ClientToScreen(POINT{70, 12});
  MovePointer(overlap.x, overlap.y);
  Settle();
  const std::string zoomText = form.StatusBar1->Panels(0)->Text();
  PressButton();
  ReleaseButton();
  ASSERT_TRUE(WaitUntil([&] { return form.SpeedButton7->Down(); }));
  EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), zoomText) << "zoom out got no click";
}

// A click is a left press and a left release on the same button: a press released elsewhere
// and the right button do nothing.
TEST_F(MainWindowTest, OnlyALeftClickReleasedOnTheButtonClicks) {
  TForm1& form = MainWindow();
  const std::string zoomText = form.StatusBar1->Panels(0)->Text();
  PointAt(*form.SpeedButton1);
  PressButton(1);
  PointAt(*form.SpeedButton7);
  ReleaseButton(1);
  PointAt(*form.SpeedButton7);
  PressButton(3);
  ReleaseButton(3);
  PointAt(*form.SpeedButton3);
  PressButton(3);
  ReleaseButton(3);
  WaitTicks(2);
  EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), zoomText);
  EXPECT_FALSE(form.SpeedButton7->Down());
  // The left click that follows is a click.
  ClickOn(*form.SpeedButton1);
  EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), "1 : 3 ");
}

TEST_F(MainWindowTest, HintsShowAfterRestingOnAButtonAlsoWhenDisabled) {
  TForm1& form = MainWindow();
  ClickOn(*form.SpeedButton2);  // original size: zoom out is disabled now
  ASSERT_FALSE(form.SpeedButton3->Enabled());
  const POINT away = form.ClientToScreen(POINT{130, 100});
  struct TCase {
    const TControl* Button;
    const char* Hint;
  };
  for (const TCase c : {TCase{form.SpeedButton1, "zoom in"}, TCase{form.SpeedButton2, "original size"},
                        TCase{form.SpeedButton3, "zoom out"}, TCase{form.SpeedButton7, "crosshair"}}) {
    SCOPED_TRACE(c.Hint);
    MovePointer(away.x, away.y);  // off the buttons, so the next one starts a new rest
    ASSERT_TRUE(WaitUntil([] { return THintWindow::VisibleText().empty(); }));
    PointAt(*c.Button);
    ASSERT_TRUE(WaitUntil([] { return !THintWindow::VisibleText().empty(); })) << "no hint came up";
    EXPECT_EQ(THintWindow::VisibleText(), c.Hint);
    const std::vector<Window> tips = VisibleToolTips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_TRUE(ShowsText(tips[0], c.Hint, clInfoText, clInfoBk)) << "the tool-tip on the screen says it";
  }
  // The panel between the buttons and the picture have no hint.
  for (const POINT rest : {form.Panel1->ClientToScreen(POINT{150, 12}), away}) {
    MovePointer(rest.x, rest.y);
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(THintWindow::HintPause + 300));
    Settle();
    EXPECT_EQ(THintWindow::VisibleText(), "");
    EXPECT_TRUE(VisibleToolTips().empty());
  }
}

}  // namespace

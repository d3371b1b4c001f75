// Lines, the pixel read, the clip box and X errors on a form-shaped window, read back from
// the server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi.h"
#include "platform/x11/display.h"
#include "tests/support/x_helpers.h"
#include "tests/x11/form_window.h"

namespace {

Display* Dpy() { return TXDisplay::Instance().Dpy(); }

// What the window shows before anything is drawn: the face colour, the children's colours.
uint32_t Untouched(const TFormWindow& window, int32_t y) {
  if (y < TFormWindow::PanelHeight) return TFormWindow::PanelColour;
  if (y >= window.Height() - TFormWindow::StatusHeight) return TFormWindow::StatusColour;
  return TFormWindow::FaceColour;
}

struct TLineCase {
  const char* Name;
  POINT From;
  POINT To;
  COLORREF Colour;
  std::vector<std::pair<int32_t, int32_t>> Drawn;  // every pixel the line must set, no other
};

std::vector<std::pair<int32_t, int32_t>> Row(int32_t y, int32_t fromX, int32_t toX) {
  std::vector<std::pair<int32_t, int32_t>> pixels;
  for (int32_t x = fromX; x <= toX; ++x) pixels.emplace_back(x, y);
  return pixels;
}

std::vector<std::pair<int32_t, int32_t>> Column(int32_t x, int32_t fromY, int32_t toY) {
  std::vector<std::pair<int32_t, int32_t>> pixels;
  for (int32_t y = fromY; y <= toY; ++y) pixels.emplace_back(x, y);
  return pixels;
}

TEST(Lines, EndPointLeftOutColourExactChildrenSpared) {
  const TLineCase cases[] = {
      // The crosshair of the default window: its two strokes, in the directions it draws them.
      {"crosshair, left to right", {127, 106}, {138, 106}, clBlue, Row(106, 127, 137)},
      {"crosshair, top to bottom", {132, 101}, {132, 112}, clBlue, Column(132, 101, 111)},
      {"right to left", {60, 50}, {40, 50}, clRed, Row(50, 41, 60)},
      {"bottom to top", {20, 150}, {20, 140}, 0x00123456, Column(20, 141, 150)},
      {"one pixel", {200, 60}, {201, 60}, 0x00010203, Row(60, 200, 200)},
      {"no length", {210, 70}, {210, 70}, clWhite, {}},
      // Through the tool panel and into the status bar: only the picture rows between them.
      {"across the children", {250, 0}, {250, 231}, 0x00FEFDFC, Column(250, 25, 211)},
  };
  TFormWindow window(40, 40, 265, 231);
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    window.Clear();
    SetDCPenColor(window.Dc(), c.Colour);
    ASSERT_TRUE(MoveToEx(window.Dc(), c.From.x, c.From.y, nullptr));
    ASSERT_TRUE(LineTo(window.Dc(), c.To.x, c.To.y));
    const TPixels pixels = window.Read();
    const std::set<std::pair<int32_t, int32_t>> drawn(c.Drawn.begin(), c.Drawn.end());
    int32_t wrong = 0;
    std::string first;
    for (int32_t y = 0; y < window.Height(); ++y) {
      for (int32_t x = 0; x < window.Width(); ++x) {
        const uint32_t want = drawn.count({x, y}) != 0 ? c.Colour : Untouched(window, y);
        if (pixels.At(x, y) == want) continue;
        if (wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
  }
}

TEST(Lines, PenColourAndPositionAreRemembered) {
  TFormWindow window(40, 40, 265, 231);
  EXPECT_EQ(SetDCPenColor(window.Dc(), clBlue), clBlack);  // a new context draws black
  EXPECT_EQ(SetDCPenColor(window.Dc(), clRed), clBlue);
  EXPECT_EQ(SetDCPenColor(window.Dc(), clRed), clRed);
  POINT previous{-1, -1};
  MoveToEx(window.Dc(), 10, 30, nullptr);
  LineTo(window.Dc(), 20, 30);
  MoveToEx(window.Dc(), 5, 40, &previous);
  EXPECT_EQ(previous.x, 20);  // LineTo moves the pen to its end
  EXPECT_EQ(previous.y, 30);
}

// The window shows the coordinate pattern with a few plain colours at the start of row 30.
const uint32_t PlainColours[] = {0x00000000, 0x00FFFFFF, 0x000000FF, 0x0000FF00, 0x00FF0000,
                                 0x00808080, 0x00010203, 0x00FEFDFC, 0x007F8081};
uint32_t ProbePattern(int32_t x, int32_t y) {
  constexpr int32_t count = sizeof PlainColours / sizeof PlainColours[0];
  if (y == 30 && x < count) return PlainColours[x];
  return CoordinateColour(x, y);
}

TEST(GetPixel, ExactInsideInvalidOutside) {
  TFormWindow window(300, 200, 265, 231);
  SetBackgroundPattern(window.Id(), window.Width(), window.Height(), ProbePattern);
  const unsigned long errorsBefore = IgnoredXErrorCount();

  const POINT inside[] = {{0, 25}, {264, 25}, {0, 211}, {264, 211}, {132, 106}, {0, 30}, {1, 30},
                          {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 30}, {7, 30}, {8, 30}};
  for (const POINT& p : inside) {
    EXPECT_EQ(GetPixel(window.Dc(), p.x, p.y), ProbePattern(p.x, p.y)) << p.x << "," << p.y;
  }
  // The tool panel's and the status bar's rows, and beyond the client area.
  const POINT outside[] = {{132, 24}, {0, 0}, {132, 212}, {264, 230}, {-1, 100}, {265, 100},
                           {100, -1}, {100, 231}, {-100000, 100000}};
  for (const POINT& p : outside) {
    EXPECT_EQ(GetPixel(window.Dc(), p.x, p.y), CLR_INVALID) << p.x << "," << p.y;
  }
  window.Hide();
  EXPECT_EQ(GetPixel(window.Dc(), 132, 106), CLR_INVALID) << "unmapped";
  window.Show();
  EXPECT_EQ(GetPixel(window.Dc(), 132, 106), ProbePattern(132, 106)) << "mapped again";
  EXPECT_EQ(IgnoredXErrorCount(), errorsBefore);
}

TEST(GetPixel, OffTheScreenIsInvalidAndNoErrorEscapes) {
  const int32_t screenWidth = TXDisplay::Instance().ScreenWidth();
  TFormWindow window(screenWidth - 100, 100, 265, 231);  // columns 100.. lie beyond the edge
  SetBackgroundPattern(window.Id(), window.Width(), window.Height(), ProbePattern);
  const unsigned long errorsBefore = IgnoredXErrorCount();
  EXPECT_EQ(GetPixel(window.Dc(), 50, 100), ProbePattern(50, 100));
  EXPECT_EQ(GetPixel(window.Dc(), 150, 100), CLR_INVALID);
  EXPECT_EQ(IgnoredXErrorCount(), errorsBefore) << "the failed read is the pixel read's own error";
}

struct TClipCase {
  int32_t Width;
  int32_t Height;
  TRect Box;
  int Result;
};

TEST(GetClipBox, ClientAreaLessChildren) {
  const TClipCase cases[] = {
      {265, 231, {0, 25, 265, 212}, SIMPLEREGION},  // the form's default size
      {400, 300, {0, 25, 400, 281}, SIMPLEREGION},
      {1, 231, {0, 25, 1, 212}, SIMPLEREGION},
      {265, 45, {0, 25, 265, 26}, SIMPLEREGION},  // one picture row left
      {265, 44, {}, NULLREGION},                  // panel and status bar meet
      {265, 30, {}, NULLREGION},                  // they overlap
      {265, 10, {}, NULLREGION},                  // the panel alone covers it
  };
  for (const TClipCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    TFormWindow window(10, 10, c.Width, c.Height);
    TRect box{-1, -1, -1, -1};
    EXPECT_EQ(GetClipBox(window.Dc(), &box), c.Result);
    EXPECT_EQ(box, c.Box);
  }
}

TEST(GetClipBox, FollowsMapStateAndSize) {
  TFormWindow window(10, 10, 265, 231, false);
  TRect box{-1, -1, -1, -1};
  EXPECT_EQ(GetClipBox(window.Dc(), &box), NULLREGION) << "never mapped";
  EXPECT_EQ(box, TRect{});
  window.Show();
  EXPECT_EQ(GetClipBox(window.Dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box, (TRect{0, 25, 265, 212}));
  window.Hide();
  EXPECT_EQ(GetClipBox(window.Dc(), &box), NULLREGION) << "unmapped";
  EXPECT_EQ(box, TRect{});
  window.Show();
  window.Resize(300, 100);
  EXPECT_EQ(GetClipBox(window.Dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box, (TRect{0, 25, 300, 81}));
  window.Resize(300, 40);
  EXPECT_EQ(GetClipBox(window.Dc(), &box), NULLREGION) << "shrunk below panel and status bar";
  EXPECT_EQ(box, TRect{});
}

// A window that takes input only shows nothing, so it hides nothing from drawing.
TEST(GetClipBox, InputOnlyChildrenClipNothing) {
  TFormWindow window(10, 10, 265, 231, false);
  XSetWindowAttributes attributes{};
  const Window inputOnly = XCreateWindow(Dpy(), window.Id(), 0, 100, 265, 131, 0, 0, InputOnly,
                                         CopyFromParent, 0, &attributes);
  XMapWindow(Dpy(), inputOnly);
  window.Show();
  TRect box;
  EXPECT_EQ(GetClipBox(window.Dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box, (TRect{0, 25, 265, 212}));
  XDestroyWindow(Dpy(), inputOnly);
}

// The screen's context covers the screen.
TEST(GetClipBox, ScreenContext) {
  HDC screen = GetDC(nullptr);
  TRect box;
  EXPECT_EQ(GetClipBox(screen, &box), SIMPLEREGION);
  EXPECT_EQ(box, (TRect{0, 0, TXDisplay::Instance().ScreenWidth(), TXDisplay::Instance().ScreenHeight()}));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

// A window destroyed behind the context's back: every call fails quietly, the process lives.
TEST(XErrors, CallsOnADestroyedWindowFailQuietly) {
  HDC screen = GetDC(nullptr);
  TFormWindow window(10, 10, 265, 231);
  XDestroyWindow(Dpy(), window.Id());  // the context has not seen it go
  XSync(Dpy(), False);
  const unsigned long errorsBefore = IgnoredXErrorCount();
  EXPECT_EQ(GetPixel(window.Dc(), 132, 106), CLR_INVALID);
  EXPECT_EQ(IgnoredXErrorCount(), errorsBefore) << "the pixel read traps its own error";

  StretchBlt(window.Dc(), 0, 25, 265, 187, screen, 0, 0, 132, 93, SRCCOPY);
  SetDCPenColor(window.Dc(), clBlue);
  MoveToEx(window.Dc(), 127, 106, nullptr);
  LineTo(window.Dc(), 138, 106);
  XSync(Dpy(), False);
  EXPECT_GE(IgnoredXErrorCount(), errorsBefore + 2) << "copy and line errors are counted";

  Settle();  // the destruction's events reach the context now
  TRect box{-1, -1, -1, -1};
  EXPECT_EQ(GetClipBox(window.Dc(), &box), NULLREGION);
  EXPECT_EQ(GetPixel(window.Dc(), 132, 106), CLR_INVALID);
  ReleaseDC(nullptr, screen);
}

TEST(XErrors, TrapsRecordTheirOwnErrors) {
  Display* display = Dpy();
  const Window bogus = 0x3FFFFFF0;  // no client has this id
  auto badRequest = [&] { XMapWindow(display, bogus); };
  auto goodRequest = [&] { XNoOp(display); };
  {
    TXErrorTrap trap;
    goodRequest();
    EXPECT_FALSE(trap.Failed());
  }
  {
    TXErrorTrap trap;
    badRequest();
    EXPECT_TRUE(trap.Failed());
    EXPECT_EQ(trap.ErrorCode(), BadWindow);
  }
  {
    // The outer trap's error, still on its way when the inner trap starts, stays the outer's.
    const unsigned long ignoredBefore = IgnoredXErrorCount();
    TXErrorTrap outer;
    badRequest();
    {
      TXErrorTrap inner;
      goodRequest();
      EXPECT_FALSE(inner.Failed());
    }
    EXPECT_TRUE(outer.Failed());
    EXPECT_EQ(IgnoredXErrorCount(), ignoredBefore);
  }
  {
    // And an inner trap's error is not the outer's.
    TXErrorTrap outer;
    {
      TXErrorTrap inner;
      badRequest();
      EXPECT_TRUE(inner.Failed());
    }
    EXPECT_FALSE(outer.Failed());
  }
  const unsigned long ignoredBefore = IgnoredXErrorCount();
  badRequest();
  XSync(display, False);
  EXPECT_EQ(IgnoredXErrorCount(), ignoredBefore + 1) << "outside any trap: counted, not fatal";
}

TEST(GetCursorPos, FollowsThePointer) {
  const int32_t w = TXDisplay::Instance().ScreenWidth(), h = TXDisplay::Instance().ScreenHeight();
  const POINT points[] = {{0, 0}, {w - 1, h - 1}, {1234, 567}, {w - 1, 0}};
  for (const POINT& p : points) {
    MovePointer(p.x, p.y);
    POINT got{-1, -1};
    EXPECT_TRUE(GetCursorPos(&got));
    EXPECT_EQ(got.x, p.x);
    EXPECT_EQ(got.y, p.y);
  }
}

}  // namespace

// The shared monitors as one screen, without a compositor: the bounding box, the pointer's
// place, and areas composed from the pictures, checked pixel by pixel against a direct
// computation of what each screen pixel must show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screencast/mosaic.h"

namespace {

TEST(Mosaic, BoundingBoxHoldsEveryMonitor) {
  const std::vector<TRect> sideBySide{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  EXPECT_EQ(BoundingBox(sideBySide), (TRect{0, 0, 3200, 1080}));
  // A monitor left of and above the primary one: the box starts there.
  const std::vector<TRect> around{{0, 0, 1280, 1024}, {-1024, -300, 0, 468}};
  EXPECT_EQ(BoundingBox(around), (TRect{-1024, -300, 1280, 1024}));
  EXPECT_TRUE(BoundingBox({}).IsEmpty());
}

TEST(Mosaic, StreamPositionsLandOnTheirMonitor) {
  struct TCase {
    const char* Name;
    TRect Bounds;
    int32_t StreamWidth, StreamHeight, X, Y;
    POINT Expected;
  };
  const TCase cases[] = {
      {"first monitor", {0, 0, 1280, 1024}, 1280, 1024, 640, 512, {640, 512}},
      {"second monitor adds its place", {1280, 0, 3200, 1080}, 1920, 1080, 0, 1079, {1280, 1079}},
      {"scaled by 2: stream pixels halve", {1280, 0, 2240, 540}, 1920, 1080, 1919, 1079, {2239, 539}},
      {"size not known yet: taken as is", {100, 50, 200, 150}, 0, 0, 7, 9, {107, 59}},
      {"left of the primary", {-1024, -300, 0, 468}, 1024, 768, 10, 20, {-1014, -280}},
  };
  for (const TCase& c : cases) {
    const POINT p = StreamToScreen(c.Bounds, c.StreamWidth, c.StreamHeight, c.X, c.Y);
    EXPECT_EQ(p.x, c.Expected.x) << c.Name;
    EXPECT_EQ(p.y, c.Expected.y) << c.Name;
  }
}

TEST(Mosaic, MonitorsLaidOutFromTheBoxsCorner) {
  struct TCase {
    const char* Name;
    std::vector<TMonitorPlace> Places;
    TRect Desktop;
    std::vector<TRect> Monitors;
  };
  const TCase cases[] = {
      {"side by side", {{{0, 0, 1920, 1080}}, {{1920, 0, 3200, 1024}}}, {0, 0, 3200, 1080}, {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}},
      {"one left of and above the other: moved to (0, 0)",
       {{{0, 0, 1280, 1024}}, {{-1024, -300, 0, 468}}},
       {-1024, -300, 1280, 1024},
       {{1024, 300, 2304, 1324}, {0, 0, 1024, 768}}},
      {"only the second of two shared", {{{1920, 0, 3200, 1024}}}, {1920, 0, 3200, 1024}, {{0, 0, 1280, 1024}}},
      {"no places given: left to right",
       {{{0, 0, 800, 600}, false}, {{0, 0, 1024, 768}, false}},
       {0, 0, 1824, 768},
       {{0, 0, 800, 600}, {800, 0, 1824, 768}}},
      {"no size given: the pictures'", {{{0, 0, 0, 0}, true, 1280, 1024}}, {0, 0, 1280, 1024}, {{0, 0, 1280, 1024}}},
      {"neither size nor picture yet: no room", {{{0, 0, 0, 0}, false}, {{0, 0, 640, 480}, false}}, {0, 0, 640, 480}, {{}, {0, 0, 640, 480}}},
  };
  for (const TCase& c : cases) {
    const TScreenLayout layout = LayOutMonitors(c.Places);
    EXPECT_EQ(layout.Desktop, c.Desktop) << c.Name;
    EXPECT_EQ(layout.Monitors, c.Monitors) << c.Name;
  }
}

TEST(Mosaic, ThePointerIsWhereItWasLastSeen) {
  const TRect left{0, 0, 1280, 1024}, right{1280, 0, 3200, 1080};
  struct TCase {
    const char* Name;
    std::vector<TPointerSighting> Sightings;
    bool Known;
    POINT Expected;
  };
  const TCase cases[] = {
      {"on the left monitor", {{left, 1280, 1024, true, 10, 20, 5}, {right, 1920, 1080, false, 0, 0, 4}}, true, {10, 20}},
      // The left monitor repaints after the pointer moved right: still hidden there.
      {"moved to the right one", {{left, 1280, 1024, false, 0, 0, 9}, {right, 1920, 1080, true, 7, 8, 6}}, true, {1287, 8}},
      {"seen on both: the later", {{left, 1280, 1024, true, 100, 100, 3}, {right, 1920, 1080, true, 5, 5, 4}}, true, {1285, 5}},
      {"hidden everywhere", {{left, 1280, 1024, false, 0, 0, 3}, {right, 1920, 1080, false, 0, 0, 4}}, false, {}},
      {"no streams", {}, false, {}},
  };
  for (const TCase& c : cases) {
    POINT p{-1, -1};
    EXPECT_EQ(PointerOnScreen(c.Sightings, p), c.Known) << c.Name;
    if (!c.Known) continue;
    EXPECT_EQ(p.x, c.Expected.x) << c.Name;
    EXPECT_EQ(p.y, c.Expected.y) << c.Name;
  }
}

// A picture whose every pixel says which monitor and which of its pixels it is.
struct TTestFrame {
  int32_t Width, Height, Stride;  // stride in pixels
  uint8_t Tag;
  bool RedFirst = false;
  std::vector<uint32_t> Pixels;
  TTestFrame(int32_t width, int32_t height, int32_t stride, uint8_t tag, bool redFirst = false)
      : Width(width), Height(height), Stride(stride), Tag(tag), RedFirst(redFirst), Pixels(size_t(stride) * height, 0xEEEEEEEE) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Pixels[size_t(y) * stride + x] = Value(x, y);
  }
  // In the frame's own layout: RGBx frames hold red in the lowest byte.
  uint32_t Value(int32_t x, int32_t y) const {
    const uint32_t bgrx = uint32_t(Tag) << 24 | uint32_t(x & 0xFFF) << 12 | uint32_t(y & 0xFFF);
    return RedFirst ? Swap(bgrx) : bgrx;
  }
  static uint32_t Swap(uint32_t p) { return (p & 0xFF00FF00u) | (p & 0xFF) << 16 | ((p >> 16) & 0xFF); }
  TFrameView View() const {
    return TFrameView{reinterpret_cast<const uint8_t*>(Pixels.data()), Width, Height, Stride * 4, RedFirst};
  }
};

struct TComposeCase {
  const char* Name;
  TRect Area;
};

class TComposeTest : public ::testing::Test {
 protected:
  // Monitor A at (0,0) 64x48; B right of it, lower, 40x30 showing a 80x60 picture (scale 2);
  // C below A, its picture red-first with rows padded; a gap between B and C is no monitor.
  TTestFrame FA{64, 48, 64, 1};
  TTestFrame FB{80, 60, 80, 2};
  TTestFrame FC{32, 20, 37, 3, true};
  std::vector<TPlacedFrame> FPlaced{
      {{0, 0, 64, 48}, FA.View()},
      {{64, 10, 104, 40}, FB.View()},
      {{0, 48, 32, 68}, FC.View()},
      {{120, 0, 150, 20}, TFrameView{}},  // shared, no picture yet
  };

  // What screen pixel (x, y) must show, BGRx.
  uint32_t Expected(int32_t x, int32_t y) const {
    if (x >= 0 && x < 64 && y >= 0 && y < 48) return FA.Value(x, y);
    if (x >= 64 && x < 104 && y >= 10 && y < 40) return FB.Value((x - 64) * 2, (y - 10) * 2);
    if (x >= 0 && x < 32 && y >= 48 && y < 68) return TTestFrame::Swap(FC.Value(x, y - 48));
    return 0;
  }
};

TEST_F(TComposeTest, EveryPixelComesFromItsMonitorOrIsBlack) {
  const TComposeCase cases[] = {
      {"inside one monitor", {10, 5, 40, 30}},
      {"across two monitors and the gap", {50, 30, 90, 60}},
      {"over the screen's edge", {-20, -10, 20, 15}},
      {"the scaled monitor alone", {64, 10, 104, 40}},
      {"red-first picture with padded rows", {0, 48, 32, 68}},
      {"a monitor without a picture", {110, 0, 160, 30}},
      {"everything", {-5, -5, 160, 75}},
      {"one pixel", {63, 47, 64, 48}},
  };
  for (const TComposeCase& c : cases) {
    const int32_t stride = c.Area.Width() + 3;  // the upload buffer's rows may be wider
    std::vector<uint32_t> out(size_t(stride) * c.Area.Height(), 0x12345678);
    ComposeArea(c.Area, FPlaced, out.data(), stride);
    int wrong = 0;
    std::string first;
    for (int32_t y = 0; y < c.Area.Height(); ++y) {
      for (int32_t x = 0; x < c.Area.Width(); ++x) {
        const uint32_t got = out[size_t(y) * stride + x];
        const uint32_t want = Expected(c.Area.Left + x, c.Area.Top + y);
        if (got != want && wrong++ == 0) {
          first = "at " + std::to_string(c.Area.Left + x) + "," + std::to_string(c.Area.Top + y);
        }
      }
      // Past the area's width the buffer is not written.
      for (int32_t x = c.Area.Width(); x < stride; ++x) wrong += out[size_t(y) * stride + x] != 0x12345678;
    }
    EXPECT_EQ(wrong, 0) << c.Name << ", first " << first;
  }
}

TEST_F(TComposeTest, AnEmptyAreaWritesNothing) {
  std::vector<uint32_t> out(4, 0x12345678);
  ComposeArea(TRect{10, 10, 10, 20}, FPlaced, out.data(), 2);
  EXPECT_EQ(out, std::vector<uint32_t>(4, 0x12345678));
}

// In the grid of the scaled monitor B, each of its picture's pixels shows once, in order, and
// A's pixels beside it as 2 x 2 blocks.
TEST_F(TComposeTest, TheScaledMonitorsGridShowsEachOfItsPixelsOnce) {
  const TPixelGrid grid = MonitorGrid(FPlaced[1].Bounds, 80, 60, 150, 68);
  EXPECT_EQ(grid.Width, 300);
  EXPECT_EQ(grid.Height, 136);
  const int32_t left = grid.X.ToGrid(64), top = grid.Y.ToGrid(10);
  EXPECT_EQ(left, 128);
  EXPECT_EQ(top, 20);
  const TRect area{left - 10, top + 3, left + 80, top + 60};  // all of B's width, A's last 5 columns
  std::vector<uint32_t> out(size_t(area.Width()) * area.Height(), 0x12345678);
  ComposeArea(area, FPlaced, out.data(), area.Width(), grid);
  int wrong = 0;
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    for (int32_t x = area.Left; x < area.Right; ++x) {
      const uint32_t got = out[size_t(y - area.Top) * area.Width() + (x - area.Left)];
      const uint32_t want = x >= left ? FB.Value(x - left, y - top) : y < 96 ? FA.Value(x / 2, y / 2) : 0;
      wrong += got != want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A monitor at 1.5 (a 30 x 30 picture on 20 x 20 units) beside one at 1: in the first one's grid
// its pixels show one for one, and every pixel of the neighbour's row shows, in order.
TEST(MosaicGrid, AtOneAndAHalfNoPixelIsSkipped) {
  TTestFrame scaled{30, 30, 30, 1};
  TTestFrame plain{20, 20, 20, 2};
  const std::vector<TPlacedFrame> placed{{{0, 0, 20, 20}, scaled.View()}, {{20, 0, 40, 20}, plain.View()}};
  const TPixelGrid grid = MonitorGrid(placed[0].Bounds, 30, 30, 40, 20);
  ASSERT_EQ(grid.Width, 60);
  ASSERT_EQ(grid.Height, 30);
  std::vector<uint32_t> out(size_t(60) * 30);
  ComposeArea(TRect{0, 0, 60, 30}, placed, out.data(), 60, grid);
  int wrong = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) wrong += out[size_t(y) * 60 + x] != scaled.Value(x, y);
  EXPECT_EQ(wrong, 0);
  std::vector<uint32_t> row(out.begin() + 30, out.begin() + 60);
  std::vector<uint32_t> seen;
  for (uint32_t p : row)
    if (seen.empty() || seen.back() != p) seen.push_back(p);
  std::vector<uint32_t> all;
  for (int32_t x = 0; x < 20; ++x) all.push_back(plain.Value(x, 0));
  EXPECT_EQ(seen, all);
}

TEST(MosaicGrid, ScreenAndGridPixelsCorrespond) {
  const TGridAxis half = TGridAxis::Scaled(0, 3, 2);
  const int32_t starts[] = {0, 2, 3, 5, 6};  // the first grid pixel within screen pixels 0..4
  for (int32_t s = 0; s < 5; ++s) EXPECT_EQ(half.ToGrid(s), starts[s]) << s;
  const int32_t holders[] = {0, 0, 1, 2, 2, 3};  // the screen pixel grid pixels 0..5 start in
  for (int32_t g = 0; g < 6; ++g) EXPECT_EQ(half.ToScreen(g), holders[g]) << g;
  // Placed at 1280 (scale 2): the grid's 0 is still the screen's, negative positions floor.
  const TGridAxis twice = TGridAxis::Scaled(1280, 2560, 1280);
  EXPECT_EQ(twice.ToGrid(0), 0);
  EXPECT_EQ(twice.ToGrid(1281), 2562);
  EXPECT_EQ(twice.ToScreen(-1), -1);
  const TPixelGrid grid = MonitorGrid({1280, 0, 2560, 1024}, 2560, 2048, 2560, 1024);
  EXPECT_EQ(grid.ToScreen(TRect{2561, 1, 2566, 4}), (TRect{1280, 0, 1283, 2}));
  EXPECT_EQ(grid.ToGrid(TRect{1280, 0, 1283, 2}), (TRect{2560, 0, 2566, 4}));
  // Unscaled, or not yet known: the screen's own pixels.
  EXPECT_EQ(MonitorGrid({1280, 0, 2560, 1024}, 1280, 1024, 2560, 1024), TPixelGrid::Screen(2560, 1024));
  EXPECT_EQ(MonitorGrid({1280, 0, 2560, 1024}, 0, 0, 2560, 1024), TPixelGrid::Screen(2560, 1024));
  EXPECT_TRUE(TPixelGrid::Screen(5, 5).OneToOne());
}

}  // namespace

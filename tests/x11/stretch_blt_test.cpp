// StretchBlt read back pixel by pixel. The root shows a pattern whose colour encodes each
// screen pixel's position, so every picture pixel tells which source pixel it shows; that is
// compared with nearest sampling at pixel centres, worked out here independently:
// column d of the picture shows source column X + floor((d + 1/2) * sw / dw), rows alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/x11/copy.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/support/x_helpers.h"
#include "tests/x11/form_window.h"

namespace {

struct TRectangle {
  int32_t X, Y, Width, Height;
  bool Intersects(const TRectangle& o) const {
    return X < o.X + o.Width && o.X < X + Width && Y < o.Y + o.Height && o.Y < Y + Height;
  }
};

int32_t ScreenWidth() { return TXDisplay::Instance().ScreenWidth(); }
int32_t ScreenHeight() { return TXDisplay::Instance().ScreenHeight(); }

class StretchBltTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TXDisplay& x = TXDisplay::Instance();
    SetBackgroundPattern(x.Root(), x.ScreenWidth(), x.ScreenHeight(), CoordinateColour);
  }

  void SetUp() override { FScreen = GetDC(nullptr); }
  void TearDown() override { ReleaseDC(nullptr, FScreen); }

  // A form window with a picture area of destWidth x destHeight, placed where it does not
  // cover the source: the screen context shows our own window too.
  TFormWindow& WindowFor(int32_t destWidth, int32_t destHeight, const TRectangle& source) {
    const int32_t width = destWidth;
    const int32_t height = destHeight + TFormWindow::PanelHeight + TFormWindow::StatusHeight;
    const TRectangle spots[] = {{0, 0, width, height},
                                {ScreenWidth() - width, 0, width, height},
                                {0, ScreenHeight() - height, width, height},
                                {ScreenWidth() - width, ScreenHeight() - height, width, height}};
    const TRectangle* free = nullptr;
    for (const TRectangle& spot : spots) {
      if (!spot.Intersects(source)) {
        free = &spot;
        break;
      }
    }
    if (free == nullptr) throw std::logic_error("no place for the window beside the source");
    if (!FWindow || FWindow->Width() != width || FWindow->Height() != height) {
      FWindow.reset();
      FWindow.emplace(free->X, free->Y, width, height);
    } else {
      FWindow->Move(free->X, free->Y);
      FWindow->Clear();
    }
    return *FWindow;
  }

  HDC FScreen = nullptr;
  std::optional<TFormWindow> FWindow;
};

// The exact mapping: destination index -> source index, nearest at pixel centres.
std::vector<int32_t> CentreMapping(int32_t sourceStart, int32_t sourceExtent, int32_t destExtent) {
  std::vector<int32_t> map(static_cast<size_t>(destExtent));
  for (int32_t d = 0; d < destExtent; ++d) {
    map[d] = sourceStart + static_cast<int32_t>((2 * int64_t{d} + 1) * sourceExtent / (2 * int64_t{destExtent}));
  }
  return map;
}

// What a mapping decoded from the picture must look like for a source wholly on the screen:
// monotonic, from the first source index to the last, none left out, blocks differing in
// size by at most one. Returns the faults found, empty when none.
std::string MappingFaults(const std::vector<int32_t>& map, int32_t start, int32_t extent) {
  std::ostringstream faults;
  if (map.front() != start) faults << "starts at " << map.front() << ", not " << start << "; ";
  if (map.back() != start + extent - 1) faults << "ends at " << map.back() << ", not " << start + extent - 1 << "; ";
  std::vector<int32_t> blocks{1};
  for (size_t i = 1; i < map.size(); ++i) {
    const int32_t step = map[i] - map[i - 1];
    if (step < 0 || step > 1) {
      faults << "steps by " << step << " at " << i << "; ";
      break;
    }
    if (step == 0) ++blocks.back();
    else blocks.push_back(1);
  }
  const auto [smallest, largest] = std::minmax_element(blocks.begin(), blocks.end());
  if (*largest - *smallest > 1) faults << "blocks from " << *smallest << " to " << *largest << " wide; ";
  return faults.str();
}

// Copies source into the picture area and checks every pixel of the window.
void CheckStretch(HDC screen, TFormWindow& window, int32_t destWidth, int32_t destHeight,
                  const TRectangle& source) {
  const int32_t top = TFormWindow::PanelHeight;
  ASSERT_TRUE(StretchBlt(window.Dc(), 0, top, destWidth, destHeight, screen, source.X, source.Y,
                         source.Width, source.Height, SRCCOPY));
  const TPixels pixels = window.Read();

  const std::vector<int32_t> columns = CentreMapping(source.X, source.Width, destWidth);
  const std::vector<int32_t> rows = CentreMapping(source.Y, source.Height, destHeight);
  const int32_t screenWidth = ScreenWidth(), screenHeight = ScreenHeight();

  // Every pixel of the picture is the one source pixel the exact mapping names; off the
  // screen comes out black.
  int64_t wrong = 0;
  std::ostringstream first;
  for (int32_t e = 0; e < destHeight; ++e) {
    const int32_t y = rows[e];
    const bool rowOnScreen = y >= 0 && y < screenHeight;
    for (int32_t d = 0; d < destWidth; ++d) {
      const int32_t x = columns[d];
      const uint32_t want = rowOnScreen && x >= 0 && x < screenWidth ? CoordinateColour(x, y) : 0;
      const uint32_t got = pixels.At(d, top + e);
      if (got == want) continue;
      if (wrong++ < 5) {
        const TDecoded shown = DecodeCoordinate(got);
        first << " (" << d << "," << e << ") shows " << (got == 0 ? std::string("black") :
                 std::to_string(shown.X) + "," + std::to_string(shown.Y))
              << " for " << columns[d] << "," << rows[e] << ";";
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "picture pixels off the centre mapping:" << first.str();

  // The picture's own mapping, decoded from its first row and column, has the block shape.
  const bool wholeOnScreen = source.X >= 0 && source.Y >= 0 && source.X + source.Width <= ScreenWidth() &&
                             source.Y + source.Height <= ScreenHeight();
  if (wholeOnScreen) {
    std::vector<int32_t> shownColumns, shownRows;
    for (int32_t d = 0; d < destWidth; ++d) shownColumns.push_back(DecodeCoordinate(pixels.At(d, top)).X);
    for (int32_t e = 0; e < destHeight; ++e) shownRows.push_back(DecodeCoordinate(pixels.At(0, top + e)).Y);
    EXPECT_EQ(MappingFaults(shownColumns, source.X, source.Width), "") << "columns";
    EXPECT_EQ(MappingFaults(shownRows, source.Y, source.Height), "") << "rows";
  }

  // The children keep their own pixels.
  int64_t touched = 0;
  for (int32_t y = 0; y < window.Height(); ++y) {
    const bool panel = y < TFormWindow::PanelHeight;
    const bool status = y >= window.Height() - TFormWindow::StatusHeight;
    if (!panel && !status) continue;
    for (int32_t x = 0; x < window.Width(); ++x) {
      touched += pixels.At(x, y) != (panel ? TFormWindow::PanelColour : TFormWindow::StatusColour);
    }
  }
  EXPECT_EQ(touched, 0) << "pixels of the tool panel or status bar changed";
}

// Where the source lies, for a source of the given size on the screen.
enum class TPlace { Centre, TopLeft, BottomRight, TopRight, BottomLeft, PartlyOffTopLeft,
                    PartlyOffBottomRight, WhollyOffLeft, WhollyOffBelow, FarBeyond };
constexpr TPlace AllPlaces[] = {TPlace::Centre, TPlace::TopLeft, TPlace::BottomRight,
                                TPlace::TopRight, TPlace::BottomLeft, TPlace::PartlyOffTopLeft,
                                TPlace::PartlyOffBottomRight, TPlace::WhollyOffLeft,
                                TPlace::WhollyOffBelow, TPlace::FarBeyond};
const char* PlaceName(TPlace place) {
  switch (place) {
    case TPlace::Centre: return "centre";
    case TPlace::TopLeft: return "top left corner";
    case TPlace::BottomRight: return "bottom right corner";
    case TPlace::TopRight: return "top right corner";
    case TPlace::BottomLeft: return "bottom left corner";
    case TPlace::PartlyOffTopLeft: return "partly off, top left";
    case TPlace::PartlyOffBottomRight: return "partly off, bottom right";
    case TPlace::WhollyOffLeft: return "wholly off, left";
    case TPlace::WhollyOffBelow: return "wholly off, below";
    case TPlace::FarBeyond: return "far beyond any screen";
  }
  return "?";
}

TRectangle SourceAt(TPlace place, int32_t width, int32_t height) {
  const int32_t w = ScreenWidth(), h = ScreenHeight();
  switch (place) {
    case TPlace::Centre: return {(w - width) / 2, (h - height) / 2, width, height};
    case TPlace::TopLeft: return {0, 0, width, height};
    case TPlace::BottomRight: return {w - width, h - height, width, height};
    case TPlace::TopRight: return {w - width, 0, width, height};
    case TPlace::BottomLeft: return {0, h - height, width, height};
    case TPlace::PartlyOffTopLeft: return {-width / 2 - 1, -height / 2 - 1, width, height};
    case TPlace::PartlyOffBottomRight: return {w - width / 2, h - height / 2, width, height};
    case TPlace::WhollyOffLeft: return {-width - 7, (h - height) / 2, width, height};
    case TPlace::WhollyOffBelow: return {(w - width) / 2, h + 3, width, height};
    case TPlace::FarBeyond: return {40000, -40000, width, height};
  }
  return {};
}

struct TDestSize {
  int32_t Width;
  int32_t Height;
};

// The magnifier's default picture and a few odd sizes, every zoom, every place; the source is
// derived as the magnifier derives it, picture extent / zoom.
TEST_F(StretchBltTest, EveryZoomAndPlaceOnSmallPictures) {
  const TDestSize sizes[] = {{265, 187}, {263, 181}, {101, 7}, {64, 64}, {1, 1}};
  for (const TDestSize& size : sizes) {
    for (int32_t zoom = 1; zoom <= 20; ++zoom) {
      const int32_t sw = size.Width / zoom, sh = size.Height / zoom;
      if (sw <= 0 || sh <= 0) continue;
      for (TPlace place : AllPlaces) {
        const TRectangle source = SourceAt(place, sw, sh);
        SCOPED_TRACE(std::to_string(size.Width) + "x" + std::to_string(size.Height) + " zoom " +
                     std::to_string(zoom) + ", source " + std::to_string(source.X) + "," +
                     std::to_string(source.Y) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                     " at the " + PlaceName(place));
        CheckStretch(FScreen, WindowFor(size.Width, size.Height, source), size.Width, size.Height, source);
        if (HasFailure()) return;  // one failing case tells enough
      }
    }
  }
}

// A full-HD-wide picture: every zoom at one place, the edges at a few zooms.
TEST_F(StretchBltTest, EveryZoomOnAWidePicture) {
  const int32_t width = 1920, height = 1030;
  for (int32_t zoom = 1; zoom <= 20; ++zoom) {
    const std::vector<TPlace> places = zoom == 1 || zoom == 13 || zoom == 20
                                           ? std::vector<TPlace>{TPlace::TopLeft, TPlace::BottomRight,
                                                                 TPlace::PartlyOffTopLeft,
                                                                 TPlace::PartlyOffBottomRight}
                                           : std::vector<TPlace>{TPlace::TopLeft};
    for (TPlace place : places) {
      const TRectangle source = SourceAt(place, width / zoom, height / zoom);
      SCOPED_TRACE("zoom " + std::to_string(zoom) + " at the " + PlaceName(place));
      CheckStretch(FScreen, WindowFor(width, height, source), width, height, source);
      if (HasFailure()) return;
    }
  }
}

// A destination over the whole client area: the children stay as they are, the picture rows
// between them show the copy.
TEST_F(StretchBltTest, ChildrenAreNeverDrawnOver) {
  const TRectangle source = SourceAt(TPlace::TopLeft, 132, 115);
  TFormWindow& window = WindowFor(265, 187, source);
  ASSERT_TRUE(StretchBlt(window.Dc(), 0, 0, window.Width(), window.Height(), FScreen, source.X, source.Y,
                         source.Width, source.Height, SRCCOPY));
  const TPixels pixels = window.Read();
  const std::vector<int32_t> columns = CentreMapping(source.X, source.Width, window.Width());
  const std::vector<int32_t> rows = CentreMapping(source.Y, source.Height, window.Height());
  int64_t wrong = 0;
  for (int32_t y = 0; y < window.Height(); ++y) {
    for (int32_t x = 0; x < window.Width(); ++x) {
      uint32_t want = CoordinateColour(columns[x], rows[y]);
      if (y < TFormWindow::PanelHeight) want = TFormWindow::PanelColour;
      if (y >= window.Height() - TFormWindow::StatusHeight) want = TFormWindow::StatusColour;
      wrong += pixels.At(x, y) != want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The screen's context shows what the screen shows, windows on it included.
TEST_F(StretchBltTest, ScreenContextShowsTheWindowsOnTheScreen) {
  constexpr uint32_t colour = 0x00ABCDEF;
  TTestWindow other(TXDisplay::Instance().Root(), 1000, 1000, 40, 30, colour);
  other.Show();
  const TRectangle source{990, 990, 60, 50};
  TFormWindow& window = WindowFor(120, 100, source);
  ASSERT_TRUE(StretchBlt(window.Dc(), 0, 25, 120, 100, FScreen, source.X, source.Y, source.Width,
                         source.Height, SRCCOPY));
  const TPixels pixels = window.Read();
  EXPECT_EQ(pixels.At(0, 25), CoordinateColour(990, 990));  // the root's own pixels around it
  EXPECT_EQ(pixels.At(20, 25 + 20), colour);                // (1000, 1000)
  EXPECT_EQ(pixels.At(99, 25 + 79), colour);                // (1039, 1029)
  EXPECT_EQ(pixels.At(100, 25 + 80), CoordinateColour(1040, 1030));
}

// Any extent <= 0, or another raster operation, draws nothing.
TEST_F(StretchBltTest, EmptyExtentsDrawNothing) {
  const TRectangle source = SourceAt(TPlace::TopLeft, 100, 80);
  TFormWindow& window = WindowFor(265, 187, source);
  const TPixels before = window.Read();
  struct TCase {
    int32_t Width, Height, SourceWidth, SourceHeight;
    uint32_t Rop;
  };
  const TCase cases[] = {{0, 187, 100, 80, SRCCOPY},   {265, 0, 100, 80, SRCCOPY},
                         {-265, 187, 100, 80, SRCCOPY}, {265, -5, 100, 80, SRCCOPY},
                         {265, 187, 0, 80, SRCCOPY},    {265, 187, 100, -80, SRCCOPY},
                         {265, 187, 100, 80, 0x00EE0086}};
  for (const TCase& c : cases) {
    EXPECT_FALSE(StretchBlt(window.Dc(), 0, 25, c.Width, c.Height, FScreen, 0, 0, c.SourceWidth,
                            c.SourceHeight, c.Rop));
  }
  EXPECT_EQ(window.Read().Data, before.Data);
}

// Small pictures are scaled by the program, large ones by the server: each way, held to the
// other's sizes, shows the same exact mapping, on the screen and beyond it.
TEST_F(StretchBltTest, TheProgramsScaleAndTheServersAreTheSame) {
  struct TCase {
    int32_t Width, Height, Zoom;
  };
  const TCase cases[] = {{265, 187, 1}, {265, 187, 2}, {265, 187, 7}, {263, 181, 13}, {101, 7, 3},
                         {1920, 1030, 1}, {1920, 1030, 2}, {1920, 1030, 13}};
  // A wide picture leaves no room beside a source in the middle of the screen.
  const std::vector<TPlace> small{TPlace::Centre, TPlace::PartlyOffTopLeft, TPlace::PartlyOffBottomRight,
                                  TPlace::WhollyOffLeft, TPlace::FarBeyond};
  const std::vector<TPlace> wide{TPlace::TopLeft, TPlace::PartlyOffBottomRight};
  const int64_t chosen = ClientCopyLimit();
  for (const int64_t limit : {int64_t{0}, INT64_MAX}) {
    SetClientCopyLimit(limit);
    for (const TCase& c : cases) {
      for (TPlace place : c.Width > 1000 ? wide : small) {
        const TRectangle source = SourceAt(place, c.Width / c.Zoom, c.Height / c.Zoom);
        SCOPED_TRACE(std::string(limit == 0 ? "by the server: " : "by the program: ") + std::to_string(c.Width) +
                     "x" + std::to_string(c.Height) + " zoom " + std::to_string(c.Zoom) + " at the " +
                     PlaceName(place));
        CheckStretch(FScreen, WindowFor(c.Width, c.Height, source), c.Width, c.Height, source);
        if (HasFailure()) break;
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  // At zoom 1, one column or row beyond the screen's edge on either side.
  const int32_t w = ScreenWidth(), h = ScreenHeight();
  const TRectangle edges[] = {{w - 131, 300, 132, 93}, {-1, 300, 132, 93}, {600, h - 92, 132, 93}, {600, -1, 132, 93}};
  for (const TRectangle& source : edges) {
    SetClientCopyLimit(INT64_MAX);
    SCOPED_TRACE("zoom 1 from " + std::to_string(source.X) + "," + std::to_string(source.Y));
    CheckStretch(FScreen, WindowFor(132, 93, source), 132, 93, source);
  }
  SetClientCopyLimit(chosen);
}

// A tick reads the pointer and, in the same round trip, the screen around the last area; the
// copy after it shows the screen as it is then, wherever the pointer went, and the probe pixel
// read after the copy is the one the picture shows, from the pixels the copy had.
TEST_F(StretchBltTest, TheScreenReadWithThePointerServesTheCopyAfterIt) {
  const int32_t width = 265, height = 187, zoom = 2;
  const int32_t sw = width / zoom, sh = height / zoom;
  // Still, small moves, one beyond the read's margin, into a corner (partly off the screen)
  // and back.
  const int32_t w = ScreenWidth(), h = ScreenHeight();
  const std::pair<int32_t, int32_t> pointers[] = {{700, 500}, {700, 500}, {703, 498}, {690, 512},
                                                  {900, 300}, {10, 5},    {w - 3, h - 2}, {700, 500}};
  for (const auto& [px, py] : pointers) {
    MovePointer(px, py);
    TEventLoop::Instance().ProcessPending();  // a new round: only this round's read counts
    POINT cursor;
    ASSERT_TRUE(GetCursorPos(&cursor));
    ASSERT_EQ(cursor.x, px);
    ASSERT_EQ(cursor.y, py);
    const TRectangle source{px - sw / 2, py - sh / 2, sw, sh};
    SCOPED_TRACE("pointer at " + std::to_string(px) + "," + std::to_string(py));
    TFormWindow& window = WindowFor(width, height, source);
    CheckStretch(FScreen, window, width, height, source);
    // Picture pixel (d, e) shows source pixel (x, y) by the copy's rule.
    for (const auto& [d, e] : {std::pair{132, 93}, std::pair{0, 0}, std::pair{264, 186}}) {
      const int32_t x = source.X + (2 * d + 1) * sw / (2 * width), y = source.Y + (2 * e + 1) * sh / (2 * height);
      const bool onScreen = x >= 0 && x < w && y >= 0 && y < h;
      EXPECT_EQ(GetPixel(window.Dc(), d, TFormWindow::PanelHeight + e), onScreen ? CoordinateColour(x, y) : clBlack)
          << "probe pixel " << d << "," << e;
    }
    if (HasFailure()) return;
  }
}

// What was read with the pointer in an earlier round is not shown: the screen may have
// changed since.
TEST_F(StretchBltTest, AReadFromAnEarlierRoundIsNotShown) {
  MovePointer(700, 500);
  POINT cursor;
  const TRectangle source{700 - 66, 500 - 46, 132, 93};
  TFormWindow& window = WindowFor(265, 187, source);
  GetCursorPos(&cursor);
  CheckStretch(FScreen, window, 265, 187, source);  // the next read reaches round this area
  GetCursorPos(&cursor);
  TEventLoop::Instance().ProcessPending();
  constexpr uint32_t colour = 0x00ABCDEF;
  TTestWindow other(TXDisplay::Instance().Root(), source.X, source.Y, 40, 30, colour);
  other.Show();
  ASSERT_TRUE(StretchBlt(window.Dc(), 0, TFormWindow::PanelHeight, 265, 187, FScreen, source.X, source.Y,
                         source.Width, source.Height, SRCCOPY));
  EXPECT_EQ(window.Read().At(0, TFormWindow::PanelHeight), colour);
}

// A line drawn over the picture is what the pixel under it shows, not the copy's source.
TEST_F(StretchBltTest, APixelUnderALineIsTheLines) {
  const TRectangle source = SourceAt(TPlace::Centre, 132, 93);
  TFormWindow& window = WindowFor(265, 187, source);
  ASSERT_TRUE(StretchBlt(window.Dc(), 0, TFormWindow::PanelHeight, 265, 187, FScreen, source.X, source.Y,
                         source.Width, source.Height, SRCCOPY));
  const int32_t y = TFormWindow::PanelHeight + 93;
  EXPECT_EQ(GetPixel(window.Dc(), 132, y), CoordinateColour(source.X + 66, source.Y + 46));
  SetDCPenColor(window.Dc(), clBlue);
  MoveToEx(window.Dc(), 100, y, nullptr);
  LineTo(window.Dc(), 200, y);
  EXPECT_EQ(GetPixel(window.Dc(), 132, y), clBlue);
}

}  // namespace

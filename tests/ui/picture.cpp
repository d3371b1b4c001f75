/*
 * Works out, apart from the form's code, the colour each picture pixel must have, and checks a
 * read-back client area against it. SourcePixelAt maps a picture pixel to its screen pixel through
 * Nearest, ExpectedPictureColour adds the crosshair and the black of off-screen pixels, and
 * PictureIsRight walks every picture pixel, counts mismatches and describes the first five.
 */
#include "tests/ui/picture.h"

#include <cstdio>
#include <sstream>

namespace {

// Integer form of floor((d + 0.5) * source / dest) in 64 bits; with source 132 and dest 265, d 0
// gives 0 and d 264 gives 69828 / 530 = 131, so the ends map to the ends.
int32_t Nearest(int32_t start, int32_t sourceExtent, int32_t destExtent, int32_t d) {
  return start + static_cast<int32_t>((2 * int64_t{d} + 1) * sourceExtent / (2 * int64_t{destExtent}));
}

bool OnCrosshair(const TPictureSetting& s, int32_t x, int32_t y) {
  // The probe point, e.g. (132, 106) for 265 x 212; both bounds are inclusive, so each stroke has
  // 2 * arm + 1 pixels, 127 to 137 across.
  const int32_t cx = s.ClipRight / 2;
  const int32_t cy = s.ClipBottom / 2;
  const int32_t arm = s.CrosshairArm;
  return (y == cy && x >= cx - arm && x <= cx + arm) || (x == cx && y >= cy - arm && y <= cy + arm);
}

}  // namespace

TPoint SourcePixelAt(const TPictureSetting& s, int32_t x, int32_t y) {
  const int32_t pictureHeight = s.ClipBottom - s.PictureTop;
  // Rows are counted from PictureTop, so the first picture row maps to the first source row.
  return TPoint{Nearest(s.Source.X, s.Source.Width, s.ClipRight, x),
                Nearest(s.Source.Y, s.Source.Height, pictureHeight, y - s.PictureTop)};
}

uint32_t ExpectedPictureColour(const TPictureSetting& s, int32_t x, int32_t y) {
  if (s.Crosshair && OnCrosshair(s, x, y)) return PureBlue;
  const TPoint source = SourcePixelAt(s, x, y);
  // Source pixels off the screen must read 0.
  const bool onScreen = source.X >= 0 && source.Y >= 0 && source.X < s.ScreenWidth && source.Y < s.ScreenHeight;
  return onScreen ? CoordinateColour(source.X, source.Y) : 0;
}

std::string ExpectedColourText(uint32_t colour) {
  // Red is the lowest byte and blue the third, so PureBlue gives blue 255.
  const unsigned red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  char text[100];
  // %x has no padding: red 0, green 0, blue 255 gives "#00ff".
  std::snprintf(text, sizeof text, "r:%u g:%u b:%u - #%x%x%x", red, green, blue, red, green, blue);
  return text;
}

::testing::AssertionResult PictureIsRight(const TPixels& client, const TPictureSetting& s) {
  // The size check keeps client.At within the pixels actually read.
  if (client.Width < s.ClipRight || client.Height < s.ClipBottom) {
    return ::testing::AssertionFailure() << "read " << client.Width << " x " << client.Height
                                         << ", the picture reaches " << s.ClipRight << ", " << s.ClipBottom;
  }
  int64_t wrong = 0;
  std::ostringstream first;
  for (int32_t y = s.PictureTop; y < s.ClipBottom; ++y) {
    for (int32_t x = 0; x < s.ClipRight; ++x) {
      const uint32_t expected = ExpectedPictureColour(s, x, y);
      const uint32_t shown = client.At(x, y);
      if (shown == expected) continue;
      // Every mismatch is counted, but only the first five are described.
      if (++wrong <= 5) {
        const TPoint want = SourcePixelAt(s, x, y);
        const TDecoded got = DecodeCoordinate(shown);
        first << "\n  (" << x << ", " << y << ") shows 0x" << std::hex << shown << std::dec << " (screen " << got.X
              << ", " << got.Y << "), expected 0x" << std::hex << expected << std::dec << " (screen " << want.X
              << ", " << want.Y << ")";
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " picture pixels differ from source (" << s.Source.X << ", "
                                       << s.Source.Y << ", " << s.Source.Width << ", " << s.Source.Height << ")"
                                       << (s.Crosshair ? " with the crosshair" : "") << first.str();
}

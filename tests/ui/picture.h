#pragma once
// What Vizor's picture must show while the screen shows the coordinate pattern
// (CoordinateColour), worked out here on its own: nearest sampling at pixel centres, so picture
// column d of a picture dw wide shows source column X + floor((2d + 1) * sw / (2 dw)), rows
// alike; source pixels off the screen are black; the crosshair, when on, is pure blue over
// CrosshairArm (5) pixels either side of the probe point (ClipRight / 2, ClipBottom / 2).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/view_geometry.h"
#include "tests/support/x_helpers.h"

constexpr uint32_t PureBlue = 0x00FF0000;

struct TPictureSetting {
  TArea Source;             // the screen area the picture shows
  int32_t ClipRight = 265;  // the client width
  int32_t ClipBottom = 212;  // the top of the status bar
  bool Crosshair = false;
  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  // The window's own numbers at another resolution: where the picture begins, how far the
  // crosshair reaches either side.
  int32_t PictureTop = ::PictureTop;
  int32_t CrosshairArm = 5;
};

// The screen pixel that picture pixel (x, y) of the client area shows.
TPoint SourcePixelAt(const TPictureSetting& setting, int32_t x, int32_t y);
// What picture pixel (x, y) must be, crosshair included.
uint32_t ExpectedPictureColour(const TPictureSetting& setting, int32_t x, int32_t y);
// The readout's colour text for a colour, formatted here.
std::string ExpectedColourText(uint32_t colour);

// Every pixel of the picture rows of client (read from the client area's top-left) against
// the expectation; names the first few that differ, with the screen pixel each one shows.
::testing::AssertionResult PictureIsRight(const TPixels& client, const TPictureSetting& setting);

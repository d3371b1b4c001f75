// The pure arithmetic of one refresh: what part of the screen to copy, where
// to put it, which point the readout probes and the crosshair's strokes. Signed 32-bit pixels;
// results are handed on unclipped, so sizes may be zero or negative.
#pragma once

#include <array>
#include <cstdint>

// The client row where the picture begins, below the tool panel: the panel's height in the
// layout as designed. The window passes its panel's own height, which the layout says.
constexpr int32_t PictureTop = 25;

// How far each arm of the crosshair reaches from the probe point, in the layout's pixels. A
// window scaled to another resolution passes its own length, as it passes its own picture top.
constexpr int32_t CrosshairArm = 5;

struct TPoint {
  int32_t X;
  int32_t Y;
  bool operator==(const TPoint&) const = default;
};

// An origin and a size, not a right and bottom edge.
struct TArea {
  int32_t X;
  int32_t Y;
  int32_t Width;
  int32_t Height;
  bool operator==(const TArea&) const = default;
};

// A stroke from From up to but not including To.
struct TSegment {
  TPoint From;
  TPoint To;
  bool operator==(const TSegment&) const = default;
};

TArea SourceArea(int32_t cursorX, int32_t cursorY, int32_t clipRight, int32_t clipBottom,
                 int32_t zoomFactor, int32_t screenWidth, int32_t screenHeight, int32_t pictureTop = PictureTop);
TArea PictureArea(int32_t clipRight, int32_t clipBottom, int32_t pictureTop = PictureTop);
TPoint ProbePoint(int32_t clipRight, int32_t clipBottom);
// Horizontal first; each stroke covers arm pixels either side of the probe point.
std::array<TSegment, 2> CrosshairSegments(int32_t clipRight, int32_t clipBottom, int32_t arm = CrosshairArm);

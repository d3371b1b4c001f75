#pragma once
// The pixels a copy of the screen counts. Mostly the screen's own. A Wayland desktop that scales
// a monitor by a fraction lays the X screen out in logical units, while the monitor's picture
// keeps its device pixels, more of them than the units it covers: a magnified view counts those
// pixels, so that none of them is skipped or shown twice. The grid is one monitor's pixels,
// continued at the same density over the rest of the screen. No OS, no X.
#include <cstdint>

#include "platform/base/types.h"

namespace PixelGridMath {
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }
}  // namespace PixelGridMath

// One axis: Pixels grid pixels to Units screen pixels, the grid pixel Origin starting where the
// screen pixel Anchor starts.
struct TGridAxis {
  int32_t Anchor = 0;
  int32_t Origin = 0;
  int32_t Pixels = 1;
  int32_t Units = 1;

  // Pixels over units screen pixels from anchor, lined up so that the screen's 0 is the grid's.
  static constexpr TGridAxis Scaled(int32_t anchor, int32_t pixels, int32_t units) {
    if (pixels <= 0 || units <= 0) return TGridAxis{};
    return TGridAxis{anchor, static_cast<int32_t>(PixelGridMath::FloorDiv(int64_t{anchor} * pixels, units)), pixels, units};
  }
  // The first grid pixel that starts within screen pixel s.
  constexpr int32_t ToGrid(int32_t s) const {
    return static_cast<int32_t>(Origin + PixelGridMath::CeilDiv(int64_t{s - Anchor} * Pixels, Units));
  }
  // The screen pixel grid pixel g starts in.
  constexpr int32_t ToScreen(int32_t g) const {
    return static_cast<int32_t>(Anchor + PixelGridMath::FloorDiv(int64_t{g - Origin} * Units, Pixels));
  }
  constexpr bool operator==(const TGridAxis&) const = default;
};

struct TPixelGrid {
  TGridAxis X;
  TGridAxis Y;
  int32_t Width = 0;  // the screen's, in grid pixels
  int32_t Height = 0;

  // Grid pixels as many as the screen's pixels, one for one.
  static constexpr TPixelGrid Screen(int32_t width, int32_t height) { return TPixelGrid{{}, {}, width, height}; }
  static constexpr TPixelGrid Scaled(const TGridAxis& x, const TGridAxis& y, int32_t screenWidth, int32_t screenHeight) {
    return TPixelGrid{x, y, x.ToGrid(screenWidth), y.ToGrid(screenHeight)};
  }
  constexpr bool OneToOne() const { return X.Pixels == X.Units && Y.Pixels == Y.Units && X.ToGrid(0) == 0 && Y.ToGrid(0) == 0; }
  // The grid pixels starting within a screen area; the screen pixels a grid area starts in.
  constexpr TRect ToGrid(const TRect& area) const {
    return TRect{X.ToGrid(area.Left), Y.ToGrid(area.Top), X.ToGrid(area.Right), Y.ToGrid(area.Bottom)};
  }
  TRect ToScreen(const TRect& area) const {
    if (area.IsEmpty()) return TRect{X.ToScreen(area.Left), Y.ToScreen(area.Top), X.ToScreen(area.Right), Y.ToScreen(area.Bottom)};
    return TRect{X.ToScreen(area.Left), Y.ToScreen(area.Top), X.ToScreen(area.Right - 1) + 1, Y.ToScreen(area.Bottom - 1) + 1};
  }
  constexpr bool operator==(const TPixelGrid&) const = default;
};

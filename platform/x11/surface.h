#pragma once
// What a paint draws with: one of our windows (or its off-screen copy), translated to the
// painting control's origin and clipped to the paint's area. Made for one paint by
// TNativeWindow::Paint and thrown away.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/base/types.h"

class TArgbImage;
struct TSurfaceTargets;

class TSurface {
 public:
  // What this paint may touch, in window coordinates.
  const TRect& Area() const { return FArea; }
  // The painting control's top-left in the window; every coordinate below is relative to it.
  void SetOrigin(int32_t x, int32_t y) {
    FOriginX = x;
    FOriginY = y;
  }

  void FillRect(const TRect& rect, TColor color) const;
  // Lines of one colour, {x1, y1, x2, y2} each, both end points included, in one request.
  using TLine = std::array<int32_t, 4>;
  void Lines(std::initializer_list<TLine> lines, TColor color) const { Lines(std::span(lines.begin(), lines.size()), color); }
  void Lines(std::span<const TLine> lines, TColor color) const;
  // Light top-left and dark bottom-right edges (raised), or the reverse (sunken).
  void Frame(const TRect& rect, TColor topLeft, TColor bottomRight) const;
  // Text with its top at y, clipped to clip.
  void Text(int32_t x, int32_t y, TColor color, const std::string& text, const TRect& clip) const;
  // Part of an ARGB image blended over the window.
  void Image(const TArgbImage& image, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
             int32_t x, int32_t y) const;
  // A filled disc in rect, and a thick line with round ends (the error sign).
  void FillEllipse(const TRect& rect, TColor color) const;
  void ThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, TColor color) const;

 private:
  friend class TNativeWindow;
  TSurface(TSurfaceTargets& targets, const TRect& area) : FTargets(targets), FArea(area) {}

  TSurfaceTargets& FTargets;
  TRect FArea;
  int32_t FOriginX = 0;
  int32_t FOriginY = 0;
  // The Render picture is clipped to Area when the first image is drawn: most paints draw none.
  mutable bool FPictClipped = false;
};

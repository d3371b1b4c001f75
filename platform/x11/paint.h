#pragma once
// What a control draws with: its window's GC, Xft and Render targets, translated to the
// control's own origin. Created for one paint and thrown away.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <array>
#include <initializer_list>
#include <string>

#include "platform/gdi.h"

struct TPaintContext {
  Window Target = 0;
  GC Gc = nullptr;
  XftDraw* Draw = nullptr;
  Picture Pict = 0;
  int32_t OriginX = 0;  // the control's top-left in the window
  int32_t OriginY = 0;
  TRect Area;           // what this paint may touch, in window coordinates

  void FillRect(const TRect& rect, TColor color) const;
  // A one-pixel line including both end points.
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor color) const;
  // Lines of one colour, {x1, y1, x2, y2} each, in one request.
  void Lines(std::initializer_list<std::array<int32_t, 4>> lines, TColor color) const;
  // Light top-left and dark bottom-right edges (raised), or the reverse (sunken).
  void Frame(const TRect& rect, TColor topLeft, TColor bottomRight) const;
  // Text with its top at y, clipped to clip.
  void Text(int32_t x, int32_t y, TColor color, const std::string& text, const TRect& clip) const;
  // Part of an ARGB picture blended over the window.
  void Image(Picture source, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
             int32_t x, int32_t y) const;

 private:
  // Pict is clipped to Area when the first image is drawn: most paints draw none.
  mutable bool FPictClipped = false;
};

#include "core/view_geometry.h"

#include <cassert>

// Every division here is C++ integer division, which truncates toward zero
// (-5 / 2 == -2).

TArea SourceArea(int32_t cursorX, int32_t cursorY, int32_t clipRight, int32_t clipBottom,
                 int32_t zoomFactor, int32_t screenWidth, int32_t screenHeight, int32_t pictureTop) {
  assert(zoomFactor >= 1 && zoomFactor <= 20);  // the state's bounds; 0 would divide by zero
  const int32_t width = clipRight / zoomFactor;
  const int32_t height = (clipBottom - pictureTop) / zoomFactor;
  int32_t x = cursorX - width / 2;
  int32_t y = cursorY - height / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // The far edge is tested last and wins: an area larger than the screen sticks out to the
  // left (or top) by the same amount wherever the cursor is.
  if (x + width > screenWidth) x = screenWidth - width;
  if (y + height > screenHeight) y = screenHeight - height;
  return {x, y, width, height};
}

TArea PictureArea(int32_t clipRight, int32_t clipBottom, int32_t pictureTop) {
  return {0, pictureTop, clipRight, clipBottom - pictureTop};
}

// Halved from the clip rectangle, not from the picture area.
TPoint ProbePoint(int32_t clipRight, int32_t clipBottom) {
  return {clipRight / 2, clipBottom / 2};
}

// The end point is not drawn: one past the arm.
std::array<TSegment, 2> CrosshairSegments(int32_t clipRight, int32_t clipBottom, int32_t arm) {
  const TPoint c = ProbePoint(clipRight, clipBottom);
  return {{
      {{c.X - arm, c.Y}, {c.X + arm + 1, c.Y}},
      {{c.X, c.Y - arm}, {c.X, c.Y + arm + 1}},
  }};
}

#pragma once
// The shared monitors as one screen: where each lies, where the pointer is, and what an area of
// that screen shows. Plain arithmetic on pixel buffers, kept apart from PipeWire and X.
#include <cstdint>
#include <span>

#include "platform/base/types.h"

// One monitor's latest picture: 32-bit pixels, blue in the lowest byte (BGRx, BGRA), or red
// there (RGBx, RGBA) when RedFirst.
struct TFrameView {
  const uint8_t* Data = nullptr;  // none yet: the monitor shows black
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;  // bytes from one row to the next
  bool RedFirst = false;
};

// A monitor on the screen: its rectangle and its picture, which may have more (or fewer) pixels
// than the rectangle when the desktop scales it.
struct TPlacedFrame {
  TRect Bounds;
  TFrameView Frame;
};

// The smallest rectangle holding every rectangle; empty when there is none.
TRect BoundingBox(std::span<const TRect> rects);

// A position in a monitor's stream pixels (what the cursor metadata gives) on the screen.
// streamWidth/Height: the stream's picture size; 0 when not known yet (taken as unscaled).
POINT StreamToScreen(const TRect& bounds, int32_t streamWidth, int32_t streamHeight, int32_t x, int32_t y);

// Fills area.Width() x area.Height() BGRx pixels of dest (rows destStride pixels apart) with
// what area of the screen shows: each monitor's picture where it lies, black everywhere else.
void ComposeArea(const TRect& area, std::span<const TPlacedFrame> frames, uint32_t* dest, int32_t destStride);

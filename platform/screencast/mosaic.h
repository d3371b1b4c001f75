#pragma once
// The shared monitors as one screen: where each lies, where the pointer is, and what an area of
// that screen shows. Plain arithmetic on pixel buffers, kept apart from PipeWire and X.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/pixel_grid.h"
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

// A shared monitor as the desktop describes it, and the size of its pictures (0 until known).
struct TMonitorPlace {
  TRect Desktop;  // where it lies on the desktop; its size may be empty when not given
  bool HasPosition = true;
  int32_t PictureWidth = 0;
  int32_t PictureHeight = 0;
};
struct TScreenLayout {
  TRect Desktop;                // the monitors' bounding box on the desktop
  std::vector<TRect> Monitors;  // each on the screen, whose (0, 0) is the box's top-left
};
// Monitors without a size take their pictures'; those without a place go side by side, left to
// right after the ones before them.
TScreenLayout LayOutMonitors(std::span<const TMonitorPlace> monitors);

// The pointer as one monitor's stream last showed it.
struct TPointerSighting {
  TRect Bounds;  // the monitor on the screen
  int32_t StreamWidth = 0;
  int32_t StreamHeight = 0;
  bool Visible = false;  // shown on this monitor
  int32_t X = 0;         // stream pixels, monitor-local
  int32_t Y = 0;
  uint64_t Sequence = 0;  // later sightings are higher, whichever the stream
  size_t Monitor = 0;     // which one, for the caller
};
// The latest sighting that shows the pointer; nullptr when none does.
const TPointerSighting* NewestSighting(std::span<const TPointerSighting> sightings);
// Where the pointer is: the latest sighting that shows it. A monitor the pointer has left keeps
// reporting it hidden, so a hidden sighting never hides a newer visible one elsewhere. False
// when no stream shows it.
bool PointerOnScreen(std::span<const TPointerSighting> sightings, POINT& point);

// A position in a monitor's stream pixels (what the cursor metadata gives) on the screen.
// streamWidth/Height: the stream's picture size; 0 when not known yet (taken as unscaled).
POINT StreamToScreen(const TRect& bounds, int32_t streamWidth, int32_t streamHeight, int32_t x, int32_t y);

// Fills area.Width() x area.Height() BGRx pixels of dest (rows destStride pixels apart) with
// what area (pixels of grid) of the screen shows: each monitor's picture where it lies, black
// everywhere else. Each grid pixel shows the picture's pixel it starts in: on the monitor the
// grid counts, each of its pixels once.
void ComposeArea(const TRect& area, std::span<const TPlacedFrame> frames, uint32_t* dest, int32_t destStride,
                 const TPixelGrid& grid = TPixelGrid{});

// The grid of a monitor's picture, placed by bounds on a screen of screenWidth x screenHeight;
// the screen's own when the picture's size is not known.
TPixelGrid MonitorGrid(const TRect& bounds, int32_t frameWidth, int32_t frameHeight, int32_t screenWidth,
                       int32_t screenHeight);

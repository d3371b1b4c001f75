#include "platform/screencast/mosaic.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using PixelGridMath::FloorDiv;

// Red and blue trade places: RGBx in memory is 0xXXBBGGRR as a little-endian word.
uint32_t SwapRedBlue(uint32_t p) { return (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu); }

// The picture's pixel that grid pixel g starts in, on one axis of a monitor that lies from
// start over size screen pixels and whose picture has frameSize pixels there.
int32_t FramePixel(const TGridAxis& axis, int32_t g, int32_t start, int32_t size, int32_t frameSize) {
  const int64_t numerator = (int64_t{g - axis.Origin} * axis.Units + int64_t{axis.Anchor - start} * axis.Pixels) * frameSize;
  const int64_t pixel = FloorDiv(numerator, int64_t{axis.Pixels} * size);
  return static_cast<int32_t>(std::clamp<int64_t>(pixel, 0, frameSize - 1));
}

// The grid and the picture have as many pixels over the monitor on this axis.
bool OneToOne(const TGridAxis& axis, int32_t size, int32_t frameSize) {
  return int64_t{axis.Units} * frameSize == int64_t{axis.Pixels} * size;
}

// piece: grid pixels on the monitor.
void CopyPiece(const TRect& area, const TRect& piece, const TPlacedFrame& placed, const TPixelGrid& grid,
               uint32_t* dest, int32_t destStride) {
  const TFrameView& frame = placed.Frame;
  const TRect& bounds = placed.Bounds;
  const int32_t first = FramePixel(grid.X, piece.Left, bounds.Left, bounds.Width(), frame.Width);
  // A neighbour at the same density may lie a fraction of a pixel off the grid: its last
  // column then comes twice.
  const bool consecutive = OneToOne(grid.X, bounds.Width(), frame.Width) && first + piece.Width() <= frame.Width;
  std::vector<int32_t> columns;
  if (!consecutive) {
    columns.resize(static_cast<size_t>(piece.Width()));
    for (int32_t x = piece.Left; x < piece.Right; ++x) {
      columns[static_cast<size_t>(x - piece.Left)] = FramePixel(grid.X, x, bounds.Left, bounds.Width(), frame.Width);
    }
  }
  const int32_t width = piece.Width();
  for (int32_t y = piece.Top; y < piece.Bottom; ++y) {
    const int32_t row = FramePixel(grid.Y, y, bounds.Top, bounds.Height(), frame.Height);
    const auto* source = reinterpret_cast<const uint32_t*>(frame.Data + int64_t{row} * frame.Stride);
    uint32_t* out = dest + int64_t{y - area.Top} * destStride + (piece.Left - area.Left);
    if (consecutive && !frame.RedFirst) {
      std::memcpy(out, source + first, static_cast<size_t>(width) * 4);
    } else if (consecutive) {
      const uint32_t* in = source + first;
      for (int32_t i = 0; i < width; ++i) out[i] = SwapRedBlue(in[i]);
    } else {
      for (int32_t i = 0; i < width; ++i) {
        const uint32_t p = source[columns[static_cast<size_t>(i)]];
        out[i] = frame.RedFirst ? SwapRedBlue(p) : p;
      }
    }
  }
}

bool Usable(const TPlacedFrame& placed) {
  const TFrameView& f = placed.Frame;
  return f.Data != nullptr && f.Width > 0 && f.Height > 0 && f.Stride >= f.Width * 4 && !placed.Bounds.IsEmpty();
}

}  // namespace

TRect BoundingBox(std::span<const TRect> rects) {
  TRect box;
  for (const TRect& rect : rects) box = UnionRect(box, rect);
  return box;
}

TScreenLayout LayOutMonitors(std::span<const TMonitorPlace> monitors) {
  std::vector<TRect> desktop;
  int32_t nextLeft = 0;
  for (const TMonitorPlace& monitor : monitors) {
    TRect rect = monitor.Desktop;
    if (rect.IsEmpty()) rect = TRect{rect.Left, rect.Top, rect.Left + monitor.PictureWidth, rect.Top + monitor.PictureHeight};
    if (!monitor.HasPosition) rect = TRect{nextLeft, 0, nextLeft + rect.Width(), rect.Height()};
    if (!rect.IsEmpty()) nextLeft = std::max(nextLeft, rect.Right);
    desktop.push_back(rect);
  }
  TScreenLayout layout{BoundingBox(desktop), {}};
  for (const TRect& rect : desktop) {
    layout.Monitors.push_back(rect.IsEmpty() ? TRect{}
                                             : TRect{rect.Left - layout.Desktop.Left, rect.Top - layout.Desktop.Top,
                                                     rect.Right - layout.Desktop.Left, rect.Bottom - layout.Desktop.Top});
  }
  return layout;
}

const TPointerSighting* NewestSighting(std::span<const TPointerSighting> sightings) {
  const TPointerSighting* newest = nullptr;
  for (const TPointerSighting& sighting : sightings) {
    if (sighting.Visible && (newest == nullptr || sighting.Sequence > newest->Sequence)) newest = &sighting;
  }
  return newest;
}

bool PointerOnScreen(std::span<const TPointerSighting> sightings, POINT& point) {
  const TPointerSighting* newest = NewestSighting(sightings);
  if (newest == nullptr) return false;
  point = StreamToScreen(newest->Bounds, newest->StreamWidth, newest->StreamHeight, newest->X, newest->Y);
  return true;
}

POINT StreamToScreen(const TRect& bounds, int32_t streamWidth, int32_t streamHeight, int32_t x, int32_t y) {
  // A monitor scaled by the desktop streams more pixels than it covers on the screen.
  const int64_t sx = streamWidth > 0 ? FloorDiv(int64_t{x} * bounds.Width(), streamWidth) : x;
  const int64_t sy = streamHeight > 0 ? FloorDiv(int64_t{y} * bounds.Height(), streamHeight) : y;
  return POINT{static_cast<int32_t>(bounds.Left + sx), static_cast<int32_t>(bounds.Top + sy)};
}

void ComposeArea(const TRect& area, std::span<const TPlacedFrame> frames, uint32_t* dest, int32_t destStride,
                 const TPixelGrid& grid) {
  if (area.IsEmpty()) return;
  // Black first unless one picture covers it all (the usual case: the pointer's surroundings
  // on one monitor).
  const bool covered = std::any_of(frames.begin(), frames.end(), [&](const TPlacedFrame& placed) {
    return Usable(placed) && IntersectRect(area, grid.ToGrid(placed.Bounds)) == area;
  });
  if (!covered) {
    for (int32_t y = 0; y < area.Height(); ++y) {
      std::memset(dest + int64_t{y} * destStride, 0, static_cast<size_t>(area.Width()) * 4);
    }
  }
  for (const TPlacedFrame& placed : frames) {
    if (!Usable(placed)) continue;
    const TRect piece = IntersectRect(area, grid.ToGrid(placed.Bounds));
    if (piece.IsEmpty()) continue;
    CopyPiece(area, piece, placed, grid, dest, destStride);
  }
}

TPixelGrid MonitorGrid(const TRect& bounds, int32_t frameWidth, int32_t frameHeight, int32_t screenWidth,
                       int32_t screenHeight) {
  const bool unscaled = frameWidth == bounds.Width() && frameHeight == bounds.Height();
  if (frameWidth <= 0 || frameHeight <= 0 || bounds.IsEmpty() || unscaled) return TPixelGrid::Screen(screenWidth, screenHeight);
  return TPixelGrid::Scaled(TGridAxis::Scaled(bounds.Left, frameWidth, bounds.Width()),
                            TGridAxis::Scaled(bounds.Top, frameHeight, bounds.Height()), screenWidth, screenHeight);
}

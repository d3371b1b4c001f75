#include "platform/screencast/mosaic.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Red and blue trade places: RGBx in memory is 0xXXBBGGRR as a little-endian word.
uint32_t SwapRedBlue(uint32_t p) { return (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu); }

void CopyPiece(const TRect& area, const TRect& piece, const TPlacedFrame& placed, uint32_t* dest,
               int32_t destStride) {
  const TFrameView& frame = placed.Frame;
  const TRect& bounds = placed.Bounds;
  const bool scaled = frame.Width != bounds.Width() || frame.Height != bounds.Height();
  std::vector<int32_t> columns;
  if (scaled) {
    // Nearest pixel of the picture for each screen column of the piece.
    columns.resize(static_cast<size_t>(piece.Width()));
    for (int32_t x = piece.Left; x < piece.Right; ++x) {
      const int64_t column = int64_t{x - bounds.Left} * frame.Width / bounds.Width();
      columns[static_cast<size_t>(x - piece.Left)] = static_cast<int32_t>(std::min<int64_t>(column, frame.Width - 1));
    }
  }
  for (int32_t y = piece.Top; y < piece.Bottom; ++y) {
    const int64_t row = scaled ? std::min<int64_t>(int64_t{y - bounds.Top} * frame.Height / bounds.Height(), frame.Height - 1)
                               : y - bounds.Top;
    const auto* source = reinterpret_cast<const uint32_t*>(frame.Data + row * frame.Stride);
    uint32_t* out = dest + int64_t{y - area.Top} * destStride + (piece.Left - area.Left);
    const int32_t width = piece.Width();
    if (!scaled && !frame.RedFirst) {
      std::memcpy(out, source + (piece.Left - bounds.Left), static_cast<size_t>(width) * 4);
    } else if (!scaled) {
      const uint32_t* in = source + (piece.Left - bounds.Left);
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

bool PointerOnScreen(std::span<const TPointerSighting> sightings, POINT& point) {
  const TPointerSighting* newest = nullptr;
  for (const TPointerSighting& sighting : sightings) {
    if (sighting.Visible && (newest == nullptr || sighting.Sequence > newest->Sequence)) newest = &sighting;
  }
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

void ComposeArea(const TRect& area, std::span<const TPlacedFrame> frames, uint32_t* dest, int32_t destStride) {
  if (area.IsEmpty()) return;
  // Black first unless one picture covers it all (the usual case: the pointer's surroundings
  // on one monitor).
  const bool covered = std::any_of(frames.begin(), frames.end(), [&](const TPlacedFrame& placed) {
    return Usable(placed) && IntersectRect(area, placed.Bounds) == area;
  });
  if (!covered) {
    for (int32_t y = 0; y < area.Height(); ++y) {
      std::memset(dest + int64_t{y} * destStride, 0, static_cast<size_t>(area.Width()) * 4);
    }
  }
  for (const TPlacedFrame& placed : frames) {
    if (!Usable(placed)) continue;
    const TRect piece = IntersectRect(area, placed.Bounds);
    if (piece.IsEmpty()) continue;
    CopyPiece(area, piece, placed, dest, destStride);
  }
}

/*
 * Turns a share session's monitors into screen geometry. Update recomputes the layout only when
 * the share's generation changes, the monitor count changes, or a monitor with no bounds yet now
 * has a stream with a known width. Frames, Sightings and GridAt pair the session's monitors with
 * FBounds by index and stop at the shorter list. Pointer and StreamPointer both pick the newest
 * visible sighting.
 */
#include "platform/screencast/monitor_layout.h"

#include <algorithm>

bool TMonitorLayout::Update(const TShareSession& session) {
  const std::vector<TSharedMonitor>& monitors = session.Monitors();
  bool unplaced = FBounds.size() != monitors.size();
  for (size_t i = 0; i < monitors.size() && !unplaced; ++i) {
    // Empty bounds mean the layout had no size for this monitor; now its picture's size can stand
    // in.
    unplaced = FBounds[i].IsEmpty() && monitors[i].Stream && monitors[i].Stream->Width() > 0;
  }
  if (session.Generation() == FGeneration && !unplaced) return false;
  FGeneration = session.Generation();
  std::vector<TMonitorPlace> places;
  for (const TSharedMonitor& monitor : monitors) {
    places.push_back(TMonitorPlace{monitor.Portal.Bounds, monitor.Portal.HasPosition, monitor.Stream ? monitor.Stream->Width() : 0,
                                   monitor.Stream ? monitor.Stream->Height() : 0});
  }
  const TRect before = FScreen;
  const TScreenLayout layout = LayOutMonitors(places);
  FScreen = layout.Desktop;
  FBounds = layout.Monitors;
  // Only the size counts: monitors that move inside an unchanged box give false.
  return before.Width() != FScreen.Width() || before.Height() != FScreen.Height();
}

std::vector<TPlacedFrame> TMonitorLayout::Frames(const TShareSession& session) const {
  const std::vector<TSharedMonitor>& monitors = session.Monitors();
  std::vector<TPlacedFrame> frames;
  frames.reserve(monitors.size());
  for (size_t i = 0; i < monitors.size() && i < FBounds.size(); ++i) {
    // A monitor without a stream gets an empty view, which composing shows as black.
    frames.push_back(TPlacedFrame{FBounds[i], monitors[i].Stream ? monitors[i].Stream->Frame() : TFrameView{}});
  }
  return frames;
}

std::vector<TPointerSighting> TMonitorLayout::Sightings(const TShareSession& session) const {
  const std::vector<TSharedMonitor>& monitors = session.Monitors();
  std::vector<TPointerSighting> sightings;
  for (size_t i = 0; i < monitors.size() && i < FBounds.size(); ++i) {
    // A skipped monitor still uses up its index i, so Monitor indexes the session's monitors, not
    // the sightings.
    if (!monitors[i].Stream) continue;
    const TVideoStream& stream = *monitors[i].Stream;
    const TStreamCursor& cursor = stream.Cursor();
    sightings.push_back(TPointerSighting{FBounds[i], stream.Width(), stream.Height(), cursor.Visible, cursor.X, cursor.Y,
                                         cursor.Sequence, i});
  }
  return sightings;
}

bool TMonitorLayout::Pointer(const TShareSession& session, POINT& point) const {
  return PointerOnScreen(Sightings(session), point);
}

bool TMonitorLayout::StreamPointer(const TShareSession& session, TPointerSighting& seen) const {
  const std::vector<TPointerSighting> sightings = Sightings(session);
  const TPointerSighting* newest = NewestSighting(sightings);
  if (newest != nullptr) seen = *newest;
  return newest != nullptr;
}

TPixelGrid TMonitorLayout::GridAt(const TShareSession& session, const POINT& point) const {
  const std::vector<TSharedMonitor>& monitors = session.Monitors();
  for (size_t i = 0; i < monitors.size() && i < FBounds.size(); ++i) {
    if (!FBounds[i].Contains(point.x, point.y) || !monitors[i].Stream) continue;
    // The first monitor containing point wins. An unscaled picture, or one of unknown size, gives
    // the screen's grid.
    return MonitorGrid(FBounds[i], monitors[i].Stream->Width(), monitors[i].Stream->Height(), Width(), Height());
  }
  return TPixelGrid::Screen(Width(), Height());
}

#pragma once
// Where each shared monitor lies on the screen (their bounding box, from (0, 0)), and what the
// screen shows there: the monitors' pictures, and the pointer as the newest stream saw it.
#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "platform/screencast/mosaic.h"
#include "platform/screencast/share_session.h"

class TMonitorLayout {
 public:
  // Lays the monitors out when they are another share's or one has just learnt its size;
  // true when the screen's size changed.
  bool Update(const TShareSession& session);

  int32_t Width() const { return FScreen.Width(); }
  int32_t Height() const { return FScreen.Height(); }
  // Each monitor on the screen, in the session's order.
  const std::vector<TRect>& Bounds() const { return FBounds; }

  std::vector<TPlacedFrame> Frames(const TShareSession& session) const;
  // False when no stream shows the pointer now.
  bool Pointer(const TShareSession& session, POINT& point) const;
  // The same, in the pixels of the stream that shows it: the sighting, its Monitor the index.
  bool StreamPointer(const TShareSession& session, TPointerSighting& seen) const;
  // What a view around point counts (see TPixelGrid): the pixels of the monitor it lies on.
  TPixelGrid GridAt(const TShareSession& session, const POINT& point) const;

 private:
  std::vector<TPointerSighting> Sightings(const TShareSession& session) const;

  TRect FScreen;  // the monitors' bounding box on the desktop
  std::vector<TRect> FBounds;
  uint64_t FGeneration = 0;
};

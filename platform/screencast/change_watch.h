#pragma once
// Tells when an area of the stream's screen changes after a mark: another share, the pointer
// moved, or a new picture that makes the area look different. A new picture that leaves the
// area as it was does not count: Vizor's own drawing comes back in the stream, and would
// otherwise wake it again after every copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/types.h"

// What the stream showed at one moment, as far as a watch tells changes by.
struct TStreamMoment {
  uint64_t Generation = 0;        // the share
  std::vector<uint64_t> Serials;  // each monitor's picture
  std::vector<TRect> Bounds;      // each monitor on the screen
  bool PointerKnown = false;
  POINT Pointer{0, 0};
  // The same in its stream's pixels, finer than the screen's on a scaled monitor.
  size_t PointerMonitor = 0;
  POINT StreamPointer{0, 0};
};

// A monitor lying within area shows another picture now than then (in the same share).
bool NewPictureWithin(const TRect& area, const TStreamMoment& then, const TStreamMoment& now);

class TChangeWatch {
 public:
  // Fills pixels with what area of the screen shows now (the part on the screen, rows packed).
  using TCompose = std::function<void(const TRect& area, std::vector<uint32_t>& pixels)>;
  explicit TChangeWatch(TCompose compose) : FCompose(std::move(compose)) {}

  void Mark(TStreamMoment now) { FMark = std::move(now); }
  // From now on, changed runs once at the first change of area since the mark. False, and
  // nothing watched, when area has changed since the mark already.
  bool Watch(const TRect& area, const TStreamMoment& now, std::function<void()> changed);
  void Stop();
  // After the stream brought something; resized: the screen has another size now.
  void Update(const TStreamMoment& now, bool resized);

 private:
  bool Moved(const TStreamMoment& now) const;

  TCompose FCompose;
  TStreamMoment FMark;
  bool FWatching = false;
  TRect FArea;
  std::vector<uint32_t> FShown;    // what the area showed at the mark
  std::vector<uint32_t> FScratch;  // what it shows in a new picture
  std::function<void()> FChanged;
};

#include "platform/screencast/change_watch.h"

bool TChangeWatch::Moved(const TStreamMoment& now) const {
  if (now.Generation != FMark.Generation) return true;
  // Gone from every shared monitor is no move: the picture stays where it was.
  return now.PointerKnown &&
         (!FMark.PointerKnown || now.Pointer.x != FMark.Pointer.x || now.Pointer.y != FMark.Pointer.y ||
          now.PointerMonitor != FMark.PointerMonitor || now.StreamPointer.x != FMark.StreamPointer.x ||
          now.StreamPointer.y != FMark.StreamPointer.y);
}

bool NewPictureWithin(const TRect& area, const TStreamMoment& then, const TStreamMoment& now) {
  for (size_t i = 0; i < now.Serials.size() && i < then.Serials.size() && i < now.Bounds.size(); ++i) {
    if (now.Serials[i] != then.Serials[i] && !IntersectRect(area, now.Bounds[i]).IsEmpty()) return true;
  }
  return false;
}

bool TChangeWatch::Watch(const TRect& area, const TStreamMoment& now, std::function<void()> changed) {
  Stop();
  FArea = area;
  // Pictures since the mark: the copy may not have shown them. Nothing comes between the mark
  // and the copy (one tick, no dispatch), so the pictures are the copy's when the serials agree.
  if (Moved(now) || NewPictureWithin(FArea, FMark, now)) return false;
  FCompose(area, FShown);
  FChanged = std::move(changed);
  FWatching = true;
  return true;
}

void TChangeWatch::Stop() {
  FWatching = false;
  FChanged = nullptr;
}

void TChangeWatch::Update(const TStreamMoment& now, bool resized) {
  if (!FWatching) return;
  bool changed = resized || Moved(now);
  if (!changed && NewPictureWithin(FArea, FMark, now)) {
    FCompose(FArea, FScratch);
    changed = FScratch != FShown;
    // Compared once: the next picture counts against the same pixels.
    FMark.Serials = now.Serials;
  }
  if (!changed) return;
  auto tell = std::move(FChanged);
  Stop();
  if (tell) tell();
}

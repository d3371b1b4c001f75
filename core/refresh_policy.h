// When the refresh copies, pauses and wakes. Vizor stays open all day, so a still screen must
// cost nothing: the ticks run while something changes and pause once they find nothing new,
// and the screen source's first word of a change wakes them. Pure logic: the window feeds it
// each tick's inputs and every word of change, and does what it says.
#pragma once

#include <cstdint>
#include <optional>

#include "core/view_geometry.h"

// What a tick copies and shows: while it stays the same and nothing was said to change, a copy
// shows what the last one did.
struct TTickInputs {
  int32_t CursorX;
  int32_t CursorY;
  TArea Source;
  TArea Picture;
  int32_t ZoomFactor;
  bool CrosshairOn;
  bool operator==(const TTickInputs&) const = default;
};

// What to do around this tick's copy.
struct TTickPlan {
  // Before the copy: mark what the screen shows now as seen, so that only what changes after
  // the mark wakes the refresh (the copy shows everything until it).
  bool MarkBaseline;
  // After the copy: pause the ticks and watch the source area for change.
  bool Pause;
  bool operator==(const TTickPlan&) const = default;
};

class TRefreshPolicy {
 public:
  // quietTicksBeforePause: ticks in a row that must find nothing new before the refresh pauses.
  // 0 for a source that reports every change as it comes (each one is a new picture anyway):
  // then it pauses after every copy.
  explicit TRefreshPolicy(int32_t quietTicksBeforePause) : FQuietTicksBeforePause(quietTicksBeforePause) {}

  TTickPlan Tick(const TTickInputs& inputs);
  // Word of a change (the screen source, a button, a resize, a repaint). True when the ticks
  // are paused: the caller stops watching and resumes them. The next tick is never quiet.
  bool Changed();
  bool Paused() const { return FPaused; }

 private:
  int32_t FQuietTicksBeforePause;
  std::optional<TTickInputs> FLast;
  int32_t FQuietTicks = 0;
  bool FChanged = false;
  bool FPaused = false;
};

#pragma once
// The screen as one object: its size, the pointer on it and what a copy reads from.
// GetDC(NULL), ReleaseDC, GetCursorPos, GetSystemMetrics and Screen all read through the one
// source installed at start-up: the X root window on X11 desktops (platform/x11/root_screen),
// the ScreenCast stream on Wayland desktops (platform/screencast).
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/pixel_grid.h"
#include "platform/base/types.h"

class TCopySource;  // platform/x11/copy.h: what the scaled copy reads pixels from

// One GetDC(NULL): lives until ReleaseDC.
class IScreenReader {
 public:
  virtual ~IScreenReader() = default;
  // Makes area (pixels of grid, possibly reaching off the screen) ready to copy from and gives
  // the source the copy reads it through. Off the screen the copy shows black.
  virtual TCopySource& Prepare(const TRect& area, const TPixelGrid& grid) = 0;
};

class IScreenSource {
 public:
  virtual ~IScreenSource() = default;
  // Every monitor the screen shows, as one rectangle from (0, 0).
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // The pointer's position on the screen; false when it cannot be read now.
  virtual bool CursorPos(POINT& point) = 0;
  // The pixels a view around point (screen coordinates) copies, and point among them: on a
  // monitor the desktop shows smaller than its picture, the picture's own pixels, and the
  // pointer's own pixel when point is the pointer's position. Elsewhere the screen's.
  virtual TPixelGrid GridAt(const POINT& point, POINT& inGrid) {
    inGrid = point;
    return TPixelGrid::Screen(Width(), Height());
  }
  virtual std::unique_ptr<IScreenReader> OpenReader() = 0;
  // Moves the pointer by whole screen pixels, as a device would; false where this program
  // cannot move it.
  virtual bool MovePointerBy(int32_t dx, int32_t dy) = 0;

  // The change-driven refresh: the refresh marks a baseline right before a copy, and after it
  // asks to be told when area (screen coordinates) changes. WatchChanges then runs changed
  // once, from the loop, at the first sign since the mark that a copy of area would differ from
  // that copy or that the pointer moved: something drawn within area, pointer motion, a new
  // screen size. While nothing happens, watching costs no more than a slow check for what gives
  // no sign (a pointer warped by a program). False: this source cannot tell, or area changed
  // already; the caller goes on copying.
  virtual void MarkBaseline() = 0;
  virtual bool WatchChanges(const TRect& area, std::function<void()> changed) = 0;
  virtual void StopWatching() = 0;
  // True when every change comes as an event whether watched or not (a stream's new picture):
  // the refresh may pause after every copy, not only once copies found nothing new.
  virtual bool ReportsEveryChange() const { return false; }
};

// The source every call reads; the X root until another is installed.
IScreenSource& ScreenSource();
// Installs the source for the rest of the run (or, with nullptr, the X root again).
void SetScreenSource(std::unique_ptr<IScreenSource> source);

#pragma once
// The screen as one object: its size, the pointer on it and what a copy reads from.
// GetDC(NULL), ReleaseDC, GetCursorPos, GetSystemMetrics and Screen all read through the one
// source installed at start-up: the X root window on X11 desktops (platform/x11/root_screen),
// the ScreenCast stream on Wayland desktops (platform/screencast).
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/types.h"

class TCopySource;  // platform/x11/copy.h: what the scaled copy reads pixels from

// One GetDC(NULL): lives until ReleaseDC.
class IScreenReader {
 public:
  virtual ~IScreenReader() = default;
  // Makes area (screen coordinates, possibly reaching off the screen) ready to copy from and
  // gives the source the copy reads it through. Off the screen the copy shows black.
  virtual TCopySource& Prepare(const TRect& area) = 0;
};

class IScreenSource {
 public:
  virtual ~IScreenSource() = default;
  // Every monitor the screen shows, as one rectangle from (0, 0).
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // The pointer's position on the screen; false when it cannot be read now.
  virtual bool CursorPos(POINT& point) = 0;
  virtual std::unique_ptr<IScreenReader> OpenReader() = 0;
  // Moves the pointer by whole screen pixels, as a device would; false where this program
  // cannot move it.
  virtual bool MovePointerBy(int32_t dx, int32_t dy) = 0;

  // The change-driven refresh. ForgetChanges comes right before the last copy before a pause:
  // what was drawn until then is in that copy. Listen then runs changed, once, at the first sign
  // that a copy of area would differ from the last one or that the pointer moved: something
  // drawn within area, pointer motion, a new screen size. While nothing happens, listening costs
  // no more than a slow check for what gives no sign (a pointer warped by a program). False:
  // this source cannot tell, and the caller goes on copying.
  virtual void ForgetChanges() = 0;
  virtual bool Listen(const TRect& area, std::function<void()> changed) = 0;
  virtual void StopListening() = 0;
  // True when listening costs nothing beyond what the source does anyway and every change is
  // told: the refresh may pause after every copy, not only once copies found nothing new.
  virtual bool ListeningIsFree() const { return false; }
  // Called after the screen's size changed.
  void SetOnResize(std::function<void()> handler) { FOnResize = std::move(handler); }

 protected:
  void Resized() {
    if (FOnResize) FOnResize();
  }

 private:
  std::function<void()> FOnResize;
};

// The source every call reads; the X root until another is installed.
IScreenSource& ScreenSource();
// Installs the source for the rest of the run (or, with nullptr, the X root again).
void SetScreenSource(std::unique_ptr<IScreenSource> source);

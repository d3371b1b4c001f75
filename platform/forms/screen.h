#pragma once
// TScreen: the screen the program magnifies, as the installed screen source has it (the X
// root, or the desktop's shared monitors on Wayland). Its size spans every monitor. Its
// resolution is the desktop's (platform/x11/desktop_scale.h), which scaled forms follow.
#include <cstdint>
#include <functional>
#include <map>

class TScreen {
 public:
  int32_t Width() const;
  int32_t Height() const;

  // Pixels per inch, as the desktop says now: 96 where it says nothing.
  int32_t PixelsPerInch();
  // A number of pixels drawn for 96 pixels per inch, at the desktop's resolution now (for
  // windows made without a layout: the hint, the error box).
  int32_t Scaled(int32_t pixels);
  // Told when the desktop's resolution changes while the program runs.
  uint64_t AddPixelsPerInchObserver(std::function<void()> changed);
  void RemovePixelsPerInchObserver(uint64_t id);

 private:
  int32_t FPixelsPerInch = 0;  // 0: not read yet
  bool FWatching = false;
  std::map<uint64_t, std::function<void()>> FObservers;
  uint64_t FNextObserver = 1;
};

extern TScreen* Screen;

#pragma once
// TScreen: the screen the program magnifies, as the installed screen source has it (the X
// root, or the desktop's shared monitors on Wayland). Its size spans every monitor.
#include <cstdint>

class TScreen {
 public:
  int32_t Width() const;
  int32_t Height() const;
};

extern TScreen* Screen;

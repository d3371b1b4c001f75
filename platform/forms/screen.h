#pragma once
// TScreen: the X screen the program runs on. Its size spans every monitor.
#include <cstdint>

class TScreen {
 public:
  int32_t Width() const;
  int32_t Height() const;
};

extern TScreen* Screen;

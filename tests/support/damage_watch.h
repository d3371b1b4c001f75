#pragma once
// Every rectangle drawn on a window, as the X server reports it to another client (DAMAGE, raw
// rectangles, on a connection of the watch's own).
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/base/types.h"

class TDamageWatch {
 public:
  // displayName: the server the window is on ("" for $DISPLAY). Throws std::runtime_error when
  // it cannot be watched.
  TDamageWatch(Window window, const std::string& displayName);
  ~TDamageWatch();
  TDamageWatch(const TDamageWatch&) = delete;
  TDamageWatch& operator=(const TDamageWatch&) = delete;

  // What was drawn since the last call, once this program's own requests are done.
  std::vector<TRect> Take();

 private:
  Display* FDisplay = nullptr;
  int FEventBase = 0;
  unsigned long FDamage = 0;
};

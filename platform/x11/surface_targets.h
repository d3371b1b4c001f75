#pragma once
// What a TSurface draws on, inside platform/x11: a drawable with its GC, Xft and Render targets.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

struct TSurfaceTargets {
  Drawable Target = 0;
  GC Gc = nullptr;
  XftDraw* Draw = nullptr;
  Picture Pict = 0;
};

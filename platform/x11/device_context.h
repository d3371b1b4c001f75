#pragma once
// What an HDC is on X: a Render picture to copy into or from, a GC for lines, and for a
// window the clip box, kept current from the window's own structure events.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <cstdint>
#include <unordered_map>

#include "platform/gdi.h"

struct TDeviceContext {
  Window Drawable = 0;
  bool IsScreen = false;
  Picture Pict = 0;
  GC Gc = nullptr;
  COLORREF PenColor = clBlack;
  int32_t PenX = 0;
  int32_t PenY = 0;
  // Window contexts: client size, map state and the mapped children's rectangles.
  bool Viewable = false;
  int32_t Width = 0;
  int32_t Height = 0;
  std::unordered_map<Window, XRectangle> Children;  // mapped children only
  uint64_t ObserverId = 0;
  TRect ClipBox;            // cached; recomputed when ClipDirty
  bool ClipDirty = true;
  XTransform LastTransform{};  // source pictures: the transform last set, to skip resetting it
  bool HasTransform = false;
};

// The device context of one of our windows, drawing clipped by its child windows.
HDC CreateWindowDC(Window window);
void DestroyWindowDC(HDC dc);

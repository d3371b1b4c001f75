#include "platform/x11/pointer_nudge.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/x11/display.h"

bool MovePointerBy(int32_t dx, int32_t dy) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  // Asked each time: a nudge follows a key press, and the answer costs one round trip.
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    return false;  // on another screen
  }
  if (x.ScreenWidth() <= 0 || x.ScreenHeight() <= 0) return false;  // no edges to keep it within
  // Absolute, from the position just read: the step is then exactly the one asked for,
  // whatever the server would make of relative motion, and the edges are ours to clamp.
  const int64_t targetX = std::clamp<int64_t>(int64_t{rootX} + dx, 0, x.ScreenWidth() - 1);
  const int64_t targetY = std::clamp<int64_t>(int64_t{rootY} + dy, 0, x.ScreenHeight() - 1);
  if (targetX == rootX && targetY == rootY) return true;
  XTestFakeMotionEvent(display, x.ScreenNumber(), static_cast<int>(targetX),
                       static_cast<int>(targetY), CurrentTime);
  XFlush(display);  // now, not with the next round of the loop
  return true;
}

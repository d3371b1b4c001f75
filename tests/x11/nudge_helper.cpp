// Nudges the pointer on $DISPLAY by (5, 5) and tells by its exit code what happened: 0 moved,
// 1 MovePointerBy said false yet the pointer moved, 2 no display, 3 false and the pointer
// stayed, 4 true but the pointer stayed.
#include <X11/Xlib.h>

#include "platform/base/exception.h"
#include "platform/x11/display.h"
#include "platform/x11/pointer_nudge.h"

namespace {
int PointerX() {
  Display* display = TXDisplay::Instance().Dpy();
  Window root = 0, child = 0;
  int x = 0, y = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(display, TXDisplay::Instance().Root(), &root, &child, &x, &y, &winX, &winY, &mask);
  return x;
}
}  // namespace

int main() {
  try {
    TXDisplay::Instance();
  } catch (Exception&) {
    return 2;
  }
  const int before = PointerX();
  const bool moved = MovePointerBy(5, 5);
  XSync(TXDisplay::Instance().Dpy(), False);
  const bool changed = PointerX() != before;
  TXDisplay::Close();
  if (moved) return changed ? 0 : 4;
  return changed ? 1 : 3;
}

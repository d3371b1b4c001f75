/*
 * Watches a window from a second connection through a DAMAGE object that reports raw rectangles,
 * and drains its notify events when Take is called.
 */
#include "tests/support/damage_watch.h"

#include <X11/extensions/Xdamage.h>

#include <stdexcept>

#include "platform/x11/display.h"

TDamageWatch::TDamageWatch(Window window, const std::string& displayName) {
  FDisplay = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (FDisplay == nullptr) throw std::runtime_error("no second connection");
  int error = 0;
  if (!XDamageQueryExtension(FDisplay, &FEventBase, &error)) {
    XCloseDisplay(FDisplay);
    throw std::runtime_error("no DAMAGE extension");
  }
  FDamage = XDamageCreate(FDisplay, window, XDamageReportRawRectangles);
  // The sync makes the DAMAGE object exist before the constructor returns, so later drawing is
  // reported.
  XSync(FDisplay, False);
}

TDamageWatch::~TDamageWatch() {
  XDamageDestroy(FDisplay, FDamage);
  XCloseDisplay(FDisplay);
}

std::vector<TRect> TDamageWatch::Take() {
  // The server finishes our drawing first; the watch's sync then queues every notify that drawing
  // caused.
  XSync(TXDisplay::Instance().Dpy(), False);
  XSync(FDisplay, False);
  std::vector<TRect> rects;
  while (XPending(FDisplay) > 0) {
    XEvent event;
    XNextEvent(FDisplay, &event);
    if (event.type != FEventBase + XDamageNotify) continue;
    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
    // Corners, not size: area 10,20 of 5x4 gives {10, 20, 15, 24}.
    rects.push_back(TRect{damage.area.x, damage.area.y, damage.area.x + damage.area.width,
                          damage.area.y + damage.area.height});
  }
  return rects;
}

/*
 * Turns each FocusIn and FocusOut X event into a TFocusEvent for the watcher through an event-loop
 * filter that never takes the event. The watcher therefore sees a focus change first, and the
 * modal check, the observers and the window's target still get the same event.
 */
#include "platform/x11/focus_watch.h"

#include <X11/Xlib.h>

#include "platform/x11/event_loop.h"

// The casts below keep Xlib's mode and detail numbers as they are, so the enum order must match
// the Notify constants; these checks pin some of the values.
static_assert(static_cast<int>(TFocusEvent::TMode::fmWhileGrabbed) == NotifyWhileGrabbed &&
              static_cast<int>(TFocusEvent::TMode::fmGrab) == NotifyGrab);
static_assert(static_cast<int>(TFocusEvent::TDetail::fdNone) == NotifyDetailNone &&
              static_cast<int>(TFocusEvent::TDetail::fdInferior) == NotifyInferior &&
              static_cast<int>(TFocusEvent::TDetail::fdPointer) == NotifyPointer);

uint64_t WatchFocus(std::function<void(const TFocusEvent&)> watcher) {
  return TEventLoop::Instance().AddFilter([watcher = std::move(watcher)](XEvent& event) {
    if (event.type != FocusIn && event.type != FocusOut) return false;
    const XFocusChangeEvent& focus = event.xfocus;
    watcher(TFocusEvent{focus.type == FocusIn, focus.window, static_cast<TFocusEvent::TMode>(focus.mode),
                        static_cast<TFocusEvent::TDetail>(focus.detail)});
    // False passes the event on to the later filters and the window's target.
    return false;
  });
}

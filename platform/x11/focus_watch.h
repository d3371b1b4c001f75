#pragma once
// Changes of the keyboard focus in X's own terms, for whoever follows a window's activation (the
// screen reader bridge): it can tell a real change from the focus moving inside the window or
// going to a grab.
#include <cstdint>
#include <functional>

#include "platform/base/types.h"

struct TFocusEvent {
  enum class TMode { fmNormal, fmGrab, fmUngrab, fmWhileGrabbed };
  enum class TDetail {
    fdAncestor,
    fdVirtual,
    fdInferior,  // between the window and one inside it
    fdNonlinear,
    fdNonlinearVirtual,
    fdPointer,  // the focus follows the pointer: the window under it
    fdPointerRoot,
    fdNone,
  };
  bool In = true;  // false: the focus left the window
  TWindowId Window = 0;
  TMode Mode = TMode::fmNormal;
  TDetail Detail = TDetail::fdNonlinear;
};

// Focus changes of every window, seen first, as the loop's filters see events; a watcher takes
// none. An event-loop filter: TEventLoop::RemoveFilter with the id ends the watch.
uint64_t WatchFocus(std::function<void(const TFocusEvent&)> watcher);

/*
 * Tells whether the X server is XWayland, by the extension named XWAYLAND or, failing that, by a
 * RandR output whose name begins with XWAYLAND; servers without RandR 1.3 count as not XWayland.
 */
#include "platform/x11/xwayland.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>

#include "platform/x11/display.h"

bool IsXWaylandServer() {
  Display* display = TXDisplay::Instance().Dpy();
  int opcode = 0, eventBase = 0, errorBase = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &eventBase, &errorBase)) return true;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
  int major = 0, minor = 0;
  // GetScreenResourcesCurrent is RandR 1.3; it does not make the server probe the outputs.
  if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, TXDisplay::Instance().Root());
  if (resources == nullptr) return false;
  bool found = false;
  // Stops at the first match; an output whose info cannot be read is skipped.
  for (int i = 0; i < resources->noutput && !found; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    // Only the first 8 characters are compared, so XWAYLAND0 and XWAYLAND12 both match.
    found = output->name != nullptr && std::strncmp(output->name, "XWAYLAND", 8) == 0;
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return found;
}

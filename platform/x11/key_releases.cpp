/*
 * Adds key releases to a window's event selection for this object's lifetime: the constructor
 * saves the selection and widens it, and the destructor puts the saved selection back.
 */
#include "platform/x11/key_releases.h"

#include <X11/Xlib.h>

#include "platform/x11/display.h"

TKeyReleaseSelection::TKeyReleaseSelection(TWindowId window) : FWindow(window) {
  Display* display = TXDisplay::Instance().Dpy();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, FWindow, &attributes)) {
    // your_event_mask is this connection's own selection, so other clients' selections are left
    // alone.
    FEventMask = attributes.your_event_mask;
    XSelectInput(display, FWindow, FEventMask | KeyReleaseMask);
  }
}

TKeyReleaseSelection::~TKeyReleaseSelection() {
  if (TXDisplay::IsOpen() && FEventMask != 0) XSelectInput(TXDisplay::Instance().Dpy(), FWindow, FEventMask);
}

#include "platform/x11/root_property.h"

#include <X11/Xlib.h>

#include "platform/x11/display.h"

bool RootPropertySet(const char* name) {
  TXDisplay& x = TXDisplay::Instance();
  const Atom atom = XInternAtom(x.Dpy(), name, True);
  if (atom == None) return false;
  // A read of no length tells the type and how much there is.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  const int status =
      XGetWindowProperty(x.Dpy(), x.Root(), atom, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &value);
  if (value != nullptr) XFree(value);
  return status == Success && type != None && after > 0;
}

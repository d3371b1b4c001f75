#include "platform/x11/key_text.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/display.h"

TKeyText LookupKeyText(uint32_t keycode, uint32_t state) {
  // The lookup reads only the connection, the keycode and the state of the event.
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = TXDisplay::Instance().Dpy();
  key.keycode = keycode;
  key.state = state;
  char latin1[32];
  KeySym keySym = NoSymbol;
  const int length = XLookupString(&key, latin1, sizeof latin1, &keySym, nullptr);
  return TKeyText{keySym, std::string(latin1, static_cast<size_t>(length > 0 ? length : 0))};
}

std::string KeySymName(unsigned long keySym) {
  const char* name = XKeysymToString(keySym);
  return name != nullptr ? name : "";
}

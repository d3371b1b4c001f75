#pragma once
// A key press or release, read once by the event loop and handed on as it is: to the key
// filters first (a screen reader's key listeners), then to the window's own handling. X-free:
// keysyms and modifier bits are plain numbers here.
#include <cstdint>
#include <string>

#include "platform/base/types.h"

// Modifier bits of key and pointer events. They have the values of X's state masks (which GDK's,
// and so ATK's, share): a state passes on as the server sent it, pointer-button bits included.
enum : uint32_t {
  kmShift = 1u << 0,
  kmLock = 1u << 1,
  kmControl = 1u << 2,
  kmAlt = 1u << 3,    // Mod1
  kmSuper = 1u << 6,  // Mod4
};

struct TKeyEvent {
  bool Press = true;  // false: a release
  TWindowId Window = 0;
  uint32_t KeySym = 0;     // X's standard numbering, as the keymap reads Keycode under Modifiers; 0: none
  uint32_t Modifiers = 0;  // kmShift...: the state at the time of the key
  uint32_t Keycode = 0;    // the hardware code
  std::string Text;        // what the key types, in UTF-8; empty when it types nothing
  uint32_t Time = 0;       // the server's time
};

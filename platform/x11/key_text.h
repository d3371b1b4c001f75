#pragma once
// A key as the server's keymap reads it, for code that hands keys on in another toolkit's terms
// (the screen reader bridge). X-free: keysyms and modifier states are plain numbers here.
#include <cstdint>
#include <string>

struct TKeyText {
  unsigned long KeySym = 0;  // 0: none
  std::string Latin1;        // what the key types, in Latin-1; empty when it types nothing
};

// The keysym and text of a key with this keycode under these modifiers (an event's state).
TKeyText LookupKeyText(uint32_t keycode, uint32_t state);
// The keysym's name ("Return", "a"); empty for one without.
std::string KeySymName(unsigned long keySym);

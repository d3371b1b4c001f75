#pragma once
// The keys our windows answer to: keysyms in X's standard numbering (the values only), and with
// the key event, its modifier bits (kmShift...).
#include <cstdint>

#include "platform/x11/key_event.h"

enum : uint32_t {
  ksSpace = 0x0020,
  ksPlus = 0x002b,
  ksMinus = 0x002d,
  ksEqual = 0x003d,
  ks0 = 0x0030,
  ks1 = 0x0031,
  ksC = 0x0043,
  ksc = 0x0063,
  ksReturn = 0xff0d,
  ksEscape = 0xff1b,
  ksLeft = 0xff51,
  ksUp = 0xff52,
  ksRight = 0xff53,
  ksDown = 0xff54,
  ksKPEnter = 0xff8d,
  ksKPAdd = 0xffab,
  ksKPSubtract = 0xffad,
};

#include "core/readout.h"

#include <cstdio>

// The longest texts are 23 and 27 characters; a buffer of 100 always fits them.

std::string PositionText(int32_t x, int32_t y) {
  char buffer[100];
  std::snprintf(buffer, sizeof buffer, "%d;%d", x, y);
  return buffer;
}

// Bits 24 to 31 are ignored, so CLR_INVALID (0xFFFFFFFF) reads as white. The hex fields are
// unpadded, so a component below 16 takes one digit.
std::string ColorText(uint32_t color) {
  const unsigned red = color & 0xFFu;
  const unsigned green = (color >> 8) & 0xFFu;
  const unsigned blue = (color >> 16) & 0xFFu;
  char buffer[100];
  std::snprintf(buffer, sizeof buffer, "r:%d g:%d b:%d - #%x%x%x", static_cast<int>(red),
                static_cast<int>(green), static_cast<int>(blue), red, green, blue);
  return buffer;
}

// What the colour key copies: always six lower-case digits, as colour fields take them.
std::string HexColorText(uint32_t color) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", color & 0xFFu, (color >> 8) & 0xFFu, (color >> 16) & 0xFFu);
  return buffer;
}

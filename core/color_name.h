// The colour by name, for those who cannot tell colours apart and for screen readers: the
// nearest of CSS's named colours.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// One of the named colours of CSS Color Level 4, its keyword split into words, its value as
// CSS writes it (0xRRGGBB).
struct TNamedColor {
  const char* Name;
  uint32_t Rgb;
};

// All 148, in the list's (alphabetical) order.
std::span<const TNamedColor> NamedColors();

// color laid out 0x00BBGGRR (bits 24 to 31 ignored). A named colour's value gives its name
// ("red"); any other colour the nearest by CIEDE2000, marked as near ("near dark olive
// green"). Two names of one value are both said ("aqua or cyan"); of gray and grey, which
// are spellings of one word, only "gray".
std::string ColorName(uint32_t color);

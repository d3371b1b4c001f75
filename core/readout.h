// The status texts of the readout, byte-exact.
#pragma once

#include <cstdint>
#include <string>

std::string PositionText(int32_t x, int32_t y);
std::string ColorText(uint32_t color);  // color laid out 0x00BBGGRR
// "#rrggbb", zero-padded, lower case; bits 24 to 31 ignored.
std::string HexColorText(uint32_t color);

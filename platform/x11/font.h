#pragma once
// The one user-interface font's metrics, for laying out text (platform/x11/text.h draws it).
#include <cstdint>
#include <string>

int32_t TextWidth(const std::string& text);
int32_t TextHeight();
int32_t TextAscent();

// The font's size in pixels: 11 as the layout was made, more on a screen of more pixels per
// inch. Every text drawn or measured after the call is of the new size.
constexpr int32_t DefaultTextPixelSize = 11;
int32_t TextPixelSize();
void SetTextPixelSize(int32_t pixels);

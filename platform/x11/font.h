#pragma once
// The one user-interface font's metrics, for laying out text (platform/x11/text.h draws it).
#include <cstdint>
#include <string>

int32_t TextWidth(const std::string& text);
int32_t TextHeight();
int32_t TextAscent();

#pragma once
// Moving the pointer from the keyboard, by whole screen pixels.
#include <cstdint>

// Moves the pointer by (dx, dy) screen pixels from where it is, stopping at the screen's
// edges. It moves as a device would (XTest), so whatever follows the pointer through raw
// motion hears of it, which a warp would not tell. False when the server has no XTest or the
// pointer is on another X screen; then it stays where it is.
bool MovePointerBy(int32_t dx, int32_t dy);

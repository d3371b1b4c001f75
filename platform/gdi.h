#pragma once
// The Windows-shaped drawing and query calls the magnifier is written against.
// No X type appears here: a device context is an opaque handle.
#include <cstdint>

#include "platform/base/pixel_grid.h"
#include "platform/base/types.h"

struct TDeviceContext;
using HDC = TDeviceContext*;
struct TWindowHandle;
using HWND = TWindowHandle*;  // only NULL, the whole screen, is asked for by handle

constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// GetClipBox results.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// GetDC(NULL): what the whole screen shows, our own windows included.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
bool GetCursorPos(POINT* point);
int GetSystemMetrics(int index);

// The pixels a screen context's copies count from now on (the screen's own until set); false for
// another context.
bool SelectPixelGrid(HDC screen, const TPixelGrid& grid);
// Nearest-neighbour scaled copy; any extent <= 0 draws nothing; source outside the screen is black.
bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                uint32_t rop);
int GetClipBox(HDC dc, TRect* rect);
// CLR_INVALID outside the drawable part of the window.
COLORREF GetPixel(HDC dc, int32_t x, int32_t y);
COLORREF SetDCPenColor(HDC dc, COLORREF color);
bool MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous);
// One pixel wide, the end point left out.
bool LineTo(HDC dc, int32_t x, int32_t y);

// The device context of one of our windows (a form's canvas), drawing clipped by its child
// windows; nullptr when the window is gone. It belongs to its window: ReleaseDC leaves it.
HDC CreateWindowDC(TWindowId window);
void DestroyWindowDC(HDC dc);

#pragma once
// The Windows-shaped drawing and query calls the magnifier is written against, on X11.
// No X type appears here: a device context is an opaque handle.
#include <algorithm>
#include <cstdint>

struct TDeviceContext;
using HDC = TDeviceContext*;
struct TWindowHandle;
using HWND = TWindowHandle*;  // only NULL, the whole screen, is asked for by handle
using TColor = uint32_t;      // 0x00BBGGRR; system colours have the top bit set
using COLORREF = uint32_t;

constexpr TColor clBlack = 0x00000000;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBlue = 0x00FF0000;
constexpr TColor clRed = 0x000000FF;
constexpr TColor clGray = 0x00808080;
// System colours, resolved by ColorToRGB.
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clBtnShadow = 0x80000010;
constexpr TColor clBtnText = 0x80000012;
constexpr TColor clBtnHighlight = 0x80000014;
constexpr TColor cl3DDkShadow = 0x80000015;
constexpr TColor cl3DLight = 0x80000016;
constexpr TColor clInfoText = 0x80000017;
constexpr TColor clInfoBk = 0x80000018;
constexpr TColor clGrayText = 0x80000011;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clWindow = 0x80000005;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// GetClipBox results.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

struct POINT {
  int32_t x;
  int32_t y;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TRect&) const = default;
};

// The smallest rectangle holding both; an empty one adds nothing.
inline TRect UnionRect(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// The system colour's RGB, or the colour itself when it is not a system colour.
TColor ColorToRGB(TColor color);

// GetDC(NULL): what the whole screen shows, our own windows included.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
bool GetCursorPos(POINT* point);
int GetSystemMetrics(int index);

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

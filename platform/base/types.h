#pragma once
// The plain value types every layer shares: rectangles, points and colours. No OS, no X.
#include <algorithm>
#include <cstdint>

// A native window's id (an X window id), opaque above the platform layer.
using TWindowId = unsigned long;

using TColor = uint32_t;  // 0x00BBGGRR; system colours have the top bit set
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

// The part both share; empty (possibly inverted, never drawn) when they do not meet.
inline TRect IntersectRect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

// The system colour's RGB, or the colour itself when it is not a system colour.
constexpr TColor ColorToRGB(TColor color) {
  if ((color & 0x80000000u) == 0) return color & 0x00FFFFFF;
  switch (color) {
    case clBtnFace:
    case cl3DLight:
      return 0x00C8D0D4;  // 212, 208, 200
    case clBtnShadow:
    case clGrayText:
      return 0x00808080;
    case clBtnHighlight:
    case clWindow:
      return 0x00FFFFFF;
    case cl3DDkShadow:
      return 0x00404040;
    case clInfoBk:
      return 0x00E1FFFF;  // 255, 255, 225
    case clBtnText:
    case clWindowText:
    case clInfoText:
    default:
      return 0x00000000;
  }
}

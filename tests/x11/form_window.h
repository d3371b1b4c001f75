#pragma once
// A window shaped like the magnifier's form, built from plain X windows: a client area with a
// tool panel child over the top 25 rows and a status bar child over the bottom 19, and the
// window device context the drawing calls take.
#include <X11/Xlib.h>

#include <cstdint>

#include "platform/gdi.h"
#include "tests/support/x_helpers.h"

class TFormWindow {
 public:
  static constexpr int32_t PanelHeight = 25;
  static constexpr int32_t StatusHeight = 19;
  static constexpr uint32_t FaceColour = 0x00C8D0D4;
  static constexpr uint32_t PanelColour = 0x00123456;
  static constexpr uint32_t StatusColour = 0x00654321;

  // Client size width x height at (x, y) on the root; mapped unless told otherwise.
  TFormWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool show = true);
  ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  Window Id() const { return FWindow.Id(); }
  HDC Dc() const { return FDc; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

  void Show() { FWindow.Show(); Settle(); }
  void Hide() { FWindow.Hide(); }
  void Move(int32_t x, int32_t y);
  // Resizes the client area and keeps the status bar at its bottom, as alignment would.
  void Resize(int32_t width, int32_t height);
  // Back to the plain background colour everywhere but the children.
  void Clear();
  TPixels Read() const { return ReadPixels(Id(), 0, 0, FWidth, FHeight); }

 private:
  int32_t FWidth;
  int32_t FHeight;
  TTestWindow FWindow;
  TTestWindow FPanel;
  TTestWindow FStatus;
  HDC FDc = nullptr;
};

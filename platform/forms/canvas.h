#pragma once
// TCanvas and TPen: drawing on a window's device context, obtained when first needed.
#include <functional>
#include <memory>

#include "platform/gdi.h"

class TPen {
 public:
  explicit TPen(std::function<HDC()> handle) : FHandle(std::move(handle)) {}
  TColor Color() const { return FColor; }
  void SetColor(TColor color);

 private:
  std::function<HDC()> FHandle;
  TColor FColor = clBlack;
};

class TCanvas {
 public:
  // handle yields the device context, or throws when it cannot be had.
  explicit TCanvas(std::function<HDC()> handle);

  HDC Handle() const { return FHandle(); }
  TRect ClipRect() const;
  TColor Pixels(int32_t x, int32_t y) const;
  TPen* Pen() { return &FPen; }
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);

 private:
  std::function<HDC()> FHandle;
  TPen FPen;
};

/*
 * Each call asks the handle function for the device context anew and passes it to the matching
 * call of platform/gdi.h.
 */
#include "platform/forms/canvas.h"

void TPen::SetColor(TColor color) {
  // Stored before the handle is asked for, which may throw.
  FColor = color;
  SetDCPenColor(FHandle(), color);
}

TCanvas::TCanvas(std::function<HDC()> handle) : FHandle(handle), FPen(handle) {}

TRect TCanvas::ClipRect() const {
  TRect rect;
  GetClipBox(Handle(), &rect);
  return rect;
}

TColor TCanvas::Pixels(int32_t x, int32_t y) const { return GetPixel(Handle(), x, y); }

void TCanvas::MoveTo(int32_t x, int32_t y) { MoveToEx(Handle(), x, y, nullptr); }

void TCanvas::LineTo(int32_t x, int32_t y) { ::LineTo(Handle(), x, y); }

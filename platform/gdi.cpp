#include "platform/gdi.h"

#include <cassert>
#include <memory>
#include <optional>

#include "platform/screen_source.h"
#include "platform/x11/copy.h"
#include "platform/x11/root_screen.h"

// A window context (the form's canvas) or the screen's (GetDC(NULL)), never both.
struct TDeviceContext {
  std::unique_ptr<TWindowTarget> Window;
  std::unique_ptr<IScreenReader> Screen;
  std::optional<TPixelGrid> Grid;  // none: the screen's pixels, whatever its size then
  COLORREF PenColor = clBlack;
  int32_t PenX = 0;
  int32_t PenY = 0;
};

namespace {

// Never destroyed: forms stop their watching of it up to the very end of the program, when
// the application destroys them after the function-local statics are gone.
std::unique_ptr<IScreenSource>& InstalledSource() {
  static auto& source = *new std::unique_ptr<IScreenSource>;
  return source;
}

POINT GLastCursor{0, 0};

}  // namespace

IScreenSource& ScreenSource() {
  std::unique_ptr<IScreenSource>& source = InstalledSource();
  if (!source) source = CreateRootScreen();
  return *source;
}

void SetScreenSource(std::unique_ptr<IScreenSource> source) { InstalledSource() = std::move(source); }

HDC CreateWindowDC(TWindowId window) {
  std::unique_ptr<TWindowTarget> target = TWindowTarget::Create(window);
  if (!target) return nullptr;
  auto dc = new TDeviceContext;
  dc->Window = std::move(target);
  return dc;
}

void DestroyWindowDC(HDC dc) {
  assert(dc == nullptr || dc->Window);
  delete dc;
}

HDC GetDC(HWND window) {
  if (window != nullptr) return nullptr;
  auto dc = new TDeviceContext;
  dc->Screen = ScreenSource().OpenReader();
  return dc;
}

int ReleaseDC(HWND, HDC dc) {
  if (dc == nullptr) return 0;
  if (!dc->Screen) return 0;  // window contexts belong to their window
  delete dc;
  return 1;
}

bool GetCursorPos(POINT* point) {
  if (point == nullptr) return false;
  // Where the pointer cannot be read now (on another X screen), the last position stays.
  POINT now;
  if (ScreenSource().CursorPos(now)) GLastCursor = now;
  *point = GLastCursor;
  return true;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return ScreenSource().Width();
    case SM_CYSCREEN:
      return ScreenSource().Height();
    default:
      return 0;
  }
}

bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                uint32_t rop) {
  if (dest == nullptr || source == nullptr || rop != SRCCOPY) return false;
  if (!dest->Window || !source->Screen) return false;  // the screen is read, windows are drawn on
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return false;
  const TRect area{sourceX, sourceY, sourceX + sourceWidth, sourceY + sourceHeight};
  const TPixelGrid grid = source->Grid.value_or(TPixelGrid::Screen(ScreenSource().Width(), ScreenSource().Height()));
  dest->Window->StretchFrom(source->Screen->Prepare(area, grid), area, TRect{x, y, x + width, y + height});
  return true;
}

bool SelectPixelGrid(HDC screen, const TPixelGrid& grid) {
  if (screen == nullptr || !screen->Screen) return false;
  screen->Grid = grid;
  return true;
}

int GetClipBox(HDC dc, TRect* rect) {
  if (dc == nullptr || rect == nullptr) return RGN_ERROR;
  if (dc->Screen) {
    *rect = TRect{0, 0, ScreenSource().Width(), ScreenSource().Height()};
    return SIMPLEREGION;
  }
  *rect = dc->Window->ClipBox();
  return rect->IsEmpty() ? NULLREGION : SIMPLEREGION;
}

COLORREF GetPixel(HDC dc, int32_t x, int32_t y) {
  if (dc == nullptr || !dc->Window) return CLR_INVALID;
  TRect clip;
  if (GetClipBox(dc, &clip) == RGN_ERROR || !clip.Contains(x, y)) return CLR_INVALID;
  return dc->Window->ReadPixel(x, y);
}

COLORREF SetDCPenColor(HDC dc, COLORREF color) {
  if (dc == nullptr || !dc->Window) return CLR_INVALID;
  const COLORREF previous = dc->PenColor;
  dc->Window->SetPenColor(color);
  dc->PenColor = color;
  return previous;
}

bool MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous) {
  if (dc == nullptr) return false;
  if (previous != nullptr) *previous = POINT{dc->PenX, dc->PenY};
  dc->PenX = x;
  dc->PenY = y;
  return true;
}

bool LineTo(HDC dc, int32_t x, int32_t y) {
  if (dc == nullptr || !dc->Window) return false;
  // An iconified or hidden window has nothing to draw on: no request for a line nobody sees,
  // 100 times a second.
  TRect clip;
  if (GetClipBox(dc, &clip) != NULLREGION) dc->Window->Line(dc->PenX, dc->PenY, x, y);
  dc->PenX = x;
  dc->PenY = y;
  return true;
}

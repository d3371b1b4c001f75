/*
 * Builds a form-shaped window from a top-level window and two children, with a window context over
 * it. Move and Resize call Settle and Clear calls XSync before returning, so later pixel reads see
 * the result.
 */
#include "tests/x11/form_window.h"

#include "platform/gdi.h"
#include "platform/x11/display.h"

TFormWindow::TFormWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool show)
    : FWidth(width),
      FHeight(height),
      FWindow(TXDisplay::Instance().Root(), x, y, width, height, FaceColour),
      FPanel(FWindow.Id(), 0, 0, width, PanelHeight, PanelColour),
      FStatus(FWindow.Id(), 0, height - StatusHeight, width, StatusHeight, StatusColour) {
  // The children are mapped before the parent, so mapping the parent shows all three together.
  FPanel.Show();
  FStatus.Show();
  FDc = CreateWindowDC(FWindow.Id());
  if (show) Show();
}

// The destructor body runs before the member windows are destroyed, so the context goes first.
TFormWindow::~TFormWindow() { DestroyWindowDC(FDc); }

void TFormWindow::Move(int32_t x, int32_t y) {
  XMoveWindow(TXDisplay::Instance().Dpy(), Id(), x, y);
  Settle();
}

void TFormWindow::Resize(int32_t width, int32_t height) {
  Display* display = TXDisplay::Instance().Dpy();
  XResizeWindow(display, Id(), static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  XMoveResizeWindow(display, FPanel.Id(), 0, 0, static_cast<unsigned int>(width), PanelHeight);
  // For a height of 100 the status bar starts at row 81, which leaves picture rows 25 to 80.
  XMoveResizeWindow(display, FStatus.Id(), 0, height - StatusHeight, static_cast<unsigned int>(width),
                    StatusHeight);
  FWidth = width;
  FHeight = height;
  Settle();
}

void TFormWindow::Clear() {
  XClearWindow(TXDisplay::Instance().Dpy(), Id());
  XSync(TXDisplay::Instance().Dpy(), False);
}

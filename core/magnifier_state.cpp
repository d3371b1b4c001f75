#include "core/magnifier_state.h"

#include <cstdio>

namespace {

constexpr int32_t MinZoom = 1;
constexpr int32_t MaxZoom = 20;

std::string ZoomText(int32_t zoomFactor) {
  char buffer[100];
  std::snprintf(buffer, sizeof buffer, "1 : %d ", zoomFactor);
  return buffer;
}

}  // namespace

void TMagnifierState::ResetView() {
  FZoomFactor = 2;
  FCrosshairOn = false;
}

// The limit tests come before the change: the click that reaches a limit does not yet
// disable its button, only the next click, made at the limit, does.
TZoomUpdate TMagnifierState::ZoomIn() {
  TZoomUpdate update;
  if (FZoomFactor >= MaxZoom)
    update.ZoomInEnabled = false;
  else
    ++FZoomFactor;
  update.ZoomOutEnabled = true;
  update.ZoomText = ZoomText(FZoomFactor);
  return update;
}

TZoomUpdate TMagnifierState::OriginalSize() {
  FZoomFactor = MinZoom;
  return {.ZoomInEnabled = true, .ZoomOutEnabled = false, .ZoomText = ZoomText(FZoomFactor)};
}

TZoomUpdate TMagnifierState::ZoomOut() {
  TZoomUpdate update;
  if (FZoomFactor <= MinZoom) {
    update.ZoomOutEnabled = false;
  } else {
    --FZoomFactor;
    update.ZoomInEnabled = true;
  }
  update.ZoomText = ZoomText(FZoomFactor);
  return update;
}

bool TMagnifierState::ToggleCrosshair() {
  FCrosshairOn = !FCrosshairOn;
  return FCrosshairOn;
}

int32_t TMagnifierState::ZoomFactor() const { return FZoomFactor; }

bool TMagnifierState::CrosshairOn() const { return FCrosshairOn; }

// The magnifier's two settings and the rules of the four tool buttons.
// The rules return what the window must change; they never read the buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TZoomUpdate {
  std::optional<bool> ZoomInEnabled;   // empty: leave the button as it is
  std::optional<bool> ZoomOutEnabled;
  std::string ZoomText;                // "1 : %d "
  bool operator==(const TZoomUpdate&) const = default;
};

class TMagnifierState {
 public:
  void ResetView();
  TZoomUpdate ZoomIn();
  TZoomUpdate OriginalSize();
  TZoomUpdate ZoomOut();
  bool ToggleCrosshair();
  int32_t ZoomFactor() const;
  bool CrosshairOn() const;

 private:
  // The starting values of ResetView, so the state is sane even before it is called.
  int32_t FZoomFactor = 2;
  bool FCrosshairOn = false;
};

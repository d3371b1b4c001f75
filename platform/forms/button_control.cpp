/*
 * Tracks a left press as pressed and held. Only a release inside the bounds after a press here
 * clicks, and each change of held repaints.
 */
#include "platform/forms/button_control.h"

void TButtonControl::SetHeld(bool held) {
  if (held == FHeld) return;
  FHeld = held;
  Repaint();
}

void TButtonControl::MouseDown(TMouseButton button, int32_t, int32_t) {
  if (button != TMouseButton::mbLeft || !Enabled()) return;
  FPressed = true;
  SetHeld(true);
}

void TButtonControl::MouseMove(int32_t x, int32_t y) {
  if (FPressed) SetHeld(Inside(x, y));
}

void TButtonControl::MouseUp(TMouseButton button, int32_t x, int32_t y) {
  if (button != TMouseButton::mbLeft || !FPressed) return;
  FPressed = false;
  SetHeld(false);
  if (Inside(x, y)) Click();
}

// Drops the press without a click.
void TButtonControl::CancelMode() {
  FPressed = false;
  SetHeld(false);
}

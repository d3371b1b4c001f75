#pragma once
// TButtonControl: what every button of ours does with the mouse, computed in one place. A
// click is a left press and a left release over the same button; while the press lasts the
// button is held exactly while the pointer is over it. Subclasses map the state to a look.
#include "platform/forms/control.h"

class TButtonControl : public TControl {
 public:
  using TControl::TControl;

  // A click as the mouse makes it: nothing when disabled.
  virtual void Click() = 0;

  void MouseDown(TMouseButton button, int32_t x, int32_t y) override;
  void MouseMove(int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, int32_t x, int32_t y) override;
  void CancelMode() override;

 protected:
  // Pressed here, and the pointer is over it.
  bool Held() const { return FHeld; }

 private:
  void SetHeld(bool held);
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < Width() && y < Height(); }

  bool FPressed = false;  // the left button went down on us and is still held
  bool FHeld = false;     // ... and the pointer is over us
};

#pragma once
// TDialogButton: a dialog's push button with a caption, the default one outlined in dark; its
// press and click are TButtonControl's, as every button's.
#include "platform/forms/button_control.h"

class TDialogButton : public TButtonControl {
 public:
  explicit TDialogButton(TComponent* owner);

  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

  void Click() override;
  void Paint(TSurface& surface) override;
  TAccessibleRole AccessibleRole() const override { return TAccessibleRole::arPushButton; }

 private:
  TNotifyEvent FOnClick;
};

/*
 * Makes a push button of 75 by 23 that runs OnClick only while it is enabled. It draws a dark
 * outline and a face, with the caption centred and moved one pixel down and right while the button
 * is held.
 */
#include "platform/forms/dialog_button.h"

#include "platform/x11/font.h"
#include "platform/x11/surface.h"

TDialogButton::TDialogButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 75, 23); }

void TDialogButton::Click() {
  if (!Enabled()) return;
  if (FOnClick) FOnClick(this);
}

// The default button: a dark outline around a raised face, sunken while held.
void TDialogButton::Paint(TSurface& surface) {
  const TRect b{0, 0, Width(), Height()};
  surface.Frame(b, cl3DDkShadow, cl3DDkShadow);
  const TRect face{b.Left + 1, b.Top + 1, b.Right - 1, b.Bottom - 1};
  if (Held()) surface.Frame(face, clBtnShadow, clBtnShadow);
  else surface.Frame(face, clBtnHighlight, clBtnShadow);
  const int32_t shift = Held() ? 1 : 0;
  // The caption is centred in the whole button: width 75 and a text 35 wide give x 20, or 21 while
  // held.
  surface.Text((Width() - TextWidth(Caption())) / 2 + shift, (Height() - TextHeight()) / 2 + shift, clBtnText,
               Caption(), face);
}

/*
 * Draws a tool button whose face and glyph image follow State(), which combines enabled, held and
 * latched down. The glyph is a strip of NumGlyphs images side by side. LoadGlyph loads it for
 * FPixelsPerInch, keys out the corner colour and fits it to resolution; SetGlyph, SetNumGlyphs and
 * ChangeScale reload it whenever something it depends on changes. Click toggles Down for latching
 * buttons before calling OnClick, and layout properties go through a static table, falling back to
 * TControl.
 */
#include "platform/forms/speed_button.h"

#include <algorithm>

#include "platform/base/mul_div.h"
#include "platform/forms/class_registry.h"
#include "platform/forms/layout_binding.h"
#include "platform/x11/font.h"
#include "platform/x11/surface.h"

// Default size until a layout sets bounds.
TSpeedButton::TSpeedButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 23, 22); }

void TSpeedButton::SetGlyph(const std::string& name) {
  LoadGlyph(name);
  Repaint();
}

// The transparent colour is taken out before a set is brought to size, so that none of it
// blends into the edges.
void TSpeedButton::LoadGlyph(const std::string& name) {
  FGlyph.LoadFromName(name, FPixelsPerInch);
  // A bottom-left pixel that is transparent already names no colour: black stays black.
  if (!FGlyph.Empty()) {
    const uint32_t corner = FGlyph.Pixel(0, FGlyph.Height() - 1);
    if ((corner >> 24) != 0) FGlyph.MakeTransparent(corner);
  }
  // Fitted after keying, with the count, so the strip is split into its images before sizing.
  FGlyph.FitToResolution(FNumGlyphs);
}

void TSpeedButton::SetNumGlyphs(int32_t count) {
  // Limited to the four button states: 6 becomes 4, 0 becomes 1.
  count = std::clamp(count, 1, 4);
  if (count == FNumGlyphs) return;
  FNumGlyphs = count;
  // Brought to size image by image: another count splits it elsewhere.
  if (FPixelsPerInch != 96 && !FGlyph.Empty()) LoadGlyph(FGlyph.Name());
  Repaint();
}

void TSpeedButton::ChangeScale(int32_t toPpi, int32_t fromPpi) {
  // Updated before LoadGlyph, which loads for FPixelsPerInch: 96 scaled from 96 to 144 gives 144.
  FPixelsPerInch = MulDiv(FPixelsPerInch, toPpi, fromPpi);
  if (!FGlyph.Empty()) LoadGlyph(FGlyph.Name());
  TButtonControl::ChangeScale(toPpi, fromPpi);
  Repaint();
}

void TSpeedButton::SetDown(bool down) {
  if (down == FDown) return;
  FDown = down;
  Repaint();
  // Down is the checked state for accessibility, so a change is reported.
  AccessibleChanged(TAccessibleChange::acStates);
}

void TSpeedButton::SetAllowAllUp(bool allow) {
  if (allow == FAllowAllUp) return;
  FAllowAllUp = allow;
  // Both role (push or toggle button) and the checkable state depend on AllowAllUp.
  AccessibleChanged(TAccessibleChange::acRole);
  AccessibleChanged(TAccessibleChange::acStates);
}

TAccessibleRole TSpeedButton::AccessibleRole() const {
  return FAllowAllUp ? TAccessibleRole::arToggleButton : TAccessibleRole::arPushButton;
}

// Checked alone, not pressed as well: screen readers would say it twice.
TAccessibleStates TSpeedButton::AccessibleStates() const {
  return TControl::AccessibleStates()
      .Include(TAccessibleState::asCheckable, FAllowAllUp)
      .Include(TAccessibleState::asChecked, FAllowAllUp && FDown);
}

TSpeedButton::TButtonState TSpeedButton::State() const {
  // Order decides precedence: disabled over held, held over latched. The enum order bsUp,
  // bsDisabled, bsDown, bsExclusive (0 to 3) is also the glyph index.
  if (!Enabled()) return TButtonState::bsDisabled;
  if (Held()) return TButtonState::bsDown;
  if (FDown) return TButtonState::bsExclusive;
  return TButtonState::bsUp;
}

void TSpeedButton::Click() {
  if (!Enabled()) return;
  // A latching button lets a click release it.
  if (FAllowAllUp) SetDown(!FDown);
  if (FOnClick) FOnClick(this);
}

void TSpeedButton::Paint(TSurface& context) {
  const TButtonState state = State();
  const bool sunken = state == TButtonState::bsDown || state == TButtonState::bsExclusive ||
                      (state == TButtonState::bsDisabled && FDown);
  const TRect face{0, 0, Width(), Height()};
  context.FillRect(face, clBtnFace);
  if (sunken) {
    context.Frame(face, cl3DDkShadow, clBtnHighlight);
    context.Frame(TRect{1, 1, Width() - 1, Height() - 1}, clBtnShadow, cl3DLight);
  } else {
    context.Frame(face, clBtnHighlight, cl3DDkShadow);
    context.Frame(TRect{1, 1, Width() - 1, Height() - 1}, cl3DLight, clBtnShadow);
  }
  // A pressed face shows its content one pixel down and to the right.
  const int32_t shift = sunken ? 1 : 0;
  if (!FGlyph.Empty()) {
    const int32_t imageWidth = FGlyph.Width() / FNumGlyphs;
    int32_t index = static_cast<int32_t>(state);
    // A state with no image of its own uses the first: NumGlyphs 2 and bsExclusive (3) draws image
    // 0.
    if (index >= FNumGlyphs) index = 0;
    // Centred: a button 23 wide with a 16-wide image gives x = 3, or 4 when sunken.
    const int32_t x = (Width() - imageWidth) / 2 + shift;
    const int32_t y = (Height() - FGlyph.Height()) / 2 + shift;
    // The source x picks the state's image out of the strip.
    context.Image(FGlyph.Image(), index * imageWidth, 0, imageWidth, FGlyph.Height(), x, y);
  } else if (!Caption().empty()) {
    const int32_t x = (Width() - TextWidth(Caption())) / 2 + shift;
    const int32_t y = (Height() - TextHeight()) / 2 + shift;
    const TRect inside{2, 2, Width() - 2, Height() - 2};
    if (Enabled()) {
      context.Text(x, y, clBtnText, Caption(), inside);
    } else {
      // Disabled text: a highlight copy one pixel down and right, then the shadow colour on top of
      // it.
      context.Text(x + 1, y + 1, clBtnHighlight, Caption(), inside);
      context.Text(x, y, clBtnShadow, Caption(), inside);
    }
  }
}

const TPropertyTable<TSpeedButton>& TSpeedButton::StoredProperties() {
  using P = TPropertyTable<TSpeedButton>;
  static const P properties = {
      {"Glyph", P::Image(&TSpeedButton::SetGlyph)},
      {"NumGlyphs", P::Integer(1, 4, &TSpeedButton::SetNumGlyphs)},
      {"Down", P::Boolean(&TSpeedButton::SetDown)},
      {"AllowAllUp", P::Boolean(&TSpeedButton::SetAllowAllUp)},
      {"Flat",
       [](TSpeedButton&, const TLayoutValue& value, const TLayoutBindings&) {
         bool flat = false;
         // Flat is accepted only as false; a true or non-boolean value gives a failing result.
         return P::Result(LayoutBoolean(value, flat) && !flat);  // only raised faces are drawn
       }},
      {"OnClick", P::NotifyHandler(&TSpeedButton::SetOnClick)},
  };
  return properties;
}

TPropertyResult TSpeedButton::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                                const TLayoutBindings& bindings) {
  if (const auto* set = StoredProperties().Find(name)) return (*set)(*this, value, bindings);
  return TControl::SetStoredProperty(name, value, bindings);
}

void TSpeedButton::Register(TClassRegistry& registry) { registry.Add<TSpeedButton>("TSpeedButton"); }

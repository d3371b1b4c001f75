/*
 * Keeps a control's geometry, flags and texts. On each change it repaints the affected area of the
 * parent and tells accessibility what changed. Parent links go through TWinControl's InsertControl
 * and RemoveControl, and an aligned control makes its parent run AlignControls again. Hint
 * visibility walks up the parents while ParentShowHint is set, and screen positions add each
 * parent's offset. Stored layout settings are looked up by name in a static table; names not in it
 * fall back to TComponent, which reports them as unknown.
 */
#include "platform/forms/control.h"

#include "platform/base/mul_div.h"
#include "platform/forms/hint_window.h"
#include "platform/forms/layout_binding.h"
#include "platform/forms/win_control.h"

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
  // Drops the mouse capture and any hint state that points at this control, so that neither keeps
  // a pointer to it once it is gone.
  if (TWinControl::CaptureControl() == this) TWinControl::CancelCapture();
  THintWindow::Forget(this);
  if (FParent != nullptr) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent != nullptr) {
    // Erases the area from the old parent before leaving it; Repaint needs FParent still set to do
    // that.
    Repaint();
    FParent->RemoveControl(this);
  }
  FParent = parent;
  if (FParent != nullptr) {
    FParent->InsertControl(this);
    if (FAlign != TAlign::alNone) FParent->AlignControls();
    Repaint();
  }
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  const TRect old = BoundsRect();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  // A window control moves its own window, while a graphic control is drawn by its parent, so both
  // the old and the new rectangle are repainted there.
  if (FParent != nullptr && !IsWinControl()) {
    FParent->Repaint(old);
    Repaint();
  }
  BoundsChanged();
  AccessibleChanged(TAccessibleChange::acBounds);
}

void TControl::ChangeScale(int32_t toPpi, int32_t fromPpi) {
  // Each edge is scaled on its own: going from 96 to 144, Left 10 and Width 80 become 15 and 120.
  SetBounds(MulDiv(FLeft, toPpi, fromPpi), MulDiv(FTop, toPpi, fromPpi), MulDiv(FWidth, toPpi, fromPpi),
            MulDiv(FHeight, toPpi, fromPpi));
}

void TControl::SetAlign(TAlign align) {
  if (align == FAlign) return;
  FAlign = align;
  if (FParent != nullptr) FParent->AlignControls();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  // A disabled control gives up any press it holds.
  if (!enabled && TWinControl::CaptureControl() == this) TWinControl::CancelCapture();
  Repaint();
  // The children's too: they take no input while a parent is disabled.
  AccessibleSubtreeChanged(TAccessibleChange::acStates);
}

bool TControl::EnabledWithParents() const {
  for (const TControl* control = this; control != nullptr; control = control->Parent()) {
    if (!control->Enabled()) return false;
  }
  return true;
}

void TControl::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  if (FParent != nullptr && !IsWinControl()) FParent->Repaint(BoundsRect());
  AccessibleSubtreeChanged(TAccessibleChange::acStates);
}

void TControl::SetCaption(const std::string& caption) {
  if (caption == FCaption) return;
  FCaption = caption;
  Repaint();
  AccessibleChanged(TAccessibleChange::acName);
  AccessibleChanged(TAccessibleChange::acDescription);
}

void TControl::SetHint(const std::string& hint) {
  if (hint == FHint) return;
  FHint = hint;
  AccessibleChanged(TAccessibleChange::acName);
  AccessibleChanged(TAccessibleChange::acDescription);
}

void TControl::SetColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  Repaint();
}

void TControl::SetShowHint(bool show) {
  FShowHint = show;
  FParentShowHint = false;  // an explicit setting no longer follows the parent
}

void TControl::SetParentShowHint(bool parent) { FParentShowHint = parent; }

bool TControl::EffectiveShowHint() const {
  // Follows the parents while each one has ParentShowHint set; a control with no parent uses its
  // own FShowHint.
  if (FParentShowHint && FParent != nullptr) return FParent->EffectiveShowHint();
  return FShowHint;
}

POINT TControl::ClientToScreen(POINT point) const {
  if (FParent == nullptr) return point;
  // Adds this control's offset and asks the parent, and so on upward: point (3,4) in a control at
  // (10,20) becomes (13,24) in the parent.
  return FParent->ClientToScreen(POINT{point.x + FLeft, point.y + FTop});
}

// A hint that is already the name would be read out twice.
std::string TControl::AccessibleDescription() const {
  const std::string hint = FHint == AccessibleName() ? std::string() : FHint;
  if (FAccessibleKeys.empty()) return hint;
  // Hint "Save" with keys "Ctrl+S" gives "Save; keys: Ctrl+S", and no hint gives "keys: Ctrl+S".
  return hint.empty() ? "keys: " + FAccessibleKeys : hint + "; keys: " + FAccessibleKeys;
}

void TControl::SetAccessibleKeys(const std::string& keys) {
  if (keys == FAccessibleKeys) return;
  FAccessibleKeys = keys;
  AccessibleChanged(TAccessibleChange::acDescription);
}

TAccessibleStates TControl::AccessibleStates() const {
  const bool enabled = EnabledWithParents();
  TAccessibleStates states;
  states.Include(TAccessibleState::asEnabled, enabled).Include(TAccessibleState::asSensitive, enabled);
  states.Include(TAccessibleState::asVisible, FVisible);
  // Showing also needs a parent that is showing, so a control without a parent is never showing.
  states.Include(TAccessibleState::asShowing, FVisible && FParent != nullptr && FParent->Showing());
  return states;
}

TRect TControl::AccessibleBounds() const {
  const POINT origin = ClientToScreen(POINT{0, 0});
  return TRect{origin.x, origin.y, origin.x + FWidth, origin.y + FHeight};
}

TAccessible* TControl::AccessibleParent() const { return FParent; }

void TControl::Repaint() {
  // An invisible or unparented control paints nothing; otherwise the parent repaints this
  // control's rectangle, given in the parent's coordinates.
  if (FParent != nullptr && FVisible) FParent->Repaint(BoundsRect());
}

namespace {
const TEnumNames<TAlign> AlignNames = {
    {"alNone", TAlign::alNone}, {"alTop", TAlign::alTop}, {"alBottom", TAlign::alBottom}};
}  // namespace

const TPropertyTable<TControl>& TControl::StoredProperties() {
  using P = TPropertyTable<TControl>;
  // Built once, on the first call; the bounds are given the 16-bit range, and TabOrder is checked
  // against its range but applied to nothing.
  static const P properties = {
      {"Left", P::Integer(-32768, 32767, &TControl::SetLeft)},
      {"Top", P::Integer(-32768, 32767, &TControl::SetTop)},
      {"Width", P::Integer(-32768, 32767, &TControl::SetWidth)},
      {"Height", P::Integer(-32768, 32767, &TControl::SetHeight)},
      {"Align", P::Enum(AlignNames, &TControl::SetAlign)},
      {"Enabled", P::Boolean(&TControl::SetEnabled)},
      {"Visible", P::Boolean(&TControl::SetVisible)},
      {"ShowHint", P::Boolean(&TControl::SetShowHint)},
      {"ParentShowHint", P::Boolean(&TControl::SetParentShowHint)},
      {"Caption", P::String(&TControl::SetCaption)},
      {"Hint", P::String(&TControl::SetHint)},
      {"Color", P::Color(&TControl::SetColor)},
      // Nothing here takes the keyboard focus; the order is kept only as the layout states it.
      {"TabOrder", P::Integer(-1, 32767)},
  };
  return properties;
}

TPropertyResult TControl::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                            const TLayoutBindings& bindings) {
  // Names not in the table go to TComponent, which answers prUnknownProperty.
  if (const auto* set = StoredProperties().Find(name)) return (*set)(*this, value, bindings);
  return TComponent::SetStoredProperty(name, value, bindings);
}

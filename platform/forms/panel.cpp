/*
 * Draws a child window with up to two one-pixel bevels, the outer one first. The bevel setters
 * repaint only when the value changes. Layout properties BevelInner and BevelOuter go through the
 * BevelNames table to those setters; any other name falls back to TWinControl.
 */
#include "platform/forms/panel.h"

#include "platform/forms/class_registry.h"
#include "platform/forms/layout_binding.h"
#include "platform/x11/surface.h"

namespace {

// The identifiers a layout may give for a bevel, each mapped to one TBevelCut.
const TEnumNames<TBevelCut> BevelNames = {
    {"bvNone", TBevelCut::bvNone}, {"bvLowered", TBevelCut::bvLowered}, {"bvRaised", TBevelCut::bvRaised}};

void PaintBevel(TSurface& context, TRect& rect, TBevelCut bevel) {
  if (bevel == TBevelCut::bvNone) return;
  const bool raised = bevel == TBevelCut::bvRaised;
  // Raised and lowered swap the two colours.
  context.Frame(rect, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight);
  // Shrinks rect by one pixel on every side so the next bevel lands inside; bvNone leaves it
  // unchanged, so an inner bevel then takes the outer position.
  rect = TRect{rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1};
}

}  // namespace

TPanel::TPanel(TComponent* owner) : TWinControl(owner) {
  // Default size until a layout sets bounds.
  SetBounds(0, 0, 185, 41);
  CreateHandle(TWindowKind::wkChild);
}

void TPanel::SetBevelInner(TBevelCut bevel) {
  if (bevel == FBevelInner) return;
  FBevelInner = bevel;
  Repaint();
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
  if (bevel == FBevelOuter) return;
  FBevelOuter = bevel;
  Repaint();
}

// Outer edge first, the inner one just inside it, each one pixel wide.
void TPanel::PaintWindow(TSurface& context) {
  TRect rect{0, 0, ClientWidth(), ClientHeight()};
  PaintBevel(context, rect, FBevelOuter);
  PaintBevel(context, rect, FBevelInner);
}

const TPropertyTable<TPanel>& TPanel::StoredProperties() {
  using P = TPropertyTable<TPanel>;
  static const P properties = {
      {"BevelInner", P::Enum(BevelNames, &TPanel::SetBevelInner)},
      {"BevelOuter", P::Enum(BevelNames, &TPanel::SetBevelOuter)},
  };
  return properties;
}

TPropertyResult TPanel::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                          const TLayoutBindings& bindings) {
  // Names in this class's table are handled here; the result of the setter is returned unchanged.
  if (const auto* set = StoredProperties().Find(name)) return (*set)(*this, value, bindings);
  return TWinControl::SetStoredProperty(name, value, bindings);
}

void TPanel::Register(TClassRegistry& registry) { registry.Add<TPanel>("TPanel"); }

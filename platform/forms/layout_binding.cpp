/*
 * Converts one parsed layout value into the typed result a setter needs. Each reader checks the
 * value's kind and its range or name, and returns false without touching the result when it does
 * not fit, so the caller can report a bad value. Handlers are looked up by name in the bindings'
 * maps, colours come as integers or names, and images go by name to a load callback.
 */
#include "platform/forms/layout_binding.h"

#include <utility>

#include "platform/base/exception.h"
#include "platform/forms/bitmap.h"
#include "platform/gdi.h"

// The range check runs on the 64-bit value before the narrowing cast, so 300 with a max of 255 is
// refused rather than wrapped.
bool LayoutInteger(const TLayoutValue& value, int32_t min, int32_t max, int32_t& result) {
  if (value.Kind != TLayoutValue::TKind::Integer || value.Integer < min || value.Integer > max) return false;
  result = static_cast<int32_t>(value.Integer);
  return true;
}

// Matched as written, so true or TRUE is a bad value.
bool LayoutBoolean(const TLayoutValue& value, bool& result) {
  if (value.Kind != TLayoutValue::TKind::Identifier) return false;
  if (value.Text == "True") {
    result = true;
    return true;
  }
  if (value.Text == "False") {
    result = false;
    return true;
  }
  return false;
}

bool LayoutString(const TLayoutValue& value, std::string& result) {
  if (value.Kind != TLayoutValue::TKind::String) return false;
  result = value.Text;
  return true;
}

bool LayoutNotifyHandler(const TLayoutValue& value, const TLayoutBindings& bindings, TNotifyEvent& result) {
  if (value.Kind != TLayoutValue::TKind::Identifier) return false;
  auto found = bindings.NotifyHandlers.find(value.Text);
  if (found == bindings.NotifyHandlers.end()) return false;
  result = found->second;
  return true;
}

bool LayoutCloseHandler(const TLayoutValue& value, const TLayoutBindings& bindings, TCloseEvent& result) {
  if (value.Kind != TLayoutValue::TKind::Identifier) return false;
  auto found = bindings.CloseHandlers.find(value.Text);
  if (found == bindings.CloseHandlers.end()) return false;
  result = found->second;
  return true;
}

bool LayoutColor(const TLayoutValue& value, uint32_t& result) {
  if (value.Kind == TLayoutValue::TKind::Integer) {
    // Accepts anything that fits 32 bits signed or unsigned; the cast turns -1 into 0xFFFFFFFF.
    if (value.Integer < INT32_MIN || value.Integer > UINT32_MAX) return false;
    result = static_cast<uint32_t>(value.Integer);
    return true;
  }
  static const TEnumNames<TColor> names = {
      {"clBlack", clBlack},           {"clWhite", clWhite},         {"clBlue", clBlue},
      {"clRed", clRed},               {"clGray", clGray},           {"clBtnFace", clBtnFace},
      {"clBtnShadow", clBtnShadow},   {"clBtnText", clBtnText},     {"clBtnHighlight", clBtnHighlight},
      {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight},     {"clInfoText", clInfoText},
      {"clInfoBk", clInfoBk},         {"clGrayText", clGrayText},   {"clWindowText", clWindowText},
      {"clWindow", clWindow},
  };
  return names.Read(value, result);
}

TPropertyResult LayoutImage(const TLayoutValue& value, const std::function<void(const std::string&)>& load) {
  std::string name;
  // An unknown or non-string name is a bad value; only a failure inside load itself is rethrown,
  // placed at the value's line and column.
  if (!LayoutString(value, name) || !TBitmap::IsRegistered(name)) return TPropertyResult::prBadValue;
  try {
    load(name);
  } catch (const Exception& e) {
    throw Exception(LayoutErrorText(value.Line, value.Column, e.Message()));
  }
  return TPropertyResult::prApplied;
}

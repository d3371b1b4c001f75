#pragma once
// What a layout's settings bind to: the form's fields and handlers, by name, and the
// conversions every component uses to read a stored value.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/forms/component.h"
#include "platform/forms/layout_reader.h"

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

struct TLayoutBindings {
  // Field name -> stores the component; false when it is not of the field's type.
  std::map<std::string, std::function<bool(TComponent*)>> Fields;
  std::map<std::string, TNotifyEvent> NotifyHandlers;
  std::map<std::string, TCloseEvent> CloseHandlers;

  template <typename T>
  void Field(const std::string& name, T*& field) {
    Fields[name] = [&field](TComponent* component) {
      field = dynamic_cast<T*>(component);
      return field != nullptr;
    };
  }
  template <typename TForm>
  void Handler(const std::string& name, TForm* form, void (TForm::*method)(TObject*)) {
    NotifyHandlers[name] = [form, method](TObject* sender) { (form->*method)(sender); };
  }
  template <typename TForm>
  void Handler(const std::string& name, TForm* form, void (TForm::*method)(TObject*, TCloseAction&)) {
    CloseHandlers[name] = [form, method](TObject* sender, TCloseAction& action) {
      (form->*method)(sender, action);
    };
  }
};

// An enumeration's values by the names a layout gives them: one table for each enumeration.
template <typename E>
class TEnumNames {
 public:
  TEnumNames(std::initializer_list<std::pair<const char*, E>> names) : FNames(names) {}

  // Matched as written: the reader folds the case of names, never of values.
  bool Read(const TLayoutValue& value, E& result) const {
    if (value.Kind != TLayoutValue::TKind::Identifier) return false;
    for (const auto& [name, e] : FNames) {
      if (value.Text == name) {
        result = e;
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::pair<const char*, E>> FNames;
};

bool LayoutInteger(const TLayoutValue& value, int32_t min, int32_t max, int32_t& result);
bool LayoutBoolean(const TLayoutValue& value, bool& result);
bool LayoutString(const TLayoutValue& value, std::string& result);
bool LayoutNotifyHandler(const TLayoutValue& value, const TLayoutBindings& bindings, TNotifyEvent& result);
bool LayoutCloseHandler(const TLayoutValue& value, const TLayoutBindings& bindings, TCloseEvent& result);
// A colour: an integer 0x00BBGGRR or a named one (clBtnFace, clBlue, ...).
bool LayoutColor(const TLayoutValue& value, uint32_t& result);
// The name of a registered image, handed to load; an image that cannot be read is reported
// where its name is written.
TPropertyResult LayoutImage(const TLayoutValue& value, const std::function<void(const std::string&)>& load);

// The stored settings one class knows, by name, each with the setter that checks its value and
// applies it. Names match as the reader matches them, in any case. A class's SetStoredProperty
// looks in its own table and gives the names it does not hold to its base class.
template <typename T>
class TPropertyTable {
 public:
  using TSetter = std::function<TPropertyResult(T&, const TLayoutValue&, const TLayoutBindings&)>;

  TPropertyTable(std::initializer_list<std::pair<const char*, TSetter>> setters) {
    for (const auto& [name, setter] : setters) FSetters.emplace(FoldLayoutName(name), setter);
  }

  // nullptr when the name is none of this class's own.
  const TSetter* Find(std::string_view name) const {
    auto found = FSetters.find(FoldLayoutName(name));
    return found == FSetters.end() ? nullptr : &found->second;
  }

  // Setters for the usual kinds of value. Without a member to set, the value is checked, then
  // ignored: a bad one still fails the layout, a good one changes nothing and is not kept.
  template <typename TArg = int32_t>
  static TSetter Integer(int32_t min, int32_t max, void (T::*set)(TArg) = nullptr) {
    return Reading<int32_t>(
        [min, max](const TLayoutValue& value, int32_t& result) { return LayoutInteger(value, min, max, result); },
        set);
  }
  static TSetter Boolean(void (T::*set)(bool) = nullptr) { return Reading<bool>(LayoutBoolean, set); }
  static TSetter String(void (T::*set)(const std::string&) = nullptr) {
    return Reading<std::string>(LayoutString, set);
  }
  static TSetter Color(void (T::*set)(TColor)) { return Reading<TColor>(LayoutColor, set); }
  template <typename E>
  static TSetter Enum(const TEnumNames<E>& names, void (T::*set)(E)) {
    return Reading<E>([names](const TLayoutValue& value, E& result) { return names.Read(value, result); }, set);
  }
  // Any value of this kind passes and is then ignored; a value of another kind is a bad one.
  static TSetter Kind(TLayoutValue::TKind kind) {
    return [kind](T&, const TLayoutValue& value, const TLayoutBindings&) { return Result(value.Kind == kind); };
  }
  static TSetter Image(void (T::*set)(const std::string&)) {
    return [set](T& object, const TLayoutValue& value, const TLayoutBindings&) {
      return LayoutImage(value, [&](const std::string& name) { (object.*set)(name); });
    };
  }
  static TSetter NotifyHandler(void (T::*set)(TNotifyEvent)) {
    return [set](T& object, const TLayoutValue& value, const TLayoutBindings& bindings) {
      TNotifyEvent handler;
      if (!LayoutNotifyHandler(value, bindings, handler)) return TPropertyResult::prBadValue;
      (object.*set)(std::move(handler));
      return TPropertyResult::prApplied;
    };
  }
  static TSetter CloseHandler(void (T::*set)(TCloseEvent)) {
    return [set](T& object, const TLayoutValue& value, const TLayoutBindings& bindings) {
      TCloseEvent handler;
      if (!LayoutCloseHandler(value, bindings, handler)) return TPropertyResult::prBadValue;
      (object.*set)(std::move(handler));
      return TPropertyResult::prApplied;
    };
  }

  static TPropertyResult Result(bool valid) {
    return valid ? TPropertyResult::prApplied : TPropertyResult::prBadValue;
  }

 private:
  template <typename TValue, typename TArg>
  static TSetter Reading(std::function<bool(const TLayoutValue&, TValue&)> read, void (T::*set)(TArg)) {
    return [read, set](T& object, const TLayoutValue& value, const TLayoutBindings&) {
      TValue result{};
      if (!read(value, result)) return TPropertyResult::prBadValue;
      if (set != nullptr) (object.*set)(static_cast<TArg>(result));
      return TPropertyResult::prApplied;
    };
  }

  std::map<std::string, TSetter> FSetters;  // by folded name
};

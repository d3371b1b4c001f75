#pragma once
// What a layout's settings bind to: the form's fields and handlers, by name, and the
// conversions every component uses to read a stored value.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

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

bool LayoutInteger(const TLayoutValue& value, int32_t min, int32_t max, int32_t& result);
bool LayoutBoolean(const TLayoutValue& value, bool& result);
bool LayoutString(const TLayoutValue& value, std::string& result);
bool LayoutIdentifier(const TLayoutValue& value, std::string& result);
bool LayoutNotifyHandler(const TLayoutValue& value, const TLayoutBindings& bindings, TNotifyEvent& result);
bool LayoutCloseHandler(const TLayoutValue& value, const TLayoutBindings& bindings, TCloseEvent& result);
// A colour: an integer 0x00BBGGRR or a named one (clBtnFace, clBlue, ...).
bool LayoutColor(const TLayoutValue& value, uint32_t& result);

/*
 * Builds a form from layout text. Load parses the text, checks the root class, names the form and
 * applies the root's settings. CreateChildren then walks the node tree depth first: it makes each
 * component through the class registry with the form as owner, parents controls, binds fields by
 * name and applies settings before recursing. Any failure throws Exception placed at a line and
 * column, and a final pass demands that every bound field found its component.
 */
#include "platform/forms/layout_loader.h"

#include <set>

#include "platform/base/exception.h"
#include "platform/forms/class_registry.h"
#include "platform/forms/form.h"

namespace {

// Why a stored setting was refused, as the message says it.
std::string Problem(TPropertyResult result, const TLayoutProperty& property, const TLayoutNode& node,
                    const TLayoutBindings& bindings) {
  if (result == TPropertyResult::prUnknownProperty) {
    return "unknown property '" + property.Name + "' of " + node.ClassName;
  }
  // A property named on... (any case) with an identifier value is treated as a handler; a name
  // bound in either map means the handler exists but the setter refused it, such as a close
  // handler given to OnClick.
  const bool handler = FoldLayoutName(property.Name).rfind("on", 0) == 0 &&
                       property.Value.Kind == TLayoutValue::TKind::Identifier;
  if (handler && (bindings.NotifyHandlers.count(property.Value.Text) != 0 ||
                  bindings.CloseHandlers.count(property.Value.Text) != 0)) {
    return "handler '" + property.Value.Text + "' does not fit " + property.Name;
  }
  if (handler) return "unknown handler '" + property.Value.Text + "' for " + property.Name;
  return "bad value for '" + property.Name + "'";
}

}  // namespace

void TLayoutLoader::ApplyProperties(TComponent& component, const TLayoutNode& node) {
  for (const TLayoutProperty& property : node.Properties) {
    const TPropertyResult result = component.SetStoredProperty(property.Name, property.Value, FBindings);
    if (result == TPropertyResult::prApplied) continue;
    // A bad value is reported where the value is written, when the reader knows that place.
    const bool atValue = property.Value.Line != 0 && result == TPropertyResult::prBadValue;
    throw Exception(LayoutErrorText(atValue ? property.Value.Line : property.Line,
                                    atValue ? property.Value.Column : property.Column,
                                    Problem(result, property, node, FBindings)));
  }
  // Loaded runs once all of this node's settings are applied, before any of its children exist.
  component.Loaded();
}

void TLayoutLoader::CreateChildren(const TLayoutNode& node, TWinControl* parent) {
  for (const TLayoutNode& child : node.Children) {
    const TClassRegistry::TCreate create = TClassRegistry::Instance().Find(child.ClassName);
    if (create == nullptr) {
      throw Exception(LayoutErrorText(child.Line, child.Column, "unknown class '" + child.ClassName + "'"));
    }
    TComponent* component = create(&FForm);
    // A control gets its parent before its name, field and settings, so its setters already see
    // where it sits.
    if (auto* placed = dynamic_cast<TControl*>(component)) placed->SetParent(parent);
    component->SetName(child.Name);
    auto field = FBindings.Fields.find(child.Name);
    // An object with no matching field is allowed; only a field whose binder rejects the
    // component's type fails.
    if (field != FBindings.Fields.end() && !field->second(component)) {
      throw Exception(LayoutErrorText(child.Line, child.Column,
                                      "field '" + child.Name + "' is not of class " + child.ClassName));
    }
    ApplyProperties(*component, child);
    auto* control = dynamic_cast<TWinControl*>(component);
    if (!child.Children.empty() && control == nullptr) {
      throw Exception(LayoutErrorText(child.Children.front().Line, child.Children.front().Column,
                                      child.ClassName + " cannot hold controls"));
    }
    // With control null, child.Children is empty here, so the call's loop does nothing.
    CreateChildren(child, control);
  }
}

void TLayoutLoader::Load(std::string_view text, const std::string& className) {
  const TLayoutNode root = ReadLayout(text);
  if (root.ClassName != className) {
    throw Exception(LayoutErrorText(root.Line, root.Column,
                                    "the layout is for " + root.ClassName + ", not " + className));
  }
  FForm.SetName(root.Name);
  ApplyProperties(FForm, root);
  CreateChildren(root, &FForm);
  // Every field must have found its component.
  std::set<std::string> missing;
  for (const auto& [name, bind] : FBindings.Fields) {
    if (FForm.FindComponent(name) == nullptr) missing.insert(name);
  }
  if (!missing.empty()) {
    // std::set orders the names, so the error reports the alphabetically first missing field.
    throw Exception(LayoutErrorText(root.Line, root.Column, "no component for field '" + *missing.begin() + "'"));
  }
}

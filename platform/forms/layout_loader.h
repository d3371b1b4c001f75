#pragma once
// The layout loader: makes the components a layout describes, in file order, owned by one form
// and placed in their parents, applies their stored settings and binds the form's fields and
// handlers by name. Classes come from TClassRegistry.
#include <string>
#include <string_view>

#include "platform/forms/layout_binding.h"
#include "platform/forms/layout_reader.h"

class TForm;
class TWinControl;

class TLayoutLoader {
 public:
  TLayoutLoader(TForm& form, const TLayoutBindings& bindings) : FForm(form), FBindings(bindings) {}

  // className must be the layout's root class. Whatever cannot be built raises Exception with
  // its line and column; what was made by then is the form's, and goes with it.
  void Load(std::string_view text, const std::string& className);

 private:
  void ApplyProperties(TComponent& component, const TLayoutNode& node);
  void CreateChildren(const TLayoutNode& node, TWinControl* parent);

  TForm& FForm;
  const TLayoutBindings& FBindings;
};

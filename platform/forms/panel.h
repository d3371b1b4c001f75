#pragma once
// TPanel: a plain child window with a bevel; the tool buttons are drawn on it.
#include "platform/forms/win_control.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);

  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut bevel);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut bevel);

  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override;
  static const TPropertyTable<TPanel>& StoredProperties();
  // Makes the class known to layouts under its name.
  static void Register(TClassRegistry& registry);

 protected:
  void PaintWindow(TSurface& context) override;

 private:
  TBevelCut FBevelInner = TBevelCut::bvNone;
  TBevelCut FBevelOuter = TBevelCut::bvRaised;
};

#pragma once
// TObject, the root of everything a handler can be sent from, and TComponent: a named object
// that destroys the components it owns.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TClassRegistry;
struct TLayoutValue;
struct TLayoutBindings;
template <typename T>
class TPropertyTable;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TPropertyResult { prApplied, prUnknownProperty, prBadValue };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  TComponent* Owner() const { return FOwner; }
  const std::vector<TComponent*>& Components() const { return FComponents; }
  TComponent* FindComponent(std::string_view name) const;

  // A setting stored in a layout, by name; handlers are looked up in the bindings.
  virtual TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                            const TLayoutBindings& bindings);
  // After the layout has applied every stored setting of this component.
  virtual void Loaded() {}

 private:
  void RemoveComponent(TComponent* component);

  std::string FName;
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
};

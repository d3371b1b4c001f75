/*
 * Keeps the ownership tree. A component adds itself to its owner's list when made, and deletes
 * everything in its own list when destroyed. It detaches each child first, so that the child's
 * destructor does not search a list it has already left.
 */
#include "platform/forms/component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  if (FOwner != nullptr) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go first, the last created first, so none outlives what it was put on.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    // Cleared so the child's destructor skips RemoveComponent on a list it was already popped
    // from.
    last->FOwner = nullptr;
    delete last;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* component : FComponents) {
    if (component->Name() == name) return component;
  }
  return nullptr;
}

TPropertyResult TComponent::SetStoredProperty(const std::string&, const TLayoutValue&,
                                              const TLayoutBindings&) {
  return TPropertyResult::prUnknownProperty;
}

/*
 * Holds the one observer in a file-wide pointer and forwards each node's changes and destruction
 * to it, testing for null first. Subtree notices go to the node, then to its children depth first.
 */
#include "platform/forms/accessible.h"

namespace {
IAccessibleObserver* GObserver = nullptr;
}

TAccessible::~TAccessible() {
  if (GObserver != nullptr) GObserver->AccessibleDestroyed(*this);
}

int32_t TAccessible::AccessibleIndex() const {
  const TAccessible* parent = AccessibleParent();
  if (parent == nullptr) return -1;
  for (int32_t i = 0; i < parent->AccessibleChildCount(); ++i) {
    // Compared by address; a node its parent does not list also gets -1.
    if (parent->AccessibleChild(i) == this) return i;
  }
  return -1;
}

void TAccessible::SetObserver(IAccessibleObserver* observer) { GObserver = observer; }

void TAccessible::AccessibleChanged(TAccessibleChange change) {
  if (GObserver != nullptr) GObserver->AccessibleChanged(*this, change);
}

void TAccessible::AccessibleSubtreeChanged(TAccessibleChange change) {
  if (GObserver == nullptr) return;
  GObserver->AccessibleChanged(*this, change);
  for (int32_t i = 0; i < AccessibleChildCount(); ++i) {
    if (TAccessible* child = AccessibleChild(i)) child->AccessibleSubtreeChanged(change);
  }
}

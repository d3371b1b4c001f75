#pragma once
// TAccessible: what a screen reader is told about a control or a status panel. Each node has a
// role, a name, a description, states, screen bounds, its parent and children, and at most one
// action. The setters that change any of it (and compare first) tell the one observer; the
// accessibility bridge installs it while a screen reader's bus is there. With no observer a
// change costs one test, so the 100 Hz readout pays nothing for it.
#include <cstdint>
#include <string>

#include "platform/gdi.h"

enum class TAccessibleRole { arFrame, arPanel, arPushButton, arToggleButton, arStatusBar, arLabel };

enum class TAccessibleState : uint32_t {
  asEnabled,
  asSensitive,
  asVisible,
  asShowing,
  asCheckable,
  asChecked,
  asResizable,
};

class TAccessibleStates {
 public:
  TAccessibleStates& Include(TAccessibleState state, bool on = true) {
    const uint32_t bit = 1u << static_cast<uint32_t>(state);
    FBits = on ? FBits | bit : FBits & ~bit;
    return *this;
  }
  bool Contains(TAccessibleState state) const { return (FBits >> static_cast<uint32_t>(state)) & 1u; }
  bool operator==(const TAccessibleStates&) const = default;

 private:
  uint32_t FBits = 0;
};

enum class TAccessibleChange { acName, acDescription, acRole, acStates, acBounds };

// How name changes go out: at once, or at a bounded rate for a text that changes many times a
// second (the readout), where only the latest value is worth hearing.
enum class TAccessibleUpdates { auAtOnce, auCoalesced };

class TAccessible;

class IAccessibleObserver {
 public:
  virtual void AccessibleChanged(TAccessible& node, TAccessibleChange change) = 0;
  // Called from the node's destructor: the node's own methods must not be called any more.
  virtual void AccessibleDestroyed(TAccessible& node) = 0;

 protected:
  ~IAccessibleObserver() = default;
};

class TAccessible {
 public:
  TAccessible() = default;
  TAccessible(const TAccessible&) = delete;
  TAccessible& operator=(const TAccessible&) = delete;
  virtual ~TAccessible();

  virtual TAccessibleRole AccessibleRole() const = 0;
  virtual std::string AccessibleName() const = 0;
  virtual std::string AccessibleDescription() const { return {}; }
  virtual TAccessibleStates AccessibleStates() const = 0;
  // On the screen, in root window coordinates.
  virtual TRect AccessibleBounds() const = 0;
  virtual TAccessible* AccessibleParent() const = 0;
  virtual int32_t AccessibleChildCount() const { return 0; }
  virtual TAccessible* AccessibleChild(int32_t) const { return nullptr; }
  // Position among the parent's children; -1 without a parent.
  int32_t AccessibleIndex() const;
  // The one action, if there is one: its name (empty: none) and doing it. Doing it goes the
  // same way as the mouse, so it does nothing where a click would do nothing.
  virtual std::string AccessibleActionName() const { return {}; }
  virtual void DoAccessibleAction() {}

  TAccessibleUpdates AccessibleUpdates() const { return FUpdates; }
  void SetAccessibleUpdates(TAccessibleUpdates updates) { FUpdates = updates; }

  static void SetObserver(IAccessibleObserver* observer);

 protected:
  // For setters, after they found a real change.
  void AccessibleChanged(TAccessibleChange change);
  // The node and everything below it (showing follows the ancestors' mapping).
  void AccessibleSubtreeChanged(TAccessibleChange change);

 private:
  TAccessibleUpdates FUpdates = TAccessibleUpdates::auAtOnce;
};

#include "platform/forms/class_registry.h"

#include <cassert>

#include "platform/forms/panel.h"
#include "platform/forms/speed_button.h"
#include "platform/forms/status_bar.h"
#include "platform/forms/timer.h"

// The classes are added by calls from here, not by static objects in their own files: the
// forms are a static library, and the linker leaves out a member nothing refers to, so a class
// that a layout names but the program's code never mentions would be missing. These calls are
// that reference. Built on first use, the registry is there whatever order files start in.
TClassRegistry& TClassRegistry::Instance() {
  static TClassRegistry registry = [] {
    TClassRegistry standard;
    TPanel::Register(standard);
    TSpeedButton::Register(standard);
    TStatusBar::Register(standard);
    TTimer::Register(standard);
    return standard;
  }();
  return registry;
}

void TClassRegistry::Add(const std::string& className, TCreate create) {
  [[maybe_unused]] const bool added = FClasses.emplace(className, create).second;
  assert(added && "a class name is registered once");
}

TClassRegistry::TCreate TClassRegistry::Find(const std::string& className) const {
  auto found = FClasses.find(className);
  return found == FClasses.end() ? nullptr : found->second;
}

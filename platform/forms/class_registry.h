#pragma once
// The component classes a layout may name, by their class names, each with how to make one.
// Every class says so in its own file (its Register); the registry calls those at its first use.
#include <map>
#include <string>

class TComponent;

class TClassRegistry {
 public:
  using TCreate = TComponent* (*)(TComponent* owner);

  // The one registry layouts are built with: the standard classes, and any added since.
  static TClassRegistry& Instance();

  template <typename T>
  void Add(const std::string& className) {
    Add(className, [](TComponent* owner) -> TComponent* { return new T(owner); });
  }
  void Add(const std::string& className, TCreate create);
  // nullptr for a name no class was registered under; names match as written.
  TCreate Find(const std::string& className) const;

 private:
  std::map<std::string, TCreate> FClasses;
};

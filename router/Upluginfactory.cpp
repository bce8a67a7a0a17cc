#include "router/Upluginfactory.h"

#include <map>

namespace {
// Filled before the router thread starts and only read afterwards, so it
// needs no lock.
std::map<std::string, TSoftSwitchFactory>& Registry() {
  static std::map<std::string, TSoftSwitchFactory> registry;
  return registry;
}
}  // namespace

void RegisterPlugIn(const std::string& name, TSoftSwitchFactory factory) {
  if (factory == nullptr) {
    Registry().erase(name);
  } else {
    Registry()[name] = factory;
  }
}

TSoftSwitchFactory FindPlugIn(const std::string& name) {
  const auto found = Registry().find(name);
  return found == Registry().end() ? nullptr : found->second;
}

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

bool RegisterPlugIn(const std::string& name, TSoftSwitchFactory factory) {
  return factory != nullptr && Registry().emplace(name, factory).second;
}

void RemovePlugIn(const std::string& name) { Registry().erase(name); }

TSoftSwitchFactory FindPlugIn(const std::string& name) {
  const auto found = Registry().find(name);
  return found == Registry().end() ? nullptr : found->second;
}

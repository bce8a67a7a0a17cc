#pragma once
// What a plug-in needs to be chosen by name: the factory type, the one
// factory shape, and the registry of factories by service name. The plug-in
// layer registers its plug-ins before the router thread starts; the
// termination manager asks the registry for the name in the settings.
#include <string>

class TAcpHolder;
class TContextHolder;
class TCustomSoftSwitch;
class TTermHolder;

// Builds one plug-in with (setup file, term holder, context holder, controller
// holder). The plug-in's own constructor reads its settings through
// LoadSettings and may start its server.
using TSoftSwitchFactory = TCustomSoftSwitch* (*)(const std::string& setupFile, TTermHolder* termHolder,
                                                  TContextHolder* contextHolder, TAcpHolder* acpHolder);

// The factory of every plug-in: its constructor with the four arguments.
template <class TPlugIn>
TCustomSoftSwitch* CreateSoftSwitch(const std::string& setupFile, TTermHolder* termHolder,
                                    TContextHolder* contextHolder, TAcpHolder* acpHolder) {
  return new TPlugIn(setupFile, termHolder, contextHolder, acpHolder);
}

// Makes name choose factory and returns true. A name chooses one factory:
// a second registration of it is refused (false) and the first one stays;
// a null factory is refused too.
[[nodiscard]] bool RegisterPlugIn(const std::string& name, TSoftSwitchFactory factory);

// Takes name out, so that it chooses no plug-in (tests that registered a
// name of their own).
void RemovePlugIn(const std::string& name);

// The factory registered under name, compared exactly (case counts); null
// when there is none.
TSoftSwitchFactory FindPlugIn(const std::string& name);

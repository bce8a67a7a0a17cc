#pragma once
// Owns the object model's holders and the one plug-in, chosen by name, and
// hands the router's events to the plug-in.
#include <cstdint>
#include <string>

#include "router/Ucustomsoftswitch.h"

class TAcpHolder;
class TTermHolder;
class TContextHolder;

class TMeltarTerminationManager {
 public:
  // The name of the bare base, created for every service name that names no
  // plug-in of this build.
  static constexpr const char* NoPlugInName = "NO_PlugIn";

  TMeltarTerminationManager(int32_t controllerCount, const std::string& serviceName, const std::string& setupFile);
  // The plug-in goes first, then the holders.
  virtual ~TMeltarTerminationManager();
  TMeltarTerminationManager(const TMeltarTerminationManager&) = delete;
  TMeltarTerminationManager& operator=(const TMeltarTerminationManager&) = delete;

  // An empty closure clears it.
  void SetPostCallback(TPostToRouterProc closure);

  void ProcessTimer(int32_t periodMs) { plugin_->ProcessTimer(periodMs); }
  void ProcessPostedData(int32_t id, const void* data, int32_t length) { plugin_->ProcessPostedData(id, data, length); }
  void ProcessControllerLink(int32_t controller, bool connected, bool allConnected) {
    plugin_->ProcessControllerLink(controller, connected, allConnected);
  }

  TCustomSoftSwitch* PlugIn() const { return plugin_; }
  TAcpHolder* AcpHolder() const { return acpHolder_; }
  // The termination and context holders the inbound dispatch looks up in.
  TTermHolder* TermHolder() const { return termHolder_; }
  TContextHolder* ContextHolder() const { return contextHolder_; }

 private:
  TTermHolder* termHolder_;
  TContextHolder* contextHolder_;
  TAcpHolder* acpHolder_;
  TCustomSoftSwitch* plugin_;
};

#pragma once
// The termination manager: owns the object model's three holders and the one
// plug-in, chosen by name from the plug-in registry; installs itself as the
// event notifier of the three model units and hands every model event and
// every router event to the plug-in. Router thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "router/model/Umeltaracp.h"
#include "router/Ucustomsoftswitch.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

class TMeltarTerminationManager {
 public:
  // The name of the bare base, created for every service name that names no
  // plug-in of this build.
  static constexpr const char* NoPlugInName = "NO_PlugIn";

  // Creates the holders (controller objects 1..controllerCount), then the
  // plug-in registered under serviceName (FindPlugIn), else a bare base
  // named "NO_PlugIn"; then installs the three event notifiers. A plug-in
  // whose constructor throws is replaced by the bare base too, and
  // PlugInFailure tells why.
  TMeltarTerminationManager(int32_t controllerCount, const std::string& serviceName, const std::string& setupFile);
  // Deletes the plug-in, then the controller holder, the term holder and the
  // context holder.
  virtual ~TMeltarTerminationManager();
  TMeltarTerminationManager(const TMeltarTerminationManager&) = delete;
  TMeltarTerminationManager& operator=(const TMeltarTerminationManager&) = delete;

  // The plug-in's PostToRouter; an empty closure clears it.
  void SetPostCallback(TPostToRouterProc closure);

  // Targets of the model units' event notifiers.
  void NotifyTermination(TCustomMeltarTermination* term, TTermEventCode code, bool flag);
  void NotifyContext(TMeltarContext* context, TContextEventCode code, bool flag);
  void NotifyController(tMELTARAcpCNT* controller, TResourceEventCode code, bool flag);

  // The router's element handling.
  void ProcessTimer(int32_t periodMs);
  void ProcessPostedData(int32_t id, const void* data, int32_t length);
  void ProcessControllerLink(int32_t controller, bool connected, bool allConnected);

  TCustomSoftSwitch* PlugIn() const { return plugin_.get(); }
  // The log line for a plug-in whose constructor threw; empty when none did.
  const std::string& PlugInFailure() const { return plugInFailure_; }
  TTermHolder* TermHolder() const { return termHolder_.get(); }
  TContextHolder* ContextHolder() const { return contextHolder_.get(); }
  TAcpHolder* AcpHolder() const { return acpHolder_.get(); }

 private:
  void InstallNotifiers();
  void ClearNotifiers();

  std::unique_ptr<TTermHolder> termHolder_;
  std::unique_ptr<TContextHolder> contextHolder_;
  std::unique_ptr<TAcpHolder> acpHolder_;
  std::unique_ptr<TCustomSoftSwitch> plugin_;
  std::string plugInFailure_;
};

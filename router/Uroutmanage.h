#pragma once
// The termination manager: owns the object model's three holders and the one
// plug-in, chosen by name; installs itself as the event notifier of the three
// model units and hands every model event and every router event to the
// plug-in. Router thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "router/Umeltaracp.h"
#include "router/Ucustomsoftswitch.h"
#include "router/Umeltarcontext.h"
#include "router/Umeltarterminations.h"

// Builds one plug-in with (setup file, term holder, context holder, controller
// holder). The plug-in's own constructor reads its settings through
// LoadSettings and may start its server.
using TSoftSwitchFactory = TCustomSoftSwitch* (*)(const std::string& setupFile, TTermHolder* termHolder,
                                                  TContextHolder* contextHolder, TAcpHolder* acpHolder);

class TMeltarTerminationManager {
 public:
  // The name of the bare base, created for every service name that names no
  // plug-in of this build.
  static constexpr const char* NoPlugInName = "NO_PlugIn";

  // The plug-ins are built above the router core, so the plug-in layer hands
  // in their factories before the router thread starts. Only the names
  // "BX_router", "MUVA_SoftSwitch" and "Q584_SoftSwitch" take one (false for
  // any other); a null factory takes the name's plug-in out of the build.
  static bool SetPlugInFactory(const std::string& serviceName, TSoftSwitchFactory factory);

  // Creates the holders (controller objects 1..controllerCount), then the
  // plug-in whose name equals serviceName exactly (case counts), else a bare
  // base named "NO_PlugIn"; then installs the three event notifiers. A plug-in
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

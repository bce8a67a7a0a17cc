#include "router/Utermmanager.h"

#include "router/Umeltaracp.h"

TMeltarTerminationManager::TMeltarTerminationManager(int32_t controllerCount, const std::string& serviceName,
                                                     const std::string& setupFile)
    : acpHolder_(new TAcpHolder(controllerCount)) {
  // No plug-in is built into this program yet: every name gives the bare base.
  (void)serviceName;
  plugin_ = new TCustomSoftSwitch(setupFile, acpHolder_);
  plugin_->Name = NoPlugInName;
}

TMeltarTerminationManager::~TMeltarTerminationManager() {
  delete plugin_;
  delete acpHolder_;
}

void TMeltarTerminationManager::SetPostCallback(TPostToRouterProc closure) { plugin_->PostToRouter = std::move(closure); }

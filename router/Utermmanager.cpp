/*
 * Builds the object model's holders and the plug-in that works on the controller holder, passes
 * the post closure on to that plug-in, and tears everything down again.
 */
#include "router/Utermmanager.h"

#include "router/Uacpholder.h"
#include "router/Umeltarcontext.h"
#include "router/Umeltarterminations.h"

TMeltarTerminationManager::TMeltarTerminationManager(int32_t controllerCount, const std::string& serviceName,
                                                     const std::string& setupFile)
    : termHolder_(new TTermHolder), contextHolder_(new TContextHolder), acpHolder_(new TAcpHolder(controllerCount)) {
  // No plug-in is built into this program yet: every name gives the bare base.
  (void)serviceName;
  plugin_ = new TCustomSoftSwitch(setupFile, acpHolder_);
  plugin_->Name = NoPlugInName;
}

TMeltarTerminationManager::~TMeltarTerminationManager() {
  // The plug-in was handed acpHolder_, so it is destroyed while that holder still exists.
  delete plugin_;
  delete acpHolder_;
  delete termHolder_;
  delete contextHolder_;
}

void TMeltarTerminationManager::SetPostCallback(TPostToRouterProc closure) { plugin_->PostToRouter = std::move(closure); }

#include "router/Uroutmanage.h"

#include <mutex>
#include <utility>

#include "app/Uservertransport.h"
#include "platform/Exception.h"
#include "router/Upluginfactory.h"

namespace {
// The manager whose closures the notifiers hold, so that only it clears them.
TMeltarTerminationManager* gNotifiersOwner = nullptr;
}  // namespace

TMeltarTerminationManager::TMeltarTerminationManager(int32_t controllerCount, const std::string& serviceName,
                                                     const std::string& setupFile)
    : termHolder_(std::make_unique<TTermHolder>()),
      contextHolder_(std::make_unique<TContextHolder>()),
      acpHolder_(std::make_unique<TAcpHolder>(controllerCount)) {
  const TSoftSwitchFactory create = FindPlugIn(serviceName);
  if (create != nullptr) {
    try {
      plugin_.reset(create(setupFile, termHolder_.get(), contextHolder_.get(), acpHolder_.get()));
    } catch (...) {
      // Without its plug-in the router still links and polls the controllers
      // and stops when asked.
      const tCaughtException e = CaughtException();
      plugInFailure_ =
          "CRITICAL ERROR CREATE PLUGIN <" + serviceName + "> [MSG='" + e.Text + "', Type=" + e.TypeName + e.WhereTail();
    }
  }
  if (plugin_ != nullptr) {
    plugin_->Name = serviceName;
  } else {
    plugin_ = std::make_unique<TCustomSoftSwitch>(setupFile, termHolder_.get(), contextHolder_.get(),
                                                  acpHolder_.get());
    plugin_->Name = NoPlugInName;
  }
  InstallNotifiers();
}

TMeltarTerminationManager::~TMeltarTerminationManager() {
  plugin_.reset();
  acpHolder_.reset();
  termHolder_.reset();
  contextHolder_.reset();
  // The closures hold this manager: a model object made after it is gone
  // must find no notifier rather than a dangling one.
  ClearNotifiers();
}

void TMeltarTerminationManager::InstallNotifiers() {
  ContextEventNotifier = [this](TMeltarContext* context, TContextEventCode code, bool flag) {
    NotifyContext(context, code, flag);
  };
  TermEventNotifier = [this](TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
    NotifyTermination(term, code, flag);
  };
  ResourceEventNotifier = [this](tMELTARAcpCNT* controller, TResourceEventCode code, bool flag) {
    NotifyController(controller, code, flag);
  };
  gNotifiersOwner = this;
}

void TMeltarTerminationManager::ClearNotifiers() {
  if (gNotifiersOwner != this) return;
  ContextEventNotifier = nullptr;
  TermEventNotifier = nullptr;
  ResourceEventNotifier = nullptr;
  gNotifiersOwner = nullptr;
}

void TMeltarTerminationManager::SetPostCallback(TPostToRouterProc closure) {
  // The plug-ins' server handlers read the closure on the server library's
  // threads, always under the server registry's lock.
  std::lock_guard<tTPKTServerWrapperHolder> lk(TPKTServerWrapperHolder);
  plugin_->PostToRouter = std::move(closure);
}

// While the holders are deleted the plug-in is already gone: an event raised
// then reaches nobody.
void TMeltarTerminationManager::NotifyTermination(TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
  if (plugin_ != nullptr) plugin_->DispatchTermEvent(term, code, flag);
}

void TMeltarTerminationManager::NotifyContext(TMeltarContext* context, TContextEventCode code, bool flag) {
  if (plugin_ != nullptr) plugin_->DispatchContextEvent(context, code, flag);
}

void TMeltarTerminationManager::NotifyController(tMELTARAcpCNT* controller, TResourceEventCode code, bool flag) {
  if (plugin_ != nullptr) plugin_->DispatchResourceEvent(controller, code, flag);
}

void TMeltarTerminationManager::ProcessTimer(int32_t periodMs) { plugin_->ProcessTimer(periodMs); }

void TMeltarTerminationManager::ProcessPostedData(int32_t id, const void* data, int32_t length) {
  plugin_->ProcessPostedData(id, data, length);
}

void TMeltarTerminationManager::ProcessControllerLink(int32_t controller, bool connected, bool allConnected) {
  plugin_->ProcessControllerLink(controller, connected, allConnected);
}

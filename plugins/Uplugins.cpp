#include "plugins/Uplugins.h"

#include "plugins/Ubxrtptransite.h"
#include "plugins/Umuvanewprot.h"
#include "plugins/Utoq584.h"
#include "router/Uroutmanage.h"

void RegisterPlugIns() {
  TMeltarTerminationManager::SetPlugInFactory(TMUVANewProtSoftSwitch::ServiceName, TMUVANewProtSoftSwitch::Create);
  TMeltarTerminationManager::SetPlugInFactory(Q584SoftSwitchName, CreateQ584SoftSwitch);
  TMeltarTerminationManager::SetPlugInFactory(TRTPTransiteRouterSoftSwitch::ServiceName, TRTPTransiteRouterSoftSwitch::Create);
}

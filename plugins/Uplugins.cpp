#include "plugins/Uplugins.h"

#include "plugins/Ubxrtptransite.h"
#include "plugins/Umuvanewprot.h"
#include "router/Uroutmanage.h"

void RegisterPlugIns() {
  TMeltarTerminationManager::SetPlugInFactory(TMUVANewProtSoftSwitch::ServiceName, TMUVANewProtSoftSwitch::Create);
  TMeltarTerminationManager::SetPlugInFactory(TRTPTransiteRouterSoftSwitch::ServiceName, TRTPTransiteRouterSoftSwitch::Create);
}

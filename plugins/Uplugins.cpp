#include "plugins/Uplugins.h"

#include "plugins/bx_router/Ubxrtptransite.h"
#include "plugins/muva/Umuvanewprot.h"
#include "plugins/q584/Utoq584.h"
#include "router/Uroutmanage.h"

void RegisterPlugIns() {
  TMeltarTerminationManager::SetPlugInFactory(TMUVANewProtSoftSwitch::ServiceName, TMUVANewProtSoftSwitch::Create);
  TMeltarTerminationManager::SetPlugInFactory(Q584SoftSwitchName, CreateQ584SoftSwitch);
  TMeltarTerminationManager::SetPlugInFactory(TRTPTransiteRouterSoftSwitch::ServiceName, TRTPTransiteRouterSoftSwitch::Create);
}

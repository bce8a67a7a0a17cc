#include "plugins/Uplugins.h"

#include "plugins/Umuvanewprot.h"
#include "router/Uroutmanage.h"

void RegisterPlugIns() {
  TMeltarTerminationManager::SetPlugInFactory(TMUVANewProtSoftSwitch::ServiceName, TMUVANewProtSoftSwitch::Create);
}

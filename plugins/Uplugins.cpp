#include "plugins/Uplugins.h"

#include "plugins/Utoq584.h"
#include "router/Uroutmanage.h"

void RegisterPlugIns() {
  TMeltarTerminationManager::SetPlugInFactory("Q584_SoftSwitch", CreateQ584SoftSwitch);
}

#include "plugins/Uplugins.h"

#include "plugins/bx_router/Ubxrtptransite.h"
#include "plugins/muva/Umuvanewprot.h"
#include "plugins/q584/Utoq584.h"
#include "router/Upluginfactory.h"

void RegisterPlugIns() {
  RegisterPlugIn(TMUVANewProtSoftSwitch::ServiceName, CreateSoftSwitch<TMUVANewProtSoftSwitch>);
  RegisterPlugIn(TQ584SoftSwitch::ServiceName, CreateSoftSwitch<TQ584SoftSwitch>);
  RegisterPlugIn(TRTPTransiteRouterSoftSwitch::ServiceName, CreateSoftSwitch<TRTPTransiteRouterSoftSwitch>);
}

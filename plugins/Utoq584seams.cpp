// Handlers of the Q584 plug-in whose units are not part of this build yet.
// Each one is the place its unit fills in; until then a command that reaches
// one is refused with reason 1, as a command the plug-in does not handle.
#include "plugins/Utoq584.h"

void TQ584SoftSwitch::RefuseUnbuilt(const char* handler) {
  Log(3, std::string("#Q584 SYSTEM# ") + handler + " is not built in");
  if (!refusalArmed_) return;
  refusalArmed_ = false;
  SendCommandNotComplete(armedCode_, armedParam_, ncrWrongState);
}

// Modem and fax.
void TQ584SoftSwitch::DoModemOperation(int32_t, uint8_t, const uint8_t*, int32_t) { RefuseUnbuilt("DoModemOperation"); }
void TQ584SoftSwitch::SendModemOperation(int32_t, uint8_t, TCustomMeltarTermination*) {
  RefuseUnbuilt("SendModemOperation");
}

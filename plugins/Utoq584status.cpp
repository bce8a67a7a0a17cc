// The node status messages of the plug-in, built over its node table and
// holders.
#include "plugins/Uq584status.h"
#include "plugins/Utoq584.h"

void TQ584SoftSwitch::SendNodeStatus(int32_t node) {
  Q584Status::SendNodeStatus({Nodes, TermHolder, ContextHolder, SendProc(), log_}, node);
}

// The plug-in's status messages: its methods hand the node table, the
// holders and its send and log closures to the status message unit.
#include "plugins/q584/Utoq584.h"

TQ584StatusEnv TQ584SoftSwitch::StatusEnv() { return {Nodes, TermHolder, ContextHolder, SendProc(), log_}; }

void TQ584SoftSwitch::SendNodeStatus(int32_t node) { Q584Status::SendNodeStatus(StatusEnv(), node); }

void TQ584SoftSwitch::SendIncomingCallLocked(int32_t node) { Q584Status::SendIncomingCallLocked(StatusEnv(), node); }

void TQ584SoftSwitch::SendRecorderReady() {
  Q584Status::SendVoiceOperationByContext(StatusEnv(), nullptr, -1, TVoiceOperationMode::RecorderReady);
}

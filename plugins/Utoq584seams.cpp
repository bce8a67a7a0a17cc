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

// Connections and conferences.
void TQ584SoftSwitch::RemoveNodeFromConf(int32_t, int32_t) { RefuseUnbuilt("RemoveNodeFromConf"); }
void TQ584SoftSwitch::DoConnect(int32_t, int32_t, uint8_t) { RefuseUnbuilt("DoConnect"); }
void TQ584SoftSwitch::DoOperConnect(int32_t, int32_t, uint8_t) { RefuseUnbuilt("DoOperConnect"); }
void TQ584SoftSwitch::DoOperDisconnect(int32_t) { RefuseUnbuilt("DoOperDisconnect"); }
void TQ584SoftSwitch::DoCreateConference() { RefuseUnbuilt("DoCreateConference"); }
void TQ584SoftSwitch::DoDestroyConference(uint8_t) { RefuseUnbuilt("DoDestroyConference"); }
void TQ584SoftSwitch::DoGetConferenceInfo(uint8_t) { RefuseUnbuilt("DoGetConferenceInfo"); }
void TQ584SoftSwitch::DoAddNodeToConference(uint8_t, int32_t, bool) { RefuseUnbuilt("DoAddNodeToConference"); }
void TQ584SoftSwitch::DoRemoveNodeFromConference(uint8_t, int32_t) { RefuseUnbuilt("DoRemoveNodeFromConference"); }

// Voice prompt store.
void TQ584SoftSwitch::Q584ConnectVoice(int32_t, int32_t, const uint8_t*, int32_t) { RefuseUnbuilt("Q584ConnectVoice"); }
void TQ584SoftSwitch::SendVoicesInSystem() { RefuseUnbuilt("SendVoicesInSystem"); }
void TQ584SoftSwitch::DoWriteVoice(uint32_t, const uint8_t*, int32_t) { RefuseUnbuilt("DoWriteVoice"); }
void TQ584SoftSwitch::DoAllocateVoice() { RefuseUnbuilt("DoAllocateVoice"); }
void TQ584SoftSwitch::DoEraseVoiceData(uint16_t) { RefuseUnbuilt("DoEraseVoiceData"); }
void TQ584SoftSwitch::RereadVoices() {}


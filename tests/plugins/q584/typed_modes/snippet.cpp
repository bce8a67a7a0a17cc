// Compiled, never linked, by check.sh: what the mode types of the Q584
// plug-in let through. Each macro is the value one site is given.
#include "plugins/q584/Uq584available.h"
#include "plugins/q584/Utoq584.h"

void Announce(TQ584SoftSwitch& q) {
  q.SendModemOperation(5, MODEM_MODE, nullptr);
  q.SendVoiceOperation(5, VOICE_MODE);
}

bool InOutgoingTable(const tNodeTableElement& entry) { return entry.TermTable == TERM_TABLE; }

bool KeepsIncomingCallsOut(const tNodeTableElement& entry) { return entry.LockMode != LOCK_MODE; }

bool Receives(const tNodeTableElement& entry) { return entry.FaxMode == FAX_MODE; }

bool Idle(const tNodeTableElement& entry) { return entry.State == NODE_STATE; }

void Disconnect(tNodeTableElement& entry) { entry.ConnectionKind = CONNECTION_KIND; }

bool Usable(const TSignallingLinkInfo& link) {
  return link.Kind == LINK_KIND && (link.LapdState == LAPD_STATE || link.Ss7State == SS7_STATE);
}

bool Normal(const TTrunkGroupInfo& trunk) { return trunk.TrunkState == TRUNK_STATE; }

bool Active(const TFXSGroupInfo& slot) { return slot.State == FXS_STATE; }

bool JoinsNodes(const tNodeTableElement& entry) { return entry.ConnectionKind == JOINED_KIND; }

void CalledNational(tNumberTypeInfo& called) { called.IsdnType = ISDN_TYPE; }

// Compiled, never linked, by check.sh: what the types of the model's named
// fields let through. Each macro is one value a case puts in place of a name.
#include "router/model/Umeltaracp.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

#ifndef PROCEEDING
#define PROCEEDING procNumber
#endif
#ifndef STATE
#define STATE termStateActive
#endif
#ifndef STREAM
#define STREAM streamBoth
#endif
#ifndef ACTIVATE
#define ACTIVATE activateAnswer
#endif
#ifndef MODIFY
#define MODIFY modifyTone
#endif
#ifndef REQUEST_MODE
#define REQUEST_MODE requestModeSuspend
#endif
#ifndef NUMBER_KIND
#define NUMBER_KIND numberKindIsdn
#endif
#ifndef TERM_KIND
#define TERM_KIND termKindModem
#endif
#ifndef EXTENDED_KIND
#define EXTENDED_KIND extTrunk
#endif
#ifndef CALL_STATE
#define CALL_STATE callStateAlerting
#endif
#ifndef FAX
#define FAX faxReceive
#endif
#ifndef CONTEXT_STATE
#define CONTEXT_STATE csCreated
#endif
#ifndef TRUNK_STATE
#define TRUNK_STATE kTrunkStateNormal
#endif
#ifndef LAPD_STATE
#define LAPD_STATE kLapdStateMultipleFrameEstablished
#endif
#ifndef SS7_STATE
#define SS7_STATE kSs7StateWorked
#endif
#ifndef LINK_KIND
#define LINK_KIND LinkKindISDN
#endif
#ifndef EXT_BOARD_STATE
#define EXT_BOARD_STATE kExtBoardActive
#endif
#ifndef BOARD_STATE
#define BOARD_STATE TBoardState{2}
#endif
#ifndef BUILD_TYPE
#define BUILD_TYPE TBuildType{1}
#endif
#ifndef RESOURCE_TYPE
#define RESOURCE_TYPE TResourceType{1}
#endif
#ifndef REF_KIND
#define REF_KIND refIncoming
#endif

int Proceeding(const TCustomMeltarTermination& term) {
  switch (term.ProceedingKind) {
    case PROCEEDING:
      return 1;
    default:
      return 0;
  }
}

bool Active(const TCustomMeltarTermination& term) { return term.State == STATE; }

void Streams(TCustomMeltarTermination& term, tContextMember& member) {
  term.MediaStream = STREAM;
  member.Stream = STREAM;
}

void Requests(TCustomMeltarTermination& term) {
  bool sent = false;
  term.RequestActivate(ACTIVATE, sent);
  term.RequestModify(MODIFY, sent);
}

void Records(tRequestModeInfo& mode, tNumberTypeInfo& number) {
  mode.Mode = REQUEST_MODE;
  number.Kind = NUMBER_KIND;
}

bool Kinds(const TSignallingMeltarTermination& term) {
  return term.Kind == TERM_KIND || term.ExtendedKind == EXTENDED_KIND || term.RefKind == REF_KIND;
}

bool Alerting(const TSignallingMeltarTermination& term) { return term.CallState == CALL_STATE; }

void Fax(TModemMeltarTermination& term) { term.FaxDirection = FAX; }

bool Created(const TMeltarContext& context) { return context.State == CONTEXT_STATE; }

bool Normal(const TTrunkBXGroupType& trunk) { return trunk.TrunkState == TRUNK_STATE; }

bool Established(const TISDNLink& link) { return link.LapdState == LAPD_STATE; }

bool InService(const TSS7Link& link) { return link.SS7State == SS7_STATE; }

bool Isdn(const TCustomLink& link) { return link.Kind == LINK_KIND; }

bool Active(const TSignallingFXSBXGroupType& slot) { return slot.State == EXT_BOARD_STATE; }

bool Board(const TBXBoardInfo& board) {
  return board.State == BOARD_STATE && board.DriverVersion.BuildType == BUILD_TYPE;
}

void Reports(tMELTARAcpCNT& controller) {
  controller.SetTrunkState(1, TRUNK_STATE);
  controller.SetIsdnLink(1, LAPD_STATE, 16, 2);
  controller.SetSs7Link(1, SS7_STATE, 16, nullptr, 0);
  controller.ResourceType = RESOURCE_TYPE;
}

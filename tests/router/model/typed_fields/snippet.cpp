// Compiled, never linked, by check.sh: what the types of the model's named
// fields let through. Each macro is one value a case puts in place of a name.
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

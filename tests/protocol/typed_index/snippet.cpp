// Compiled, never linked, by check.sh: what the types of a generated CHOICE
// index and of a generated ENUMERATED value let through. Each macro is the value one site is given; with
// DROP_MEDIA the switch over every alternative leaves that one out.
#include "protocol/MessageModule.h"

#ifndef INDEX_VALUE
#define INDEX_VALUE MessageBody_term
#endif
#ifndef COMPARED
#define COMPARED MessageBody_acp
#endif
#ifndef FIRST_CASE
#define FIRST_CASE MessageBody_media
#endif
#ifndef CALL_STATE
#define CALL_STATE CallState_alerting
#endif
#ifndef OTHER_COUNT
#define OTHER_COUNT MessageBody_AlternativeCount
#endif

void Select(Message& message) { message.body.index = INDEX_VALUE; }

bool IsAcp(const MessageBody& body) { return body.index == COMPARED; }

bool Known(const MessageBody& body) { return IsAlternative(body.index, OTHER_COUNT); }

bool Alerting(CallState state) { return state == CALL_STATE; }

bool SameCount() { return MessageBody_AlternativeCount == OTHER_COUNT; }

int Which(const MessageBody& body) {
  switch (body.index) {
#ifndef DROP_MEDIA
    case FIRST_CASE:
      return 1;
#endif
    case MessageBody_term:
      return 2;
    case MessageBody_acp:
      return 3;
  }
  return 0;
}

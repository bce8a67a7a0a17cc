// Compiled, never linked, by check.sh: what the type of a generated CHOICE
// index lets through. INDEX_VALUE is assigned to the index; with
// DROP_ALTERNATIVE the switch over every alternative leaves that one out.
#include "protocol/MessageModule.h"

void Select(Message& message) { message.body.index = INDEX_VALUE; }

int Which(const MessageBody& body) {
  switch (body.index) {
#ifndef DROP_MEDIA
    case MessageBody_media:
      return 1;
#endif
    case MessageBody_term:
      return 2;
    case MessageBody_acp:
      return 3;
  }
  return 0;
}

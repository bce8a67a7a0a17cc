// The PER filter: one Message decoded from, or encoded into, a coder buffer.
#pragma once

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"

// Decodes the buffer's octets (the buffer in no mode, as after a completed
// write) into *message, which must hold no owned heap parts. Returns the
// coder's code, 0 for success. After a failure *message may hold partly
// decoded parts: Message_Free releases them.
int PERDecodeMessage(BaseBuf* buffer, Message* message);

// Encodes *message into the buffer (in no mode; its old content is
// discarded). Returns the coder's code; on failure the buffer's content is
// not to be sent.
int PEREncodeMessage(BaseBuf* buffer, Message* message);

// The PER filter: one Message decoded from, or encoded into, a coder buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// One packet's octets into the buffer, then decoded into *message as by
// PERDecodeMessage. The buffer holds the packet while the caller works on the
// message.
int PERDecodeMessageFrom(SmlBufOwner& buffer, const uint8_t* data, size_t size, Message* message);

// Encodes *message into the buffer; the octets hold until the buffer's next
// write. Empty on a coder error; *code (when given) gets the coder's code.
std::span<const uint8_t> PEREncodeMessageTo(SmlBufOwner& buffer, Message* message, int* code = nullptr);

// The same into bytes of their own, with a buffer of the call's own.
std::vector<uint8_t> PEREncodeMessageBytes(Message* message, int* code = nullptr);

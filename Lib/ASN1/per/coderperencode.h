// PER encoder (packed encoding rules, aligned variant, basic form): turns a
// value described by a TypeNode into octets appended to a BaseBuf.
//
// None of these report through the error hook: the value check and the buffer
// report their own failures, the encoder only passes codes on.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "Lib/ASN1/ucf/coderucf.h"

// Appends one complete encoding of `value` to `b`, which the caller has put
// in write mode. Returns 0 or an error code: the buffer's sticky errCode, a
// pending bufError (then stored), the value check's code (not stored, nothing
// written) or a buffer error met while writing (stored in errCode).
//
// The encoding follows the type's plans (codertypeplan.h), into a memory
// buffer with the value check folded in; the result is that of
// PEREncodeByNodes, octets, code and reports alike.
int PEREncode(BaseBuf* b, const TypeNode* type, const void* value);

// PEREncode along the type nodes themselves, after the whole value check:
// the encoding that PEREncode's plans stand for (the tests compare the two).
int PEREncodeByNodes(BaseBuf* b, const TypeNode* type, const void* value);

// The part of PEREncode that follows the plans, for a type without open
// parts.
int PEREncodePlanned(BaseBuf* b, const TypeNode* type, const void* value);

// One complete encoding: clears the bit state, encodes, flushes the partial
// octet and writes 0x00 when the value produced no bits.
int PEREncodeWhole(BaseBuf* b, const TypeNode* type, const void* value, uint8_t* prevOctet,
                   uint32_t* prevBitsSize, MemoryStack* stack);

// Appends the bits of one value to the encoding in progress, leaving any
// partial octet in the bit state.
int PEREncVal(BaseBuf* b, const TypeNode* type, const void* value, uint8_t* prevOctet,
              uint32_t* prevBitsSize, MemoryStack* stack);

// PER decoder (packed encoding rules, ALIGNED variant, basic form).
//
// One complete encoding is read from a BaseBuf into a value laid out as its
// TypeNode describes. Decoding never throws; every failure is an int error
// code (0 = ec_SUCCESS), reported once through ASN1Error.
//
// Outside input is bounded: a count that the remaining input cannot hold
// fails with 49 before anything is allocated; items that take no bits at
// all (NULL elements, one-character alphabets ...) are charged against a
// per-call budget; the nesting depth of one call is bounded.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "Lib/ASN1/ucf/coderucf.h"

// Deepest nesting of values (and of open-type contents) one call accepts.
constexpr uint32_t PER_DECODE_MAX_DEPTH = 200;

// Items that encode in zero bits one call accepts (list elements and
// characters together); beyond it the decoding fails with
// ec_TOO_MANY_EMPTY_ITEMS.
constexpr uint32_t PER_DECODE_EMPTY_ITEM_BUDGET = 65536;

// Decodes one complete encoding from `b` (in read mode, positioned at the
// encoding's first octet) into `value`, then checks the value. Octets after
// the encoding are left unread. On failure the value keeps what was linked
// into it (texts, string data, arcs) and the caller releases it as after a
// success; a decoding failure is also stored in b->errCode (sticky), a
// value-check failure is not.
//
// The decoding follows the type's plans (codertypeplan.h) and checks the
// value only where it could not tell that the check passes; the result is
// that of PERDecodeByNodes, code, reports and value alike.
int PERDecode(BaseBuf* b, const TypeNode* type, void* value);

// PERDecode along the type nodes themselves, every SEQUENCE OF appended
// through its callback after the whole value, and the whole value check
// after it: the decoding that PERDecode's plans stand for (the tests
// compare the two).
int PERDecodeByNodes(BaseBuf* b, const TypeNode* type, void* value);

// PERDecode over an encoding held in memory (its isVariable is not read).
int PERDecodeFromMemory(OctetString encoding, const TypeNode* type, void* value);

// One complete encoding: the value, the rules of its last octet and of an
// empty encoding, then its open bodies and its deferred list appends.
int PERDecodeWhole(BaseBuf* b, const TypeNode* type, void* value, uint8_t* prevOctet,
                   uint32_t* prevBitsSize, MemoryStack* stack);

// Decodes one pending open body (held in `body`) into the OPEN value, with
// the object that the identifier value selects.
int PERDecodeOpencontent(BaseBuf* body, const TypeNode* open, void* value,
                         const void* identifierValue, uint8_t* prevOctet,
                         uint32_t* prevBitsSize, MemoryStack* stack);

// Reads exactly the encoding of one value of `type`; deferred appends,
// identifiers and open bodies go into `list`. Leaves the bit state after the
// value. Appends recorded here call the types' IncludeComponent directly.
int PERDecVal(BaseBuf* b, const TypeNode* type, void* value, uint8_t* prevOctet,
              uint32_t* prevBitsSize, OpenTypeList* list, MemoryStack* stack);

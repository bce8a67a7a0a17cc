// The value operations of the protocol module, driven by type nodes.
//
// Every generated operation (<Type>_Assign, _Init, _Equal, _Free, _Make,
// _Decode, the list operations and the ENUMERATED accessors) is a one-line
// call into these functions with the type's node, so the rules live here
// once: heap parts are Charstring, OctetString/BitString and SequenceOf/
// ObjectIdentifier values at any depth; SEQUENCE components and CHOICE
// alternatives are walked through their nodes; parts without heap memory
// are copied and compared as words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codertypefacts.h"
#include "protocol/asn1runtime.h"

// 1 when a value of the type holds a heap part at any depth (worked out
// once per node, then read from the node).
bool ValueHasHeapSlow(const TypeNode* type);
inline bool ValueHasHeap(const TypeNode* type) {
  uint8_t facts = ASN1TypeFacts(type);
  if ((facts & tf_HeapKnown) != 0) return (facts & tf_HasHeap) != 0;
  return ValueHasHeapSlow(type);
}

// Octets of the type's value record (as far as its last field reaches).
uint32_t ValueSize(const TypeNode* type);

// Assignment under the flags (ASSIGN_*): heap parts copied or taken over.
void ValueAssign(const TypeNode* type, void* target, const void* source, AssignFlags flags);

// The type's initial value: words 0, texts null, lists empty and variable,
// CHOICE alternative 0 initialised.
void ValueInit(const TypeNode* type, void* value);

// Releases every heap part; a CHOICE ends all zero, a list empty.
void ValueFree(const TypeNode* type, void* value);

// 1 when equal. Consumes its operands: the temporary heap parts of both are
// released, whatever the answer. Use ValueSame to compare values still held.
int ValueEqual(const TypeNode* type, void* a, void* b);

// 1 when equal; reads only, releases nothing.
int ValueSame(const TypeNode* type, const void* a, const void* b);

// Builds a temporary SEQUENCE value in *out (zeroed first): the mandatory
// components from args, in order (heap parts assigned with
// ASSIGN_COPY_VARIABLE), the OPTIONAL ones absent.
void ValueMake(const TypeNode* type, void* out, size_t size, const void* const* args);

// Builds a temporary CHOICE value selecting `position` with *alternative.
void ValueMakeChoice(const TypeNode* type, void* out, size_t size, uint32_t position,
                     const void* alternative);

// Decodes `encoding` into a scratch value and, on success, assigns it to
// *target with ASSIGN_FREE_OLD | ASSIGN_MARK_VARIABLE | ASSIGN_DECODED. On
// failure *target is left unchanged and the scratch is released.
int ValueDecode(const TypeNode* type, OctetString encoding, void* target, size_t size);

// ENUMERATED accessors held in every ENUMERATED node: the 32-bit position.
uint32_t ValueEnumGet(const void* value);
void ValueEnumPut(void* value, uint32_t position);

// List operations on a SEQUENCE OF node (element type and size from the node).
void* ListModify(const TypeNode* list, SequenceOf* value, int32_t position);
void ListAppendNodes(const TypeNode* list, SequenceOf* target, SequenceOf source);
SequenceOf ListMake(const TypeNode* list, const void* element);
int32_t ListLength(const TypeNode* list, SequenceOf value);
void ListFirst(const TypeNode* list, SequenceOf value, void* element, size_t size);
void ListLast(const TypeNode* list, SequenceOf value, void* element, size_t size);
SequenceOf ListConcat(const TypeNode* list, SequenceOf a, SequenceOf b);
SequenceOf ListSubstring(const TypeNode* list, SequenceOf value, int32_t start, int32_t count);
void ListAppend(const TypeNode* list, SequenceOf* value, const void* element);

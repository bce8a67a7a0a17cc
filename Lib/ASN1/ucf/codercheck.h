// Value check and type check over type descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codertypeplan.h"
#include "Lib/ASN1/ucf/coderucf.h"

// 0 for a valid value; otherwise the first failure's code, reported once
// through ASN1Error. Temporaries go on `stack` (the caller releases it).
// A value that the type's plans show to pass is not walked again along the
// nodes (the result is that of ASN1CheckOpenValueByNodes either way).
int ASN1CheckOpenValue(const TypeNode* type, const void* value, MemoryStack* stack);

// The check along the type nodes themselves.
int ASN1CheckOpenValueByNodes(const TypeNode* type, const void* value, MemoryStack* stack);

// The check's rules along a type's plans (codertypeplan.h), as questions
// without reports: true when the value surely passes. False when a rule
// fails, and wherever a plan leaves its node to the walk along the nodes
// (pk_Node): the check proper then answers.
bool ASN1PassesPlan(const TypePlan* plan, const void* value);
// The rules of one text (its length in *textLength), byte string, list
// chain (exactly `length` nodes ending at `tail`) and identifier.
bool ASN1TextPasses(const TypePlan* plan, const void* value, size_t* textLength);
bool ASN1BytesPass(const TypePlan* plan, const void* value);
bool ASN1ChainFits(const SequenceOf* list);
bool ASN1ArcsPass(const void* value);
inline bool ASN1SizeFits(int64_t length, int32_t minSize, bool bounded, int32_t maxSize, bool extensible) {
  return extensible || (length >= minSize && (!bounded || length <= maxSize));
}

// True when the value check takes character `c` in a string of the kind
// (NumericString, PrintableString, IA5String, VisibleString).
bool ASN1CheckCharInKind(uint8_t typeClass, unsigned char c);

// 0 for a valid node tree. Nothing in the system calls it.
int ASN1CheckType(const TypeNode* type, MemoryStack* stack);

// Inner walks.
int ASN1CheckValue(const TypeNode* type, const void* value, OpenTypeList* list,
                   MemoryStack* stack);
int ASN1CheckOpenBody(const TypeNode* open, const void* value, const void* identifierValue,
                      MemoryStack* stack);
int ASN1CheckTypeNode(const TypeNode* type, OpenTypeList* list, MemoryStack* stack);
int ASN1CheckOpenObjects(const TypeNode* open, MemoryStack* stack);

// Value check and type check over type descriptors.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/coderucf.h"

// 0 for a valid value; otherwise the first failure's code, reported once
// through ASN1Error. Temporaries go on `stack` (the caller releases it).
int ASN1CheckOpenValue(const TypeNode* type, const void* value, MemoryStack* stack);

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

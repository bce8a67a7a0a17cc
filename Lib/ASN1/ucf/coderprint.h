// Printing of values and types in ASN.1 notation onto a buffered output file
// that the caller opens (the printers neither flush nor close it).
#pragma once

#include <cstdint>
#include <cstdio>

#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/coderucf.h"

// Checks the value and prints it as one value assignment "<Type> ::= ...\n".
// Returns 0, or the value check's code, in which case nothing is printed.
int32_t ASN1PrintValue(FILE* out, const TypeNode* type, const void* value);

// Prints the type's definition, expanded through every referenced type.
// Returns 0. The node is not checked.
int32_t ASN1PrintType(FILE* out, const TypeNode* type);

// The part of the node's name after its first underscore ("yASN1_Message"
// gives "Message"); a name without one whole. Points into the node's name.
const char* ASN1TypeName(const TypeNode* type);

// The ASN.1 name of the node's kind ("BOOLEAN" .. "BMPString"), "Unknown
// type" for 0 and any value above 37.
const char* ASN1TypeClassName(const TypeNode* type);

// Inner operations of the two printers.
int32_t ASN1PrintValueNode(FILE* out, const TypeNode* type, const void* value,
                           MemoryStack* stack, uint32_t level);
int32_t ASN1PrintTypeNode(FILE* out, const TypeNode* type, MemoryStack* stack, uint32_t level);
void ASN1PrintIndent(FILE* out, uint32_t n);
const char* ASN1TagClassName(const TypeNode* type);
uint32_t ASN1TagNumber(const TypeNode* type);
const char* ASN1TagKindText(uint8_t tagKind);
const char* ASN1PresenceText(const Component* component);

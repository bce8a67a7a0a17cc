// Branches of the PER encoder's value dispatch and the open-type wrapping
// they share. Internal to the encoder.
#pragma once

#include "Lib/ASN1/per/coderperencodebits.h"
#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/coderucf.h"

// Writes the inner encoding made by `fill` as an open-type field: `fill`
// writes into a temporary buffer with a bit state of its own (starting empty)
// and must leave a complete encoding there (at least one octet); the octets
// then go to the outer encoding under the fragmenting length determinant.
typedef int (*PEREncFillProc)(const PEREncBits& inner, const void* context, MemoryStack* stack);
int PEREncOpenField(const PEREncBits& w, PEREncFillProc fill, const void* context,
                    MemoryStack* stack);

// The complete encoding of `value` as an open-type field.
int PEREncOpenType(const PEREncBits& w, const TypeNode* type, const void* value,
                   MemoryStack* stack);

// Constructed and referencing kinds.
int PEREncSequence(const PEREncBits& w, const TypeNode* type, const void* value,
                   MemoryStack* stack);
int PEREncSequenceOf(const PEREncBits& w, const TypeNode* type, const void* value,
                     MemoryStack* stack);
int PEREncSetOf(const PEREncBits& w, const TypeNode* type, const void* value,
                MemoryStack* stack);
int PEREncChoice(const PEREncBits& w, const TypeNode* type, const void* value,
                 MemoryStack* stack);
int PEREncOpen(const PEREncBits& w, const TypeNode* type, const void* value, MemoryStack* stack);

// Writes the extension bit of an extensible size constraint and picks the
// size form for a count `n` under MinSize / MaxSize.
int PEREncSizePrefix(const PEREncBits& w, int32_t n, int32_t minSize, const int32_t* maxSize,
                     uint8_t extensible, PEREncSizeForm* form);

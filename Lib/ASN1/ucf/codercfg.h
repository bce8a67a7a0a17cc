// Coder configuration: allocation and assertions.
//
// Every allocation of the coder goes through Malloc/Mfree so that it can be
// pooled later; Malloc never returns null (an exhausted heap ends the process).
// ASN1_ASSERT stays active in every build: it does not depend on NDEBUG.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocates `size` octets (size must be above 0). Never returns null: on an
// exhausted heap the process ends through ASN1FatalError("Malloc", ...).
void* Malloc(uint32_t size);

// Releases a block from Malloc; null is accepted and ignored.
void Mfree(void* block);

// Reports a failed assertion ("Assertion failed: <cond>, file <f>, line <n>")
// on standard error and aborts the process.
[[noreturn]] void ASN1AssertFailed(const char* condition, const char* file, int line);

#define ASN1_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ASN1AssertFailed(#cond, __FILE__, __LINE__))

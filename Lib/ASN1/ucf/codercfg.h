// Coder configuration: allocation and assertions.
//
// Every allocation of the coder goes through Malloc/Mfree so that it can be
// pooled later; Malloc never returns null (an exhausted heap ends the process).
// ASN1_ASSERT stays active in every build: it does not depend on NDEBUG.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the coder keeps freed memory for reuse (per-thread free lists
// behind Malloc, the memory stack's own record). Sanitizer builds take every
// block from the heap, so that a use after free or an overrun of a coder
// block is still reported. A build may set MUVA_CODER_POOL itself (the
// pool's own test does).
#ifdef MUVA_CODER_POOL
#elif defined(__SANITIZE_ADDRESS__)
#define MUVA_CODER_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define MUVA_CODER_POOL 0
#endif
#endif
#ifndef MUVA_CODER_POOL
#define MUVA_CODER_POOL 1
#endif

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

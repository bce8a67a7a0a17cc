// Coder configuration: allocation and assertions.
//
// Every allocation of the coder goes through Malloc/Mfree, which draw from the
// coder's pool (plain malloc under a sanitizer); Malloc never returns null (an exhausted heap ends the process).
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

// Releases a chain of blocks from Malloc, each starting with the pointer to
// the next one (null ends the chain): list nodes.
void MfreeChain(void* first);

#if MUVA_CODER_POOL
// The pool's own lists, for the fast paths below (codercfg.cpp).
namespace coderpool {
constexpr uint32_t kGranule = 16;
constexpr uint32_t kSmallClasses = 16;
constexpr uint32_t kLargeClasses = 4;
constexpr uint32_t kClasses = kSmallClasses + kLargeClasses;
struct alignas(16) Header {
  union {
    uint32_t sizeClass;  // while handed out: class, or 0xFFFFFFFF (from the heap)
    Header* next;        // while on a free list
  };
};
struct Lists {
  Header* head[kClasses];
  uint32_t room[kClasses];  // blocks each list may still take
  uint32_t state;           // 0 not armed, 1 armed, 2 thread ended
};
extern __thread Lists tLists;

// A block of class c off the thread's list, or null when the list is empty.
inline void* Take(uint32_t c) {
  Header* h = tLists.head[c];
  if (h == nullptr) return nullptr;
  tLists.head[c] = h->next;
  ++tLists.room[c];
  h->sizeClass = c;
  return h + 1;
}

// Up to `n` blocks of class c off the thread's list into `out`: the number
// taken. The list's head stays in a register meanwhile.
inline uint32_t TakeSome(uint32_t c, uint32_t n, void** out) {
  Header* h = tLists.head[c];
  uint32_t k = 0;
  while (k < n && h != nullptr) {
    Header* next = h->next;
    h->sizeClass = c;
    out[k++] = h + 1;
    h = next;
  }
  tLists.head[c] = h;
  tLists.room[c] += k;
  return k;
}

// Puts a block on the thread's list of its class; false when the block is
// not pooled or the list is full (or not set up yet).
inline bool Give(void* block) {
  Header* h = static_cast<Header*>(block) - 1;
  const uint32_t c = h->sizeClass;
  if (c >= kClasses || tLists.room[c] == 0) return false;
  h->next = tLists.head[c];
  tLists.head[c] = h;
  --tLists.room[c];
  return true;
}
}  // namespace coderpool

// Malloc and Mfree for the coder's hot paths: a block off its thread's list
// without a call when one is there (else Malloc, Mfree themselves).
inline void* MallocFast(uint32_t size) {
  if (size - 1u < coderpool::kGranule * coderpool::kSmallClasses) {
    if (void* block = coderpool::Take((size - 1u) / coderpool::kGranule)) return block;
  }
  return Malloc(size);
}

inline void MfreeFast(void* block) {
  if (block == nullptr || !coderpool::Give(block)) Mfree(block);
}

// MfreeChain, the blocks put on their lists without a call while there is
// room (the arcs of an identifier, the nodes of a list of scalars).
inline void MfreeChainFast(void* first) {
  using coderpool::Header;
  if (first == nullptr) return;
  // The blocks of the first one's class, while its list has room, with the
  // list's head and room in registers.
  const uint32_t c = (static_cast<Header*>(first) - 1)->sizeClass;
  if (c < coderpool::kClasses) {
    Header* head = coderpool::tLists.head[c];
    uint32_t room = coderpool::tLists.room[c];
    while (first != nullptr && room > 0) {
      Header* h = static_cast<Header*>(first) - 1;
      if (h->sizeClass != c) break;
      first = *static_cast<void**>(first);
      h->next = head;
      head = h;
      --room;
    }
    coderpool::tLists.head[c] = head;
    coderpool::tLists.room[c] = room;
  }
  if (first != nullptr) MfreeChain(first);
}
#else
inline void* MallocFast(uint32_t size) { return Malloc(size); }
inline void MfreeFast(void* block) { Mfree(block); }
inline void MfreeChainFast(void* first) { MfreeChain(first); }
#endif

// Reports a failed assertion ("Assertion failed: <cond>, file <f>, line <n>")
// on standard error and aborts the process.
[[noreturn]] void ASN1AssertFailed(const char* condition, const char* file, int line);

#define ASN1_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ASN1AssertFailed(#cond, __FILE__, __LINE__))

// Allocation and assertion reports of the coder.
#include "Lib/ASN1/ucf/codercfg.h"

#include <cstdio>
#include <cstdlib>

#include "Lib/ASN1/ucf/codererror.h"

namespace {

[[noreturn]] void OutOfMemory() { ASN1FatalError("Malloc", "No memory for allocate"); }

#if MUVA_CODER_POOL
}  // namespace

// The lists of one thread. Plain data, so that every access is a plain
// thread-local access; `room` (what each list may still take) stays 0
// until the thread's guard is armed, which then frees the lists when the
// thread ends and sets it back to 0 (a block freed later on this thread, by
// a static's destructor, goes straight back to the heap).
__thread coderpool::Lists coderpool::tLists;

namespace {

// Decoding, encoding and freeing a message costs dozens of small blocks
// (texts, list nodes, scratch of the memory stack), which the heap serves
// slowly. Blocks up to kLargestSmall octets are kept on free lists per
// thread, one list per 16-octet size class, each at most kListCap blocks
// long. The few larger blocks of every call (the memory stack's index, the
// first block of a temporary buffer) have four power-of-two classes up to
// kLargestPooled, with shorter lists. A 16-octet header before each block
// holds its class; a block may be freed on any thread. Blocks come back
// uninitialised, as from malloc.
using namespace coderpool;
constexpr uint32_t kLargestSmall = kGranule * kSmallClasses;
constexpr uint32_t kLargestPooled = kLargestSmall << kLargeClasses;
constexpr uint32_t kListCap = 512;
constexpr uint32_t kLargeListCap = 16;
constexpr uint32_t kUnpooled = 0xFFFFFFFFu;

uint32_t ClassOf(uint32_t size) {
  if (size <= kLargestSmall) return (size - 1) / kGranule;
  uint32_t c = kSmallClasses;
  for (uint32_t room = kLargestSmall * 2; room < size; room *= 2) ++c;
  return c;
}

uint32_t ClassRoom(uint32_t c) {
  return c < kSmallClasses ? (c + 1) * kGranule : kLargestSmall << (c - kSmallClasses + 1);
}

uint32_t ClassCap(uint32_t c) { return c < kSmallClasses ? kListCap : kLargeListCap; }

static_assert(sizeof(Header) == 16, "blocks keep malloc's 16-octet alignment");

struct PoolGuard {
  bool armed = false;
  ~PoolGuard() {
    for (uint32_t c = 0; c < kClasses; ++c) {
      while (tLists.head[c] != nullptr) {
        Header* h = tLists.head[c];
        tLists.head[c] = h->next;
        std::free(h);
      }
      tLists.room[c] = 0;
    }
    tLists.state = 2;
  }
};

thread_local PoolGuard tGuard;

Header* HeapBlock(size_t room) {
  Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + room));
  if (h == nullptr) OutOfMemory();
  return h;
}

[[gnu::noinline]] void* MallocSlow(uint32_t size) {
  if (size > kLargestPooled) {
    Header* h = HeapBlock(size);
    h->sizeClass = kUnpooled;
    return h + 1;
  }
  uint32_t c = ClassOf(size);
  Header* h = tLists.head[c];
  if (h != nullptr) {
    tLists.head[c] = h->next;
    ++tLists.room[c];
  } else {
    h = HeapBlock(ClassRoom(c));
  }
  h->sizeClass = c;
  return h + 1;
}

[[gnu::noinline]] void MfreeSlow(Header* h, uint32_t c) {
  if (c != kUnpooled && tLists.state == 0) {
    tGuard.armed = true;  // registers the clean-up at thread exit
    tLists.state = 1;
    for (uint32_t k = 0; k < kClasses; ++k) tLists.room[k] = ClassCap(k);
  }
  if (c == kUnpooled || tLists.room[c] == 0) {
    std::free(h);
    return;
  }
  h->next = tLists.head[c];
  tLists.head[c] = h;
  --tLists.room[c];
}
#endif

}  // namespace

void* Malloc(uint32_t size) {
  ASN1_ASSERT(size > 0);
#if MUVA_CODER_POOL
  if (size <= kLargestSmall) {
    if (void* block = Take((size - 1) / kGranule)) return block;
  }
  return MallocSlow(size);
#else
  void* block = std::malloc(size);
  if (block == nullptr) OutOfMemory();
  return block;
#endif
}

void Mfree(void* block) {
#if MUVA_CODER_POOL
  if (block == nullptr || Give(block)) return;
  Header* h = static_cast<Header*>(block) - 1;
  MfreeSlow(h, h->sizeClass);
#else
  std::free(block);
#endif
}

void MfreeChain(void* first) {
  while (first != nullptr) {
    void* next = *static_cast<void**>(first);
#if MUVA_CODER_POOL
    if (!Give(first)) {
      Header* h = static_cast<Header*>(first) - 1;
      MfreeSlow(h, h->sizeClass);
    }
#else
    std::free(first);
#endif
    first = next;
  }
}

void ASN1AssertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

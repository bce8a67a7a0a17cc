// Allocation and assertion reports of the coder.
#include "Lib/ASN1/ucf/codercfg.h"

#include <cstdio>
#include <cstdlib>

#include "Lib/ASN1/ucf/codererror.h"

namespace {

[[noreturn]] void OutOfMemory() { ASN1FatalError("Malloc", "No memory for allocate"); }

#if MUVA_CODER_POOL
// Decoding, encoding and freeing a message costs dozens of small blocks
// (texts, list nodes, scratch of the memory stack), which the heap serves
// slowly. Blocks up to kLargestSmall octets are kept on free lists per
// thread, one list per 16-octet size class, each at most kListCap blocks
// long. The few larger blocks of every call (the memory stack's index, the
// first block of a temporary buffer) have four power-of-two classes up to
// kLargestPooled, with shorter lists. A 16-octet header before each block
// holds its class; a block may be freed on any thread. Blocks come back
// uninitialised, as from malloc.
constexpr uint32_t kGranule = 16;
constexpr uint32_t kSmallClasses = 16;
constexpr uint32_t kLargestSmall = kGranule * kSmallClasses;
constexpr uint32_t kLargeClasses = 4;  // 512, 1024, 2048, 4096
constexpr uint32_t kClasses = kSmallClasses + kLargeClasses;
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

struct alignas(16) Header {
  union {
    uint32_t sizeClass;  // while handed out: class, or kUnpooled
    Header* next;        // while on a free list
  };
};
static_assert(sizeof(Header) == 16, "blocks keep malloc's 16-octet alignment");

struct Pool {
  Header* head[kClasses] = {};
  uint32_t count[kClasses] = {};
  // At thread exit; a block freed later on this thread (by a static's
  // destructor) goes straight back to the heap, as the lists stay "full".
  ~Pool() {
    for (uint32_t c = 0; c < kClasses; ++c) {
      while (head[c] != nullptr) {
        Header* h = head[c];
        head[c] = h->next;
        std::free(h);
      }
      count[c] = ClassCap(c);
    }
  }
};

thread_local Pool tPool;
#endif

}  // namespace

void* Malloc(uint32_t size) {
  ASN1_ASSERT(size > 0);
#if MUVA_CODER_POOL
  if (size <= kLargestPooled) {
    uint32_t c = ClassOf(size);
    Pool& pool = tPool;
    Header* h = pool.head[c];
    if (h != nullptr) {
      pool.head[c] = h->next;
      --pool.count[c];
    } else {
      h = static_cast<Header*>(std::malloc(sizeof(Header) + ClassRoom(c)));
      if (h == nullptr) OutOfMemory();
    }
    h->sizeClass = c;
    return h + 1;
  }
  Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + size_t{size}));
  if (h == nullptr) OutOfMemory();
  h->sizeClass = kUnpooled;
  return h + 1;
#else
  void* block = std::malloc(size);
  if (block == nullptr) OutOfMemory();
  return block;
#endif
}

void Mfree(void* block) {
#if MUVA_CODER_POOL
  if (block == nullptr) return;
  Header* h = static_cast<Header*>(block) - 1;
  uint32_t c = h->sizeClass;
  Pool& pool = tPool;
  if (c == kUnpooled || pool.count[c] >= ClassCap(c)) {
    std::free(h);
    return;
  }
  h->next = pool.head[c];
  pool.head[c] = h;
  ++pool.count[c];
#else
  std::free(block);
#endif
}

void ASN1AssertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

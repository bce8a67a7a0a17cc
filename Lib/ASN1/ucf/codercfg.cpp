// Allocation and assertion reports of the coder.
#include "Lib/ASN1/ucf/codercfg.h"

#include <cstdio>
#include <cstdlib>

#include "Lib/ASN1/ucf/codererror.h"

void* Malloc(uint32_t size) {
  ASN1_ASSERT(size > 0);
  void* block = std::malloc(size);
  if (block == nullptr) ASN1FatalError("Malloc", "No memory for allocate");
  return block;
}

void Mfree(void* block) { std::free(block); }

void ASN1AssertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

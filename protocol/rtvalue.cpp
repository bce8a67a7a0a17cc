// Zeroing allocation of protocol values and the small helpers of the value
// run-time.
#include <cstdlib>
#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "protocol/asn1runtime.h"

void* Value_Alloc(uint32_t n) {
  if (n == 0) return nullptr;
  void* block = Malloc(n);
  std::memset(block, 0, n);
  return block;
}

void Value_Free(void** pointerVariable) {
  if (*pointerVariable == nullptr) return;
  Mfree(*pointerVariable);
  *pointerVariable = nullptr;
}

int32_t Integer_Mod(int32_t a, int32_t b) {
  if (b == 0) return 0;
  // |INT32_MIN| does not fit 32 bits: work in 64.
  int64_t m = b < 0 ? -static_cast<int64_t>(b) : static_cast<int64_t>(b);
  int64_t r = static_cast<int64_t>(a) % m;
  if (r < 0) r += m;
  return static_cast<int32_t>(r);
}

int32_t Value_Take(int32_t* word) {
  int32_t value = *word;
  *word = 0;
  return value;
}

void Runtime_Halt() { std::exit(0); }

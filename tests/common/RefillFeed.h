// A refill routine that hands what it has: one chunk of octets a call,
// whatever a read misses, while any are left; the buffer must ask again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Lib/ASN1/ucf/codersmlbuf.h"

namespace refillfeed {

struct Feed {
  const std::vector<uint8_t>* octets = nullptr;
  size_t at = 0;
  uint32_t chunk = 1;
  size_t calls = 0;
};

inline thread_local Feed tFeed;

inline void Refill(BaseBuf* b, uint32_t) {
  ++tFeed.calls;
  const size_t n = std::min<size_t>(tFeed.chunk, tFeed.octets->size() - tFeed.at);
  if (n == 0) return;
  b->PutSeg(b->buf, tFeed.octets->data() + tFeed.at, static_cast<uint32_t>(n));
  tFeed.at += n;
}

// From now on b, in read mode, is fed `octets` (which outlive its reads)
// `chunk` octets a call.
inline void Start(BaseBuf* b, const std::vector<uint8_t>& octets, uint32_t chunk) {
  tFeed = Feed{&octets, 0, chunk, 0};
  b->SetRefill(b->buf, Refill);
}

}  // namespace refillfeed

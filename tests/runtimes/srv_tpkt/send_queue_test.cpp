// The send queue of one client of the TPKT server: its memory bound and the
// frames it gives back across the ends of its rings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtimes/srv_tpkt/SendQueue.h"

using srvtpkt::SendQueue;

namespace {

constexpr size_t kLimit = 256 * 1024;
constexpr size_t kHeader = 4;

std::vector<uint8_t> Payload(size_t n, uint32_t seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed * 31 + i);
  return p;
}

// Takes up to most bytes off the queue as a socket would, into out.
size_t Write(SendQueue& q, size_t most, std::vector<uint8_t>& out,
             const std::function<void(std::vector<uint8_t>&&)>& onFrame) {
  iovec spans[2];
  const int n = q.Unsent(spans);
  size_t taken = 0;
  for (int i = 0; i < n && taken < most; ++i) {
    const size_t part = std::min(spans[i].iov_len, most - taken);
    const auto* p = static_cast<const uint8_t*>(spans[i].iov_base);
    out.insert(out.end(), p, p + part);
    taken += part;
  }
  q.Written(taken, onFrame);
  return taken;
}

}  // namespace

TEST(SendQueue, HoldsNoMoreThanItsLimitWhateverTheFrames) {
  for (bool tracked : {false, true})
    for (size_t payload : {size_t{0}, size_t{1}, size_t{8}, size_t{1000}, size_t{65531}}) {
      SendQueue q(kLimit, kHeader, tracked);
      const uint8_t header[kHeader] = {3, 0, 0, 0};
      const std::vector<uint8_t> data = Payload(payload, 1);
      size_t frames = 0;
      while (q.Push(header, data.data(), data.size())) ++frames;
      EXPECT_LE(q.Held(), kLimit) << payload << (tracked ? " tracked" : "");
      // Full means full: the frames and their sizes take most of the memory.
      const size_t used = frames * (kHeader + payload + (tracked ? sizeof(uint32_t) : 0));
      EXPECT_GT(used, kLimit / 2) << payload << (tracked ? " tracked" : "");
    }
}

TEST(SendQueue, BytesAndFramesComeOutInOrderAcrossTheEndsOfTheRing) {
  for (bool tracked : {false, true}) {
    SendQueue q(kLimit, kHeader, tracked);
    std::vector<uint8_t> expected, written;
    std::vector<std::vector<uint8_t>> pushed, reported;
    uint32_t seed = 0;
    // Odd frame and write sizes keep the front of the ring moving past its end.
    for (int round = 0; round < 400; ++round) {
      for (int i = 0; i < 3; ++i, ++seed) {
        const std::vector<uint8_t> payload = Payload(1 + (seed * 977) % 3000, seed);
        const uint8_t header[kHeader] = {3, 0, static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed)};
        ASSERT_TRUE(q.Push(header, payload.data(), payload.size()));
        expected.insert(expected.end(), header, header + kHeader);
        expected.insert(expected.end(), payload.begin(), payload.end());
        pushed.push_back(payload);
      }
      Write(q, 1 + (round * 7919) % 9000, written, [&](std::vector<uint8_t>&& p) { reported.push_back(p); });
    }
    while (!q.Empty()) Write(q, 4093, written, [&](std::vector<uint8_t>&& p) { reported.push_back(p); });
    EXPECT_EQ(written, expected);
    if (tracked)
      EXPECT_EQ(reported, pushed);
    else
      EXPECT_TRUE(reported.empty());
    // Emptied, it keeps little of what it grew to.
    EXPECT_LE(q.Held(), 64u * 1024);
  }
}

TEST(SendQueue, ClearedItGivesItsMemoryBack) {
  SendQueue q(kLimit, 0, true);
  const std::vector<uint8_t> data = Payload(1024, 7);
  while (q.Push(nullptr, data.data(), data.size())) {
  }
  q.Clear();
  EXPECT_EQ(q.Held(), 0u);
  EXPECT_TRUE(q.Empty());
  EXPECT_TRUE(q.Push(nullptr, data.data(), data.size()));
}

// Malloc's per-thread free lists: alignment, whole blocks that never overlap,
// reuse, and blocks that cross threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Lib/ASN1/ucf/codercfg.h"

namespace {

struct Block {
  uint8_t* p;
  uint32_t size;
  uint8_t fill;
};

void FillAll(std::vector<Block>& blocks) {
  for (Block& b : blocks) std::memset(b.p, b.fill, b.size);
}

bool Intact(const Block& b) {
  for (uint32_t i = 0; i < b.size; ++i)
    if (b.p[i] != b.fill) return false;
  return true;
}

TEST(CoderPool, BlocksOfEverySizeAreAlignedWholeAndApart) {
  for (int round = 0; round < 3; ++round) {  // later rounds come off the lists
    std::vector<Block> blocks;
    for (uint32_t size = 1; size <= 600; ++size)
      blocks.push_back({static_cast<uint8_t*>(Malloc(size)), size, static_cast<uint8_t>(size * 7 + round)});
    FillAll(blocks);
    for (const Block& b : blocks) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % 16, 0u) << b.size;
      EXPECT_TRUE(Intact(b)) << b.size;
    }
    for (const Block& b : blocks) Mfree(b.p);
  }
  Mfree(nullptr);
}

TEST(CoderPool, AFreedSmallBlockServesTheNextOfItsClass) {
  void* a = Malloc(40);
  Mfree(a);
  void* b = Malloc(48);  // same 16-octet class as 40
  EXPECT_EQ(a, b);
  void* c = Malloc(40);  // the list is empty again: a new block
  EXPECT_NE(b, c);
  Mfree(b);
  Mfree(c);
}

TEST(CoderPool, BlocksMadeOnOneThreadAreFreedAndReusedOnOthers) {
  std::vector<Block> blocks;
  std::thread maker([&] {
    for (uint32_t i = 0; i < 2000; ++i) {
      uint32_t size = 1 + (i * 37) % 300;
      blocks.push_back({static_cast<uint8_t*>(Malloc(size)), size, static_cast<uint8_t>(i)});
    }
    FillAll(blocks);
  });
  maker.join();  // its own lists die with it
  for (const Block& b : blocks) EXPECT_TRUE(Intact(b));
  for (const Block& b : blocks) Mfree(b.p);  // onto this thread's lists, up to their cap

  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t)
    users.emplace_back([t] {
      std::vector<Block> mine;
      for (uint32_t i = 0; i < 3000; ++i) {
        uint32_t size = 1 + (i * 13 + static_cast<uint32_t>(t)) % 280;
        mine.push_back({static_cast<uint8_t*>(Malloc(size)), size, static_cast<uint8_t>(i + t)});
        if (i % 3 == 2) {
          Mfree(mine[i / 2].p);
          mine[i / 2].size = 0;
        }
      }
      FillAll(mine);
      for (const Block& b : mine) EXPECT_TRUE(Intact(b));
      for (Block& b : mine)
        if (b.size) Mfree(b.p);
    });
  for (auto& u : users) u.join();
}

}  // namespace

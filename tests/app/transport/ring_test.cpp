// The link's receive ring: records that wrap at every point of their length
// and data, and the refusals that keep the ring sound.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"

namespace {

constexpr uint32_t C = 16;

std::vector<uint8_t> Data(int n, uint8_t seed) {
  std::vector<uint8_t> d(static_cast<size_t>(n));
  std::iota(d.begin(), d.end(), seed);
  return d;
}

struct WrapCase {
  uint32_t start;  // read and write position before the put
  int size;
  uint32_t writeAfter;
};

class RingWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(RingWrap, RecordReadsBackIntactAndPositionsAgree) {
  const WrapCase c = GetParam();
  uint8_t ring[C] = {};
  uint32_t R = c.start, W = c.start;
  std::vector<uint8_t> in = Data(c.size, 0x40);
  ASSERT_TRUE(TQEN_MUVAClient::EstimateAddMsgANDPut(R, W, c.size, C, ring, in.data()));
  EXPECT_EQ(W, c.writeAfter);
  std::vector<uint8_t> out(static_cast<size_t>(c.size) + 1);
  int32_t size = static_cast<int32_t>(out.size());
  ASSERT_EQ(TQEN_MUVAClient::EstimateTakeMsgANDGet(R, W, size, C, ring, out.data()), trOK);
  EXPECT_EQ(size, c.size);
  out.resize(static_cast<size_t>(size));
  EXPECT_EQ(out, in);
  EXPECT_EQ(R, W);
}

INSTANTIATE_TEST_SUITE_P(Positions, RingWrap,
                         ::testing::Values(WrapCase{0, 5, 7},       // no wrap
                                           WrapCase{C - 1, 4, 5},   // length split: low byte last, high byte at 0
                                           WrapCase{C - 2, 4, 4},   // length fills the end, data from 0
                                           WrapCase{10, 6, 2},      // data split
                                           WrapCase{10, 4, 0},      // record ends exactly at the end
                                           WrapCase{3, 0, 5}));     // empty record

TEST(Ring, RefusesWhatWouldFillOrCorruptIt) {
  uint8_t ring[C] = {};
  uint32_t W = 0;
  std::vector<uint8_t> d = Data(20, 1);
  // Needs 14 of 16 bytes while one byte must stay free: 13 data bytes fit, 14 do not.
  EXPECT_FALSE(TQEN_MUVAClient::EstimateAddMsgANDPut(0, W, 14, C, ring, d.data()));
  EXPECT_EQ(W, 0u);
  EXPECT_TRUE(TQEN_MUVAClient::EstimateAddMsgANDPut(0, W, 13, C, ring, d.data()));
  EXPECT_EQ(W, 15u);
  EXPECT_FALSE(TQEN_MUVAClient::EstimateAddMsgANDPut(0, W, 0, C, ring, d.data()));

  // Sizes whose record length does not fit into 16 bits, or below 0.
  std::vector<uint8_t> big(70000);
  std::vector<uint8_t> large(TQEN_MUVAClient::kReceiveCapacity);
  uint32_t W2 = 0;
  EXPECT_FALSE(TQEN_MUVAClient::EstimateAddMsgANDPut(0, W2, 65534, TQEN_MUVAClient::kReceiveCapacity, large.data(),
                                                      big.data()));
  EXPECT_FALSE(TQEN_MUVAClient::EstimateAddMsgANDPut(0, W2, -1, TQEN_MUVAClient::kReceiveCapacity, large.data(),
                                                      big.data()));
  EXPECT_EQ(W2, 0u);
  EXPECT_TRUE(TQEN_MUVAClient::EstimateAddMsgANDPut(0, W2, 65533, TQEN_MUVAClient::kReceiveCapacity, large.data(),
                                                     big.data()));
  EXPECT_EQ(W2, 65535u);
}

TEST(Ring, TakeFromEmptyAndIntoSmallBuffer) {
  uint8_t ring[C] = {};
  uint32_t R = 0, W = 0;
  uint8_t out[8];
  int32_t size = 8;
  EXPECT_EQ(TQEN_MUVAClient::EstimateTakeMsgANDGet(R, W, size, C, ring, out), trTimeout);
  std::vector<uint8_t> d = Data(6, 9);
  ASSERT_TRUE(TQEN_MUVAClient::EstimateAddMsgANDPut(R, W, 6, C, ring, d.data()));
  size = 5;
  EXPECT_EQ(TQEN_MUVAClient::EstimateTakeMsgANDGet(R, W, size, C, ring, out), trBufferTooSmall);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(R, 0u);
}

TEST(Ring, ZeroSizeBlockGoesToTheRingNotTheHandler) {
  TQEN_MUVAClient link;
  bool called = false;
  link.SetOnDataReceive([&](TQEN_MUVAClient*, void*&, uint32_t) { called = true; });
  link.AddDataFromReceive("", 0);
  EXPECT_FALSE(called);
  char buf[4];
  int32_t size = sizeof buf;
  EXPECT_EQ(link.GetDataFromReceive(buf, size, 0), trOK);
  EXPECT_EQ(size, 0);
}

TEST(Ring, HandlerThatTakesTheBlockOwnsIt) {
  TQEN_MUVAClient link;
  void* kept = nullptr;
  link.SetOnDataReceive([&](TQEN_MUVAClient*, void*& data, uint32_t) {
    kept = data;
    data = nullptr;
  });
  link.AddDataFromReceive("abc", 3);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::memcmp(kept, "abc", 3), 0);
  std::free(kept);
}

}  // namespace

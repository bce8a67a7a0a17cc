// Bad input never crashes the decoder, never reads out of bounds and never
// leaks (the sanitizer build checks the latter two): random octets and
// single-bit mutations of valid encodings, over types of every kind.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperencode.h"
#include "tests/common/dec_fixture.h"
#include "tests/common/dec_types.h"
#include "tests/common/testmodule.h"

namespace {

// The value is released whatever the decoder returned, so a decode that stopped halfway is cleaned
// up as well. Zeroing the storage first keeps fields the decoder never reached at zero. Its 512
// bytes must hold the C struct of every type in the table below.
int DecodeOctets(const TypeNode* type, const std::vector<uint8_t>& octets) {
  alignas(16) unsigned char value[512] = {};
  dectest::ReadBuffer in(octets);
  int err = PERDecode(in.get(), type, value);
  dectest::Release(type, value);
  return err;
}

std::vector<uint8_t> EncodeAll() {
  TestAll v;
  testmodule::MakeAll(&v);
  SmlBufOwner buf;
  BaseBuf* b = buf.get();
  b->BeginWrite(b->buf);
  EXPECT_EQ(PEREncode(b, &yASN1_TestAll, &v), 0);
  b->EndWrite(b->buf);
  testmodule::FreeAll(&v);
  return buf.Bytes();
}

TEST(PerDecodeRobustness, RandomAndMutatedInput) {
  dectest::ReportRecorder quiet;
  const TypeNode* types[] = {&yASN1_TestAll, &yASN1_TestRecord,
                             &yASN1_TestOpenHolder, &yASN1_ExtSeq,
                             &yASN1_GrpSeq, &dectest::yASN1_OuterList,
                             &dectest::yASN1_StrList, &dectest::yASN1_Nest,
                             &yASN1_OpenSeq, &yASN1_ExtChoice,
                             &yASN1_OBJECT_IDENTIFIER, &yASN1_REAL};
  // The fixed seed gives the same octets on every run, so a failure can be repeated. Lengths run
  // from 0 to 39, so empty input is covered too.
  std::mt19937 rng(20251215);
  for (int round = 0; round < 3000; round++) {
    std::vector<uint8_t> octets(rng() % 40);
    for (auto& o : octets) o = static_cast<uint8_t>(rng());
    for (const TypeNode* t : types) DecodeOctets(t, octets);
  }
  std::vector<uint8_t> all = EncodeAll();
  ASSERT_EQ(DecodeOctets(&yASN1_TestAll, all), 0);
  int failures = 0;
  for (size_t bit = 0; bit < all.size() * 8; bit++) {
    std::vector<uint8_t> m = all;
    // Bit 0 is the top bit of the first octet: bit 10 flips 0x20 in octet 1.
    m[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    failures += DecodeOctets(&yASN1_TestAll, m) != 0;
    std::vector<uint8_t> cut(all.begin(), all.begin() + static_cast<long>(bit / 8));
    EXPECT_NE(DecodeOctets(&yASN1_TestAll, cut), 0) << "cut at " << bit / 8;
  }
  // A flipped bit can give another valid value, so not every mutation has to fail.
  EXPECT_GT(failures, 0);
}

}  // namespace

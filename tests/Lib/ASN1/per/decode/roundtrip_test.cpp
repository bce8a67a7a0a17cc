// The coder's test value of every kind, encoded, decoded and encoded again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib/ASN1/per/coderperencode.h"
#include "tests/common/dec_fixture.h"
#include "tests/common/testmodule.h"

namespace {

// The octets are returned even when encoding failed, so the caller has to check err before using
// them.
std::vector<uint8_t> Encode(const TypeNode* type, const void* value, int* err) {
  SmlBufOwner buf;
  BaseBuf* b = buf.get();
  b->BeginWrite(b->buf);
  *err = PEREncode(b, type, value);
  b->EndWrite(b->buf);
  return buf.Bytes();
}

TEST(PerDecodeRoundTrip, EveryKindOfTheTestModule) {
  using namespace testmodule;
  TestAll v;
  MakeAll(&v);
  int err;
  std::vector<uint8_t> first = Encode(&yASN1_TestAll, &v, &err);
  ASSERT_EQ(err, 0);

  TestAll back{};
  dectest::ReadBuffer in(first);
  ASSERT_EQ(PERDecode(in.get(), &yASN1_TestAll, &back), 0);
  EXPECT_EQ(in.remaining(), 0);
  EXPECT_STREQ(back.name, "Thello");
  EXPECT_STREQ(back.digits, "T12 34");  // decoded texts are temporary
  EXPECT_EQ(back.intExt, 5000);
  EXPECT_EQ(static_cast<int32_t>(back.color), 4);
  EXPECT_EQ(back.real, 2.5);
  EXPECT_EQ(back.record.color_present, 1);
  EXPECT_EQ(back.bag.length, 2);  // one node repeated twice comes back as two
  EXPECT_EQ(back.open.body.index, TestOpenHolder_INLINE_1_name);
  EXPECT_STREQ(back.open.body.name, "Topened");

  std::vector<uint8_t> second = Encode(&yASN1_TestAll, &back, &err);
  ASSERT_EQ(err, 0);
  // Equal octets also cover the fields that are not checked one by one above, without comparing
  // the structs, whose pointers differ.
  EXPECT_EQ(second, first);
  // The two values are freed in different ways: v was built by MakeAll and goes to FreeAll, while
  // back was filled by the decoder and is released through its type descriptor.
  FreeAll(&v);
  dectest::Release(&yASN1_TestAll, &back);
}

}  // namespace

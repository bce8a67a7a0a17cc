// The coder's test module: one value holding every kind, encoded whole.
#include <gtest/gtest.h>

#include "Lib/ASN1/per/coderperencode.h"
#include "tests/common/encode_fixtures.h"
#include "tests/common/testmodule.h"

namespace {

TEST(EncodeTestModule, EveryKindInOneValue) {
  TestAll v;
  testmodule::MakeAll(&v);
  encfix::Buffer buf;
  buf.b->BeginWrite(buf.b->buf);
  ASSERT_EQ(PEREncode(buf.b, &yASN1_TestAll, &v), 0);
  buf.b->EndWrite(buf.b->buf);
  // Byte for byte what an independent aligned-PER encoder writes, except the
  // field abc (VisibleString (FROM ("ABC")) (SIZE (1..4))): its characters
  // are aligned after the length ("80 84"), where X.691 leaves them unaligned
  // because 4 x 2 bits fit 16 ("A1").
  EXPECT_EQ(buf.Contents(),
            "8007FF80021388810380FF054001020300A20068656C6C6F502304500F"
            "416231202728292B2C2D2E2F3A3D3F"
            "8084"          // abc
            "07290101010101010007E0000108726563014001880001FD42616C74C000000001000202C0010207"
            "146F70656E6564");
  testmodule::FreeAll(&v);
}

}  // namespace

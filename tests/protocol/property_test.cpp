// Every named type of the module, driven by its node: a random valid value
// encodes, decodes to an equal value (compared without consuming), and both
// are released; the sanitizers watch every step.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "protocol/MessageModule.h"
#include "tests/common/ChoiceCoverage.h"
#include "tests/common/ProtocolTestUtil.h"
#include "tests/protocol/RandomValue.h"

namespace {

struct Part {
  const char* name;
  const TypeNode* const* types;
  uint32_t count;
};

TEST(Property, RandomValuesOfEveryTypeSurviveEncodeAndDecode) {
  const Part parts[] = {{"MessageModule", MessageModule_Types, MessageModule_TypeCount},
                        {"CommonModule", CommonModule_Types, CommonModule_TypeCount},
                        {"MediaModule", MediaModule_Types, MediaModule_TypeCount},
                        {"TermModule", TermModule_Types, TermModule_TypeCount},
                        {"AcpModule", AcpModule_Types, AcpModule_TypeCount}};
  uint32_t total = 0;
  ChoiceCoverage messages;  // what the random whole messages reached
  for (const Part& part : parts) {
    for (uint32_t i = 0; i < part.count; ++i, ++total) {
      const TypeNode* t = part.types[i];
      uint32_t size = (ValueSize(t) + 7) & ~7u;
      for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << t->Name << " seed " << seed);
        std::vector<uint64_t> value(size / 8 + 1), decoded(size / 8 + 1);
        RandomValue(seed * 7919 + i).Fill(t, value.data(), 0);

        MemoryBuffer out;
        out.get()->BeginWrite(out.get()->buf);
        int code = PEREncode(out.get(), t, value.data());
        out.get()->EndWrite(out.get()->buf);
        ASSERT_EQ(code, 0);
        std::vector<uint8_t> octets = Bytes(out.Contents());
        OctetString encoding{static_cast<int32_t>(octets.size()), 0, octets.data()};
        ASSERT_EQ(PERDecodeFromMemory(encoding, t, decoded.data()), 0) << out.Contents();
        EXPECT_TRUE(ValueSame(t, value.data(), decoded.data())) << out.Contents();
        if (t == &yASN1_Message) messages.Walk(t, decoded.data());

        ValueFree(t, value.data());
        ValueFree(t, decoded.data());
      }
    }
  }
  EXPECT_EQ(total, 160u);
  EXPECT_EQ(messages.Missing(&yASN1_MessageBody), "");
  EXPECT_EQ(messages.Missing(&yASN1_TermControl), "");
}

}  // namespace

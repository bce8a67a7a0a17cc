// The PER filter on whole messages, and the release of whatever a failed
// decoding left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "Lib/ASN1/per/coderperencode.h"
#include "protocol/Perasnfilter.h"
#include "tests/common/ProtocolTestUtil.h"

namespace {

// Looks at raw octets, so padding between fields counts too. The tests call it on members after
// Message_Free, where a stale pointer or flag would show as a nonzero octet. A size of zero gives
// true.
bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A board signal with texts at several depths and a media query result with
// a member list: the decoder links heap parts in at every level.
const char* kBoard =
    "0729010101010101012AA42001620168005001010102010001000100010001000100010001000100010001000100010001000100010901010102100178017901FF";
const char* kGroups = "07290101010101010101A380010303010101040107";

// Runs the filter's encoder on a buffer of its own and returns the octets as hex text. The result
// code goes out through `code`; a refused message gives an empty text, which the tests compare
// against.
std::string EncodeMessage(Message* m, int* code) {
  MemoryBuffer b;
  *code = PEREncodeMessage(b.get(), m);
  return b.Contents();
}

TEST(Filter, DecodesEncodesAndFreesWholeMessages) {
  for (const char* hex : {kBoard, kGroups}) {
    SCOPED_TRACE(hex);
    MemoryBuffer in;
    in.Fill(Bytes(hex));
    Message m{};
    ASSERT_EQ(PERDecodeMessage(in.get(), &m), 0);
    EXPECT_EQ(m.body.index, MessageBody_acp);
    int code = -1;
    EXPECT_EQ(EncodeMessage(&m, &code), hex);
    EXPECT_EQ(code, 0);
    // Message_Free is expected to clear the body and the identifier, which own heap parts, yet
    // leave the plain number alone, so seq is kept for the comparison.
    int32_t seq = m.seq;
    Message_Free(&m);
    EXPECT_EQ(m.seq, seq);
    EXPECT_TRUE(AllZero(&m.body, sizeof m.body));
    EXPECT_TRUE(AllZero(&m.protocolIdentifier, sizeof m.protocolIdentifier));
  }
}

TEST(Filter, RouterBuiltCommandEncodes) {
  Message m{};
  ObjectIdentifier id = RouterIdentifier();
  // The copy flag gives the message an identifier of its own. That is why the temporary is freed
  // here and the message's copy later by Message_Free.
  ObjectIdentifier_Assign(&m.protocolIdentifier, id, ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE);
  ObjectIdentifier_Free(&id);
  m.seq = 1;
  m.body.index = MessageBody_acp;
  m.body.acp.command.index = AcpCommand_resource_status;
  m.body.acp.command.resource_status = ResourceId{Text("A"), static_cast<ResourceType>(1)};
  int code = -1;
  // After the identifier and seq (0101), octet 85 is the bits 10 for acp, 00 for command, 0 for a
  // root alternative and 101 for resource_status. The text A follows as 0141, and type 1 as the
  // top bits 01 of 40.
  EXPECT_EQ(EncodeMessage(&m, &code), "072901010101010101018500014140");
  EXPECT_EQ(code, 0);
  Message_Free(&m);
}

TEST(Filter, BodyIndexOutsideTheAlternativesIsRefused) {
  Message m{};
  // No copy is made here: the message takes over the identifier, and Message_Free releases it even
  // though the body index selects no alternative.
  m.protocolIdentifier = RouterIdentifier();
  m.body.index = static_cast<MessageBody_Alternative>(MessageBody_AlternativeCount);  // no alternative has it
  int code = 0;
  EXPECT_EQ(EncodeMessage(&m, &code), "");
  EXPECT_EQ(code, 44);
  Message_Free(&m);
}

TEST(Filter, ByteEntriesDecodeAndEncodeThroughOneBuffer) {
  SmlBufOwner buffer;
  for (const char* hex : {kBoard, kGroups}) {
    SCOPED_TRACE(hex);
    const std::vector<uint8_t> packet = Bytes(hex);
    Message m{};
    ASSERT_EQ(PERDecodeMessageFrom(buffer, packet.data(), packet.size(), &m), 0);
    int code = -1;
    // The span does not own its octets, so they are copied out and compared before the buffer is
    // used again.
    const std::span<const uint8_t> octets = PEREncodeMessageTo(buffer, &m, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::vector<uint8_t>(octets.begin(), octets.end()), packet);
    code = -1;
    EXPECT_EQ(PEREncodeMessageBytes(&m, &code), packet);
    EXPECT_EQ(code, 0);
    Message_Free(&m);
  }
  // The length octet announces seven octets of identifier, but only one follows.
  const std::vector<uint8_t> cut = Bytes("0729");
  Message m{};
  EXPECT_NE(PERDecodeMessageFrom(buffer, cut.data(), cut.size(), &m), 0);
  Message_Free(&m);

  m.protocolIdentifier = RouterIdentifier();
  m.body.index = static_cast<MessageBody_Alternative>(MessageBody_AlternativeCount);  // no alternative has it
  int code = 0;
  EXPECT_TRUE(PEREncodeMessageTo(buffer, &m, &code).empty());
  EXPECT_EQ(code, 44);
  // Set back to 0 so that the 44 checked below must come from this second call.
  code = 0;
  EXPECT_TRUE(PEREncodeMessageBytes(&m, &code).empty());
  EXPECT_EQ(code, 44);
  EXPECT_TRUE(PEREncodeMessageBytes(&m).empty());
  Message_Free(&m);
}

TEST(Filter, MessageFreeReleasesWhatAFailedDecodingLinkedIn) {
  // every cut of the two messages: the decoder stops somewhere inside
  for (const char* hex : {kBoard, kGroups}) {
    std::vector<uint8_t> all = Bytes(hex);
    // Runs from the empty packet up to one octet short of the whole, so each prefix has to fail.
    for (size_t n = 0; n < all.size(); ++n) {
      MemoryBuffer in;
      in.Fill(std::vector<uint8_t>(all.begin(), all.begin() + static_cast<long>(n)));
      Message m{};
      EXPECT_NE(PERDecodeMessage(in.get(), &m), 0) << n;
      Message_Free(&m);
      EXPECT_TRUE(AllZero(&m.body, sizeof m.body));
    }
  }
}

TEST(Filter, StickyErrorIsClearedByTheNextDecode) {
  MemoryBuffer in;
  in.Fill(Bytes("07"));
  Message m{};
  EXPECT_NE(PERDecodeMessage(in.get(), &m), 0);
  Message_Free(&m);
  // The same reader is refilled, so an error kept from the first decoding would make this good
  // packet fail.
  in.Fill(Bytes(kGroups));
  EXPECT_EQ(PERDecodeMessage(in.get(), &m), 0);
  Message_Free(&m);
}

TEST(Decode, FailureLeavesTheTargetAsItWas) {
  VersionInfo held{static_cast<BuildType>(0), Text("old", 'V'), Text("d", 'V'), 1};
  std::vector<uint8_t> good;
  MemoryBuffer scratch;
  {
    // the encoding of a VersionInfo, made by the encoder itself
    VersionInfo v{static_cast<BuildType>(1), Text("12"), Text("3"), 263};
    scratch.get()->BeginWrite(scratch.get()->buf);
    ASSERT_EQ(PEREncode(scratch.get(), &yASN1_VersionInfo, &v), 0);
    scratch.get()->EndWrite(scratch.get()->buf);
    VersionInfo_Free(&v);
    good = Bytes(scratch.Contents());
  }
  for (size_t n = 0; n < good.size(); ++n) {
    OctetString cut{static_cast<int32_t>(n), 0, good.data()};
    // The pointer is kept as well as the text: equal text alone would not show that a failed
    // decoding left the old string in place instead of replacing it.
    Charstring version = held.version;
    EXPECT_NE(VersionInfo_Decode(cut, &held), 0);
    EXPECT_EQ(held.version, version);
    EXPECT_STREQ(held.version, "Vold");
    EXPECT_EQ(held.revision, 1);
  }
  OctetString whole{static_cast<int32_t>(good.size()), 0, good.data()};
  ASSERT_EQ(VersionInfo_Decode(whole, &held), 0);  // the old texts are released
  EXPECT_STREQ(held.version, "V12");
  EXPECT_STREQ(held.date, "V3");
  EXPECT_EQ(static_cast<int32_t>(held.type1), 1);
  EXPECT_EQ(held.revision, 263);
  VersionInfo_Free(&held);
}

}  // namespace

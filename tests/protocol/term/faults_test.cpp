// Controller input that must be refused without harm, and the list bounds a
// caller may get wrong: a decoding that fails anywhere (a cut packet, a
// character coded 0, a length that the packet cannot hold) returns the
// coder's code, leaves the target as it was and keeps no byte of what it had
// decoded; Substring and Modify answer any 32-bit bounds sanely.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "protocol/Perasnfilter.h"
#include "tests/protocol/term/TermTestUtil.h"

namespace {

// Values whose encodings hold every list with texts and words.
std::vector<TermPDU> ValuesWithLists(int n) {
  CoverFill fill(&yASN1_TermPDU);
  std::vector<TermPDU> values(static_cast<size_t>(n));
  for (TermPDU& v : values) fill.Fill(&yASN1_TermPDU, &v);
  return values;
}

TEST(TermDecodeFaults, ACutEncodingLeavesTheTargetAndNoByteBehind) {
  std::vector<TermPDU> values = ValuesWithLists(120);
  TermPDU held{};
  held.ref = TermReference_Make_outgoing(9);
  held.pdu.index = TermControl_signal1;
  held.pdu.signal1.index = TermSignal_user2user;
  OctetString& u = held.pdu.signal1.user2user;
  u = OctetString{3, 1, static_cast<uint8_t*>(Value_Alloc(3))};
  std::vector<uint8_t> octets;
  for (TermPDU& v : values) {
    octets = Bytes(Encoded(&yASN1_TermPDU, &v));
    size_t before = LiveBytes();
    for (size_t n = 0; n < octets.size(); ++n) {
      ASSERT_NE(TermPDU_Decode(OctetString{static_cast<int32_t>(n), 0, octets.data()}, &held), 0) << n;
      ASSERT_EQ(LiveBytes(), before) << "cut at " << n << " of " << Hex(octets.data(), octets.size());
    }
    EXPECT_EQ(held.pdu.signal1.user2user.data, u.data);
    EXPECT_EQ(held.ref.outgoing, 9);
    TermPDU_Free(&v);
  }
  TermPDU_Free(&held);
}

TEST(TermDecodeFaults, ACharacterCodedZeroFailsTheValueCheckAfterTheAppends) {
  // a create1 of a player with a list of file names; the last name's one
  // character is then coded 0, which decodes as 0xFF and fails the value
  // check, after the list was filled
  TermPDU p{};
  p.ref = TermReference_Make_incoming(1);
  TermParams& params = p.pdu.command.create1;
  params.type1_present = 1;
  params.type1.index = TermType_player;
  params.type1.player.index = PlayerParams_file;
  PlayerParams_INLINE_0& file = params.type1.player.file;
  PlayerParams_INLINE_1_Append(&file.name, Text("prompt1"));
  PlayerParams_INLINE_1_Append(&file.name, Text("Q"));
  file.repeat = 2;
  // the same PDU alone and as the body of a controller's message
  Message m{};
  m.protocolIdentifier = RouterIdentifier();
  m.body.index = MessageBody_term;
  m.body.term = p;
  std::vector<uint8_t> packet;
  {
    MemoryBuffer wire;
    ASSERT_EQ(PEREncodeMessage(wire.get(), &m), 0);
    packet = Bytes(wire.Contents());
  }
  std::vector<uint8_t> octets = Bytes(Encoded(&yASN1_TermPDU, &p));
  Message_Free(&m);
  for (std::vector<uint8_t>* bytes : {&octets, &packet}) {
    size_t q = Hex(bytes->data(), bytes->size()).rfind("0151");  // length 1, 'Q'
    ASSERT_NE(q, std::string::npos);
    ASSERT_EQ(q % 2, 0u);
    (*bytes)[q / 2 + 1] = 0;
  }

  size_t before = LiveBytes();
  TermPDU held{};
  EXPECT_EQ(TermPDU_Decode(OctetString{static_cast<int32_t>(octets.size()), 0, octets.data()}, &held), 36);
  EXPECT_EQ(LiveBytes(), before);
  {
    MemoryBuffer wire;
    wire.Fill(packet);
    Message got{};
    EXPECT_EQ(PERDecodeMessage(wire.get(), &got), 36);
    Message_Free(&got);  // what the router does with every received message
  }
  EXPECT_EQ(LiveBytes(), before);
}

struct Claim {
  const char* what;
  const TypeNode* type;
  const char* hex;
};

// Counts and lengths that the octets after them cannot hold.
const Claim kClaims[] = {
    {"file names, 16383 claimed", &yASN1_PlayerParams_INLINE_1, "BFFF0141"},
    {"file names, 64K fragment", &yASN1_PlayerParams_INLINE_1, "C40141"},
    {"file names, 3 claimed, 1 sent", &yASN1_PlayerParams_INLINE_1, "03014101"},
    {"exec args, 16383 claimed", &yASN1_ModemParams_INLINE_0, "BFFF0141"},
    {"exec args, a name of 16383", &yASN1_ModemParams_INLINE_0, "01BFFF41"},
    {"variants, 16383 claimed", &yASN1_RequestModeVariants, "BFFF00"},
    {"codecs, 64K fragment", &yASN1_Capabilities_INLINE_0, "C40000"},
    {"streams, 16383 claimed", &yASN1_AllowedStreams, "BFFF00"},
    {"digital modes, 16383 claimed", &yASN1_DigitalDataMode, "BFFF00"},
    {"modem settings, 16383 claimed", &yASN1_DDModemParams, "BFFF010101"},
    {"refer text of 16383", &yASN1_TermRefer, "BFFF414141"},
    {"user2user of 16383", &yASN1_TermCommand, "40BFFF0102"},
    {"user2user, 64K fragment", &yASN1_TermCommand, "40C40102"},
};

TEST(TermDecodeFaults, LengthsThePacketCannotHoldAreRefused) {
  for (const Claim& c : kClaims) {
    size_t before = LiveBytes();
    {
      Record v(c.type);
      int code = DecodeInto(c.type, c.hex, v.get());
      EXPECT_NE(code, 0) << c.what;
      ValueFree(c.type, v.get());  // what a caller does with a failed value
    }
    EXPECT_EQ(LiveBytes(), before) << c.what;
  }
  // every list: two whole elements sent, more claimed than the octets hold
  // (lists of 2-bit elements fill their last octet with two more); what was
  // decoded is released with the failure
  for (const TypeNode* list : {&yASN1_PlayerParams_INLINE_1, &yASN1_ModemParams_INLINE_0, &yASN1_RequestModeVariants,
                               &yASN1_Capabilities_INLINE_0, &yASN1_AllowedStreams, &yASN1_DigitalDataMode,
                               &yASN1_DDModemParams}) {
    CoverFill fill(list);
    Record built(list);
    fill.Fill(list, built.get());
    std::string hex = Encoded(list, built.get());
    ValueFree(list, built.get());
    ASSERT_EQ(hex.substr(0, 2), "02") << list->Name;
    bool twoBits = list == &yASN1_AllowedStreams || list == &yASN1_DigitalDataMode;
    hex[1] = twoBits ? '5' : '3';
    size_t before = LiveBytes();
    {
      Record v(list);
      EXPECT_EQ(DecodeInto(list, hex, v.get()), 49) << list->Name;
      ValueFree(list, v.get());
    }
    EXPECT_EQ(LiveBytes(), before) << list->Name;
  }
}

TEST(TermListBounds, SubstringAndModifyTakeAnyThirtyTwoBitBounds) {
  struct Bounds {
    int32_t start, count;
    int32_t length;  // of the answer
  };
  const Bounds kBounds[] = {
      {2, 2, 2},           {3, 1, 1},         {3, 2, 0},         {0, 1, 0},        {1, 0, 0},
      {INT32_MAX, 2, 0},   {2, INT32_MAX, 0}, {INT32_MAX, INT32_MAX, 0},
      {INT32_MIN, 3, 0},   {1, INT32_MIN, 0}, {-1, 2, 0},
  };
  AllowedStreams words{};
  for (Stream s : {Stream_input1, Stream_output1, Stream_both}) AllowedStreams_Append(&words, s);
  words.isVariable = 1;
  RequestModeVariants variants{};
  for (int32_t p : {4, 5, 6}) {
    RequestModeVariant v{static_cast<Payload>(p), HostAddress{Text("h"), p}, 1};
    RequestModeVariants_Append(&variants, v);
  }
  variants.isVariable = 1;
  for (const Bounds& b : kBounds) {
    SCOPED_TRACE(testing::Message() << b.start << ", " << b.count);
    size_t before = LiveBytes();
    AllowedStreams w = AllowedStreams_Substring(words, b.start, b.count);
    EXPECT_EQ(w.length, b.length);
    if (b.length > 0) {
      EXPECT_EQ(static_cast<int32_t>(*AllowedStreams_Modify(&w, 1)), b.start);
    }
    AllowedStreams_Free(&w);
    RequestModeVariants v = RequestModeVariants_Substring(variants, b.start, b.count);
    EXPECT_EQ(v.length, b.length);
    EXPECT_EQ(v.isVariable, 0);
    RequestModeVariants_Free(&v);
    // a temporary operand is released whatever the bounds
    AllowedStreams t = AllowedStreams_Substring(words, 1, 3);
    AllowedStreams none = AllowedStreams_Substring(t, b.start, b.count);
    AllowedStreams_Free(&none);
    EXPECT_EQ(LiveBytes(), before);
  }
  for (int32_t at : {INT32_MIN, -1, 0, 4, INT32_MAX}) {
    EXPECT_EQ(static_cast<int32_t>(*AllowedStreams_Modify(&words, at)), 1) << at;
    EXPECT_EQ(static_cast<int32_t>(RequestModeVariants_Modify(&variants, at)->payload), 4) << at;
  }
  EXPECT_EQ(static_cast<int32_t>(RequestModeVariants_Modify(&variants, 3)->payload), 6);
  AllowedStreams_Free(&words);
  RequestModeVariants_Free(&variants);
}

}  // namespace

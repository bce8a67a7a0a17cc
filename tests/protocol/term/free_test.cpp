// The release of a termination PDU: after every message the router handles
// or sends, Message_Free reaches TermPDU_Free and through it the Free of every
// termination type with heap parts. Values that together take every CHOICE
// alternative below TermPDU, with every OPTIONAL component and list filled,
// are released to the last byte (counted around each release), built by hand
// and decoded alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "protocol/Perasnfilter.h"
#include "tests/protocol/term/TermTestUtil.h"

namespace {

// The 62 types with heap parts: 34 SEQUENCE, 21 CHOICE, 7 SEQUENCE OF.
const std::set<std::string> kHeapTypes = {
    "TermPDU", "TermParams", "ToneParams", "DTMFDigitParams", "TdmInfo", "SignallingParams",
    "PlayerParams_INLINE_0", "ModemParams", "RtpParams", "RtpRadioRequest", "ZolvRadioStatus",
    "ZolvRadioModifier", "RadioModifierAddr", "RadioFrequency", "RadioCommandGWSetFreq",
    "RadioCommandGWSetSelCall", "RadioCommandWMTrans", "RadioCommandWMQuality", "RadioCommandWMChan",
    "RadioCommandWMSelCall", "SpyParams", "PacketParams", "RtpCapabilitySet", "SIPParams", "RtpInfo",
    "RtpConnectionDescriptor", "RtpStreamDescriptor", "TransferParams", "RequestModeVariant",
    "TermInformation", "Capabilities", "ModemUserParameters", "MdmRequestUserAuth", "HostAddress",
    // CHOICE
    "TermControl", "TermCommand", "TermSignal", "DebugParams", "RequestModeAck", "ToneDescription",
    "TermType", "PlayerParams", "RadioStatus", "RadioModifier", "RadioModifierParams",
    "ExtendedParameters", "PacketParamsDetails", "RequestMode", "TermActivateParams", "TermProceeding",
    "MediaInfoProceeding", "ModemProceeding", "SignallingProceeding", "RequestModeInfo",
    "TermAbortCause",
    // SEQUENCE OF
    "PlayerParams_INLINE_1", "ModemParams_INLINE_0", "RequestModeVariants", "Capabilities_INLINE_0",
    "AllowedStreams", "DigitalDataMode", "DDModemParams"};

std::string Short(const TypeNode* t) { return std::string(t->Name).substr(6); }

bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

TEST(TermFree, TheTypesWithHeapPartsAreTheSixtyTwo) {
  std::set<const TypeNode*> nodes;
  for (uint32_t i = 0; i < TermModule_TypeCount; ++i) Constructed(TermModule_Types[i], nodes);
  std::set<std::string> heap;
  for (const TypeNode* t : nodes)
    if (ValueHasHeap(t)) heap.insert(Short(t));
  EXPECT_EQ(heap, kHeapTypes);
  // and every one of them lies below TermPDU
  std::set<const TypeNode*> below;
  Constructed(&yASN1_TermPDU, below);
  std::set<std::string> reached;
  for (const TypeNode* t : below)
    if (ValueHasHeap(t)) reached.insert(Short(t));
  EXPECT_EQ(reached, kHeapTypes);
}

// Values of TermPDU until every alternative below it was taken, with the
// heap bytes each one holds.
struct Covering {
  std::vector<TermPDU> values;
  std::vector<size_t> bytes;
  ChoiceCoverage coverage;
};

Covering CoveringValues() {
  std::set<const TypeNode*> below;
  Constructed(&yASN1_TermPDU, below);
  Covering c;
  c.values.reserve(1000);
  c.bytes.reserve(1000);
  CoverFill fill(&yASN1_TermPDU);
  for (int n = 0; n < 1000; ++n) {
    TermPDU v{};
    size_t before = LiveBytes();
    fill.Fill(&yASN1_TermPDU, &v);
    c.bytes.push_back(LiveBytes() - before);
    c.values.push_back(v);
    c.coverage.Walk(&yASN1_TermPDU, &v);
    bool all = true;
    for (const TypeNode* t : below)
      if (t->TypeClass == tc_CHOICE && !c.coverage.Missing(t).empty()) all = false;
    if (all) break;
  }
  return c;
}

TEST(TermFree, TermPduFreeReleasesEveryPartOfEveryAlternative) {
  Covering c = CoveringValues();
  std::set<const TypeNode*> below;
  Constructed(&yASN1_TermPDU, below);
  for (const TypeNode* t : below) {
    if (t->TypeClass == tc_CHOICE) {
      EXPECT_EQ(c.coverage.Missing(t), "") << t->Name;
    }
  }
  std::set<std::string> visited;
  for (const TypeNode* t : c.coverage.Visited())
    if (ValueHasHeap(t)) visited.insert(Short(t));
  EXPECT_EQ(visited, kHeapTypes);

  for (size_t i = 0; i < c.values.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    TermPDU& v = c.values[i];
    TermReference ref = v.ref;
    size_t held = LiveBytes();
    TermPDU_Free(&v);
    EXPECT_EQ(held - LiveBytes(), c.bytes[i]);  // every part, each once
    EXPECT_EQ(std::memcmp(&v.ref, &ref, sizeof ref), 0);
    EXPECT_TRUE(AllZero(&v.pdu, sizeof v.pdu));
    TermPDU_Free(&v);  // a second release finds nothing
    EXPECT_EQ(held - LiveBytes(), c.bytes[i]);
  }
}

TEST(TermFree, EncodedDecodedAndReleasedToTheLastByte) {
  // the decoder's path: its lists are filled by the append callbacks
  Covering c = CoveringValues();
  std::vector<TermPDU>& values = c.values;
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    std::string hex = Encoded(&yASN1_TermPDU, &values[i]);
    std::vector<uint8_t> octets = Bytes(hex);
    size_t before = LiveBytes();
    TermPDU decoded{};
    ASSERT_EQ(TermPDU_Decode(OctetString{static_cast<int32_t>(octets.size()), 0, octets.data()}, &decoded), 0) << hex;
    EXPECT_TRUE(ValueSame(&yASN1_TermPDU, &values[i], &decoded)) << hex;
    {
      std::vector<Charstring> texts;
      Texts(&yASN1_TermPDU, &decoded, texts);
      for (Charstring t : texts) EXPECT_EQ(t[0], 'V');  // decoded parts belong to the target
    }
    TermPDU_Free(&decoded);
    EXPECT_EQ(LiveBytes(), before);
    TermPDU_Free(&values[i]);
  }
}

TEST(TermFree, AbsentComponentsAreReleasedWhateverTheirFlags) {
  size_t before = LiveBytes();
  TermPDU p{};
  p.pdu.index = TermControl_signal1;
  p.pdu.signal1.index = TermSignal_info;
  TermInformation& info = p.pdu.signal1.info;
  info.allowedStreams = Words(&yASN1_AllowedStreams, {1, 3});
  info.params.tdm.board = Text("B");   // tdm absent, its text still held
  info.params.tone.description.dtmfDigit.digit = Text("1");  // tone absent too
  info.params.type1.index = TermType_briOper;  // nothing to release, and absent
  TermPDU_Free(&p);
  EXPECT_EQ(LiveBytes(), before);
  EXPECT_TRUE(AllZero(&p.pdu, sizeof p.pdu));

  // a response owns nothing: its release only zeroes
  TermPDU r{};
  r.pdu.index = TermControl_response;
  r.pdu.response.index = TermResponse_activate;
  r.pdu.response.activate = TermResult_Make_fail(TermError_timeout);
  TermPDU_Free(&r);
  EXPECT_TRUE(AllZero(&r.pdu, sizeof r.pdu));
}

TEST(TermFree, MessageFreeOfATermBodyReachesTermPduFree) {
  Covering c = CoveringValues();
  for (size_t i = 0; i < c.values.size(); ++i) {
    Message m{};
    m.seq = 3;
    m.body.index = MessageBody_term;
    m.body.term = c.values[i];  // the message holds the value's parts now
    size_t held = LiveBytes();
    Message_Free(&m);
    EXPECT_EQ(held - LiveBytes(), c.bytes[i]) << i;
    EXPECT_EQ(m.seq, 3);
    EXPECT_TRUE(AllZero(&m.body, sizeof m.body));
  }
}

// What the router gets from a controller: a Message decoded in place. Its
// texts outside lists are temporary ('T') and its lists temporary (flag 0),
// so only non-consuming reads may touch them; Message_Free releases them.
TEST(TermFree, AMessageFromAControllerHoldsTemporariesUntilMessageFree) {
  Covering c = CoveringValues();
  for (size_t i = 0; i < c.values.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    Message m{};
    m.protocolIdentifier = RouterIdentifier();
    m.seq = static_cast<int32_t>(i);
    m.body.index = MessageBody_term;
    m.body.term = c.values[i];
    MemoryBuffer wire;
    ASSERT_EQ(PEREncodeMessage(wire.get(), &m), 0);
    size_t before = LiveBytes();
    Message got{};
    ASSERT_EQ(PERDecodeMessage(wire.get(), &got), 0);
    EXPECT_TRUE(ValueSame(&yASN1_Message, &m, &got));  // reads, releases nothing
    {
      std::vector<Part> parts;
      Parts(&yASN1_TermPDU, &got.body.term, false, parts);
      for (const Part& p : parts) {
        int want = p.inList ? 'V' : p.list ? 0 : 'T';  // list elements were appended as variable
        EXPECT_EQ(p.mark, want) << (p.list ? "list" : "text") << (p.inList ? " in a list" : "");
      }
    }
    Message_Free(&got);
    EXPECT_EQ(LiveBytes(), before);
    Message_Free(&m);
  }
}

}  // namespace

// The example encodings of the envelope, shared, media and controller
// management types: each value encodes to exactly its octets, and the octets
// decode to the same value (compared without consuming either side).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "protocol/MessageModule.h"
#include "tests/common/ProtocolTestUtil.h"
#include "tests/common/RefillFeed.h"

namespace {

// One row of the table. The value is built through an untyped pointer, so rows of different record
// types can share one vector and one test loop.
struct Vector {
  const char* what;
  const TypeNode* type;
  std::function<void(void*)> fill;  // writes the value into a zeroed record
  const char* hex;
};

// Adapts a typed filler to the untyped signature of the table. Nothing ties T to the row's type
// node: a row that names one type in As and another in its node would write the wrong record into
// the storage sized for that node.
template <class T>
std::function<void(void*)> As(std::function<void(T&)> f) {
  return [f](void* v) { f(*static_cast<T*>(v)); };
}

// The number is written through `incoming` whichever alternative is asked for. This relies on the
// alternatives sharing storage: the row with outgoing 2 encodes it as 0002 all the same.
ContextUnit Unit(TermReference_Alternative alt, int32_t number, int32_t stream) {
  ContextUnit u{};
  u.ref.index = alt;
  u.ref.incoming = number;
  u.stream = static_cast<Stream>(stream);
  return u;
}

AcpPDU Signal(AcpSignal_Alternative index) {
  AcpPDU p{};
  p.index = AcpPDU_signal1;
  p.signal1.index = index;
  return p;
}

AcpPDU Command(AcpCommand_Alternative index) {
  AcpPDU p{};
  p.index = AcpPDU_command;
  p.command.index = index;
  return p;
}

// Built on the first call and shared by the tests afterwards. Each row holds a recipe and not a
// value, so every run fills a fresh record and owns the texts and lists it creates.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> v = {
      {"media destroy", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 5;
         p.pdu.command.index = MediaCommand_destroy;
       }), "000510"},
      {"media abort timeout", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 2047;
         p.pdu.index = MediaControl_signal1;
         // Octet 8C is 10 for signal1, then the error as an extension bit 0 and three bits 011,
         // then two bits of padding.
         p.pdu.signal1.abort = static_cast<MediaError>(3);
       }), "07FF8C"},
      {"media create1 one member", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 1;
         // Indexes left at zero select command and create1. After the octet 00 for them comes the
         // member count 01, then 00 for the flags and the reference kind, 0007 for the number and
         // C0, whose top two bits are stream 3.
         Context_Append(&p.pdu.command.create1, Unit(TermReference_incoming, 7, 3));
       }), "00010001000007C0"},
      {"media add two members, one with gain", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 4;
         p.pdu.command.index = MediaCommand_add;
         ContextUnit a = Unit(TermReference_outgoing, 2, 1);
         a.gain = -5;
         // An optional member needs its present flag as well as its value. This unit becomes 30
         // 0002 40 01FB: the flag octet marks the gain and the outgoing reference, 40 holds stream
         // 1, and -5 is one octet FB after its length. The second unit sets no flag and ends after
         // its stream, 00 0003 00.
         a.gain_present = 1;
         Context_Append(&p.pdu.command.add, a);
         Context_Append(&p.pdu.command.add, Unit(TermReference_incoming, 3, 0));
       }), "000430023000024001FB00000300"},
      {"media create1 fail termination", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 3;
         p.pdu.index = MediaControl_response;
         MediaResult& r = p.pdu.response.create1;
         r.index = MediaResult_fail;
         MediaTermError e1{}, e2{};
         e1.ref.index = TermReference_outgoing;
         e1.ref.outgoing = 9;
         e1.cause = static_cast<TermError>(5);
         // e2 leaves its reference index at zero, which is incoming, so its entry starts with 00
         // where that of e1 starts with 80. The causes sit in the top six bits of their octets: 5
         // gives 14 and 7 gives 1C.
         e2.ref.incoming = 1;
         e2.cause = static_cast<TermError>(7);
         MediaTermErrors_Append(&r.fail.termination, e1);
         MediaTermErrors_Append(&r.fail.termination, e2);
       }), "000348028000091400011C"},
      {"media add fail media", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 3;
         p.pdu.index = MediaControl_response;
         p.pdu.response.index = MediaResponse_add;
         p.pdu.response.add.index = MediaResult_fail;
         p.pdu.response.add.fail.index = MediaErrorCause_media;
         // The error needs four bits, 0100, and only two are left in the octet 7D after the
         // choices above it. Its first half ends 7D and its second half opens the octet 00, so
         // this row checks a field that crosses an octet boundary.
         p.pdu.response.add.fail.media = static_cast<MediaError>(4);
       }), "00037D00"},
      {"media query fail", &yASN1_MediaPDU, As<MediaPDU>([](MediaPDU& p) {
         p.ref = 4;
         p.pdu.index = MediaControl_response;
         p.pdu.response.index = MediaResponse_query;
         p.pdu.response.query.index = MediaInfoResult_fail;
       }), "000468"},
      {"INTEGER64Bits", &yASN1_INTEGER64Bits, As<INTEGER64Bits>([](INTEGER64Bits& x) {
         // Each half is a length and the fewest octets that hold it: -1 is 01 FF, and the largest
         // 32-bit value is 04 7FFFFFFF.
         x.low = -1;
         x.high = 2147483647;
       }), "01FF047FFFFFFF"},
      {"command version", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) { p = Command(AcpCommand_version); }), "00"},
      {"command state1_first", &yASN1_AcpPDU,
       As<AcpPDU>([](AcpPDU& p) { p = Command(AcpCommand_state1_first); }), "04"},
      {"command state1_next", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) { p = Command(AcpCommand_state1_next); }), "08"},
      {"command resource_block1", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Command(AcpCommand_resource_block1);
         p.command.resource_block1 = ResourceId{Text("A"), static_cast<ResourceType>(1)};
       }), "0C014140"},
      {"command resource_unblock", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Command(AcpCommand_resource_unblock);
         p.command.resource_unblock = ResourceId{Text("A"), static_cast<ResourceType>(1)};
       }), "10014140"},
      {"command resource_status", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Command(AcpCommand_resource_status);
         p.command.resource_status = ResourceId{Text("A"), static_cast<ResourceType>(1)};
       }), "14014140"},
      {"command channel1_block1 (addition 0)", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Command(AcpCommand_channel1_block1);
         // An extension alternative is written as an extension bit 1, its number among the
         // additions and a length before the content. Here 20 00 carries addition 0 and 05 counts
         // the octets 00 0101 0102.
         p.command.channel1_block1 = ChannelParams{1, 2};
       }), "2000050001010102"},
      {"command link_uninhibit (addition 9)", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Command(AcpCommand_link_uninhibit);
         // Addition 9 is 001001 in six bits, which run over from 22 into 40. The length 06 covers
         // 00, the text as 02 4C31 and the number as 0103.
         p.command.link_uninhibit = SS7LinkParams{Text("L1"), 3};
       }), "22400600024C310103"},
      {"command notification (addition 10)", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Command(AcpCommand_notification);
         p.command.notification.trunk = TrunkNotification{1, 2, static_cast<NotifierState>(2)};
       }), "228006000101010240"},
      {"response abort", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) { p.index = AcpPDU_response; }), "40"},
      {"response version", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p.index = AcpPDU_response;
         p.response.index = AcpResponse_version;
         p.response.version = VersionInfo{static_cast<BuildType>(0), Text("1"), Text("2"), 5};
       }), "50013101320105"},
      {"response group_reset", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p.index = AcpPDU_response;
         p.response.index = AcpResponse_group_reset;
         // group_reset is alternative 7 and the root has two, so it goes out as addition 5: the
         // bits 000101 spread over 61 and 40.
         p.response.group_reset.fail.code = 7;
       }), "614003000107"},
      {"signal state1_progress", &yASN1_AcpPDU,
       As<AcpPDU>([](AcpPDU& p) { p = Signal(AcpSignal_state1_progress); }), "8A"},
      {"signal state1_end", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) { p = Signal(AcpSignal_state1_end); }), "8C"},
      {"signal gatekeeper", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_gatekeeper);
         // The state has just two values in the encoding's one remaining bit, so everything fits
         // in one octet: 10 for signal1, 00010 for gatekeeper and 1 for the state, which is 85.
         p.signal1.gatekeeper.state1 = static_cast<H323GatekeeperStatus>(1);
       }), "85"},
      {"signal endpoint", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_endpoint);
         p.signal1.endpoint.group = 3;
       }), "860103"},
      {"signal group_association1", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_group_association1);
         p.signal1.group_association1.group = 2;
         // Words builds the list from the list's own node. It is encoded as a count and then the
         // elements, 02 0101 0104.
         p.signal1.group_association1.trunks = Words(&yASN1_GroupAssociation_INLINE_0, {1, 4});
       }), "8E01020201010104"},
      {"signal trunk", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_trunk);
         TrunkStatus& t = p.signal1.trunk;
         t.trunk = 1;
         t.state1 = static_cast<TrunkState>(3);
         t.name = Text("E");
         // The flag and type1 are packed together behind the name: the bits 1 and 01, padded to
         // A0.
         t.clockMaster = 1;
         t.type1 = static_cast<TrunkType>(1);
       }), "80010160010001000100010001000145A0"},
      {"signal link ss7", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_link);
         LinkInfo& l = p.signal1.link;
         l.timeslot = 16;
         l.group = Words(&yASN1_LinkInfo_INLINE_0, {5});
         l.state1 = static_cast<LinkState>(1);
         l.ext_info.index = ExtLinkInfo_ss7;
         l.ext_info.ss7.ss7state = static_cast<SS7State>(5);
       }), "8201000110010105C00100010001000100010001000100010001000100A0"},
      {"signal link isdn, empty group", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_link);
         LinkInfo& l = p.signal1.link;
         l.trunk = 1;
         l.timeslot = 2;
         IsdnLinkInfo& i = l.ext_info.isdn;
         // The initializer is positional, so its values must keep the order of the record's
         // members. The numbers run from 1 to 16 so that swapped fields would show, and the eleven
         // flags alternate from 1 to 1, which packs into AA A0. The group stays empty and costs
         // only its count octet 00.
         i = IsdnLinkInfo{static_cast<IsdnSide>(1), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, LAPDState_tei_assigned, 11, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 12, 13, 14, 15, 16};
       }), "82010101020020010101020103010401050106010701080109010A60010BAAA0010C010D010E010F0110"},
      {"signal ext_board", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_ext_board);
         p.signal1.ext_board = ExtensionBoard{2, static_cast<ExtensionState>(1), Text("v3"), 8};
       }), "880102800276330108"},
      {"signal board", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_board);
         BoardInfo& b = p.signal1.board;
         b.state1 = static_cast<BoardState>(2);
         b.name = Text("b");
         b.host = HostAddress{Text("h"), 80};
         b.g723 = DspResource{1, 2};
         // The resources between g723 and this one stay zero and are encoded as pairs of 0100. The
         // 9 becomes 0109 right before the board version, so a missing or extra resource would
         // shift it.
         b.recorder = DspResource{0, 9};
         b.board_version = BoardVersion{1, 2};
         b.driver_version = VersionInfo{static_cast<BuildType>(1), Text("x"), Text("y"), -1};
       }), "908001620168005001010102010001000100010001000100010001000100010001000100010001000100010901010102100178017901FF"},
      {"signal resource_status", &yASN1_AcpPDU, As<AcpPDU>([](AcpPDU& p) {
         p = Signal(AcpSignal_resource_status);
         p.signal1.resource_status = ResourceStatus{ResourceId{Text("B"), static_cast<ResourceType>(2)}, 4, ResourceState_blocked};
       }), "9200014280010480"},
      {"message media destroy", &yASN1_Message, As<Message>([](Message& m) {
         m.protocolIdentifier = RouterIdentifier();
         m.seq = 17;
         m.body.media.ref = 7;
         m.body.media.pdu.command.index = MediaCommand_destroy;
       }), "0729010101010101011100000710"},
      {"message acp version", &yASN1_Message, As<Message>([](Message& m) {
         m.protocolIdentifier = RouterIdentifier();
         // A negative number keeps its sign in the shortest form, 01 FD. The body follows as 80,
         // the bits 10 for acp and zeros for command and version.
         m.seq = -3;
         m.body.index = MessageBody_acp;
       }), "072901010101010101FD80"},
  };
  return v;
}

TEST(PerVectors, EncodeAndDecodeTheExampleOctets) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.what);
    // Rounds the record size up to whole 8-octet words, so 12 becomes 16. The vectors of uint64_t
    // then give storage that is zeroed, as the fillers expect, and aligned for the pointers inside
    // the record.
    uint32_t size = (ValueSize(v.type) + 7) & ~7u;
    std::vector<uint64_t> built(size / 8), decoded(size / 8);
    v.fill(built.data());

    MemoryBuffer out;
    out.get()->BeginWrite(out.get()->buf);
    EXPECT_EQ(PEREncode(out.get(), v.type, built.data()), 0);
    out.get()->EndWrite(out.get()->buf);
    EXPECT_EQ(out.Contents(), v.hex);

    std::vector<uint8_t> octets = Bytes(v.hex);
    OctetString encoding{static_cast<int32_t>(octets.size()), 0, octets.data()};
    EXPECT_EQ(PERDecodeFromMemory(encoding, v.type, decoded.data()), 0);
    // Compares without taking anything over, so both values still own their parts and are released
    // separately below.
    EXPECT_TRUE(ValueSame(v.type, built.data(), decoded.data()));

    ValueFree(v.type, built.data());
    ValueFree(v.type, decoded.data());
  }
}

// Decodes from a buffer that starts empty and is fed by its refill routine,
// `chunk` octets a call.
int DecodeRefilled(const TypeNode* type, const std::vector<uint8_t>& octets, uint32_t chunk, bool byNodes,
                   void* value) {
  // The buffer starts with no octets and reading begins before the feed is attached, so every
  // octet the decoder sees has to arrive through the refill routine. `byNodes` selects which of
  // the two decoders does the reading.
  MemoryBuffer in;
  in.Fill({});
  BaseBuf* b = in.get();
  b->BeginRead(b->buf);
  refillfeed::Start(b, octets, chunk);
  int code = byNodes ? PERDecodeByNodes(b, type, value) : PERDecode(b, type, value);
  b->EndRead(b->buf);
  return code;
}

// A buffer fed through its refill routine decodes as a whole buffer does,
// whatever the size of the refills, and a truncated one fails alike.
TEST(PerVectors, DecodeFromABufferRefilledInChunksOfEverySize) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.what);
    const uint32_t size = (ValueSize(v.type) + 7) & ~7u;
    const std::vector<uint8_t> octets = Bytes(v.hex);
    std::vector<uint64_t> whole(size / 8);
    // OctetString holds a pointer to non-const data, while the octets here are const because each
    // refill and the truncated copy below start from the same ones.
    OctetString encoding{static_cast<int32_t>(octets.size()), 0, const_cast<uint8_t*>(octets.data())};
    ASSERT_EQ(PERDecodeFromMemory(encoding, v.type, whole.data()), 0);
    for (bool byNodes : {false, true}) {
      // Chunk 1 puts a refill at every octet boundary, and the largest chunk delivers the whole
      // encoding at once. For the three octets 000510 the sizes are 1, 2 and 3.
      for (uint32_t chunk = 1; chunk <= octets.size(); ++chunk) {
        std::vector<uint64_t> refilled(size / 8);
        EXPECT_EQ(DecodeRefilled(v.type, octets, chunk, byNodes, refilled.data()), 0)
            << "refills of " << chunk << (byNodes ? " along the nodes" : "");
        EXPECT_TRUE(ValueSame(v.type, whole.data(), refilled.data())) << "refills of " << chunk;
        ValueFree(v.type, refilled.data());
      }
      // Drops the last octet; an encoding of one octet, such as 00, becomes empty. The exact code
      // is checked, so running out of input must not be reported as some other error by either
      // decoder.
      const std::vector<uint8_t> cut(octets.begin(), octets.end() - 1);
      std::vector<uint64_t> truncated(size / 8);
      EXPECT_EQ(DecodeRefilled(v.type, cut, 1, byNodes, truncated.data()), ec_SMALL_BUFFER_READ);
      // A decoding that fails near the end may already have linked texts or list nodes into the
      // value, so it is released like a complete one.
      ValueFree(v.type, truncated.data());
    }
    ValueFree(v.type, whole.data());
  }
}

}  // namespace

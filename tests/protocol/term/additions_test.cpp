// TermParams with its extension additions present and absent, and the ISDN
// number type with and without screeningInd: the router sends them in its
// create1 and modify commands, so the octets must be exact both ways. Each
// row holds the value as we build it, as an Erlang term and as its octets;
// Erlang's codec must give and take the same octets.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/common/erlang/ErlangHarness.h"
#include "tests/protocol/term/TermTestUtil.h"

namespace {

// Builds a table of values and runs it through three tests. Params derives a row's Erlang term and
// its filler from one mask over kAdditions, while the ISDN and create1 rows are written out by
// hand; the hex is a literal in each row, so no expected octets come from the coder under test.
// The table is built once and shared read-only, and each test fills records of its own. One test
// goes through our coder both ways, one decodes the TermParams rows in turn over a single held
// value and balances the heap, and one compares with Erlang's codec.
struct Row {
  std::string what;
  const TypeNode* type;
  std::function<void(void*)> fill;  // into a zeroed record
  std::string term;                 // the same value in Erlang's notation
  std::string hex;
};

template <class T>
std::function<void(void*)> As(std::function<void(T&)> f) {
  // f is captured by value because the returned function outlives this call. The cast is
  // unchecked, so T has to be the record type that the row's TypeNode describes.
  return [f](void* v) { f(*static_cast<T*>(v)); };
}

using Fill = std::function<void(TermParams&)>;

// The root components that the "none" and "all" rows carry.
void Root(TermParams& p) {
  p.tdm_present = 1;
  p.tdm.receiver = 1;
  p.tdm.receiver_present = 1;
  p.tdm.board = Text("B1");
  p.tdm.board_present = 1;
  p.echo = 1;
  p.echo_present = 1;
}
// Has to mirror Root field by field. Both strings hold five fields, which with the eight additions
// make the thirteen after 'TermParams'.
const char* kRootTerm = "asn1_NOVALUE,{'TdmInfo',1,asn1_NOVALUE,\"B1\"},true,asn1_NOVALUE,asn1_NOVALUE";
const char* kNoRootTerm = "asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE";

// One filler and one Erlang field per addition, in component order.
struct Addition {
  const char* name;
  Fill fill;
  const char* term;
};

// An entry's index is both its bit in Params' mask and its place in the Erlang tuple, so
// reordering breaks terms and octets. The loops in Params run to a literal 8 that has to match
// this size.
const Addition kAdditions[8] = {
    {"traceLevel", [](TermParams& p) { p.traceLevel = 7, p.traceLevel_present = 1; }, "7"},
    {"tone",
     [](TermParams& p) {
       p.tone_present = 1;
       p.tone.description.dtmfDigit.digit = Text("5");
       p.tone.duration = 100;
       p.tone.duration_present = 1;
     },
     "{'ToneParams',{dtmfDigit,{'DTMFDigitParams',\"5\",asn1_NOVALUE}},100,asn1_NOVALUE}"},
    {"request_mode",
     [](TermParams& p) {
       p.request_mode_present = 1;
       RequestModeVariant v{};
       v.payload = static_cast<Payload>(3);
       v.host = HostAddress{Text("10.0.0.2"), 4000};
       v.host_present = 1;
       // v is not released here: the list must answer for its text from now on, or the heap
       // balance in DecodeOperationReplacesAHeldValue would fail. In the row's octets, length 0E
       // is 14: four octets up to the text length 08, eight characters, and 0FA0 for port 4000.
       RequestModeVariants_Append(&p.request_mode.variants, v);
     },
     "{variants,[{'RequestModeVariant',ptG729,{'HostAddress',\"10.0.0.2\",4000}}]}"},
    {"request_mode_ack",
     [](TermParams& p) {
       p.request_mode_ack_present = 1;
       p.request_mode_ack.index = RequestModeAck_setup;
       p.request_mode_ack.setup.index = RequestMode_suspend;
     },
     "{setup,{suspend,'NULL'}}"},
    {"radio_mode",
     [](TermParams& p) {
       p.radio_mode_present = 1;
       p.radio_mode.index = RadioModifier_ed_137;
     },
     "{'ed-137','NULL'}"},
    {"manual_mode",
     [](TermParams& p) {
       p.manual_mode_present = 1;
       p.manual_mode.index = ManualModifier_confirmPending;
     },
     "{confirmPending,'NULL'}"},
    {"vad", [](TermParams& p) { p.vad = 1, p.vad_present = 1; }, "true"},
    {"dtmf_reject", [](TermParams& p) { p.dtmf_reject = 0, p.dtmf_reject_present = 1; }, "false"},
};

// A TermParams row: the root as given, the additions whose bit is in `mask`.
Row Params(const char* what, bool root, unsigned mask, const char* hex) {
  std::string term = std::string("{'TermParams',") + (root ? kRootTerm : kNoRootTerm);
  // An absent addition still takes its place: mask 0x04 gives two asn1_NOVALUE, the request_mode
  // term, then five more.
  for (unsigned i = 0; i < 8; ++i) term += std::string(",") + ((mask >> i) & 1 ? kAdditions[i].term : "asn1_NOVALUE");
  term += "}";
  return Row{what, &yASN1_TermParams,
             As<TermParams>([root, mask](TermParams& p) {
               if (root) Root(p);
               for (unsigned i = 0; i < 8; ++i)
                 if ((mask >> i) & 1) kAdditions[i].fill(p);
             }),
             term, hex};
}

const std::vector<Row>& Rows() {
  // Bit by bit, 803C00020107 is the extension bit 1, five root flags 0, 0000111 for eight
  // additions (the count less one), presence bits 10000000, three padding bits, then length 02 and
  // the integer 0107. The first addition is the leftmost presence bit but the lowest mask bit, so
  // mask 0x80 gives 00000001.
  static const std::vector<Row> rows = {
      Params("none (root only)", true, 0x00, "3140010102423180"),
      Params("traceLevel alone", false, 0x01, "803C00020107"),
      Params("tone alone", false, 0x02, "803A00054001350164"),
      Params("request_mode alone", false, 0x04, "8039000E00014C0831302E302E302E320FA0"),
      Params("request_mode_ack alone", false, 0x08, "8038800148"),
      Params("radio_mode alone", false, 0x10, "8038400140"),
      Params("manual_mode alone", false, 0x20, "8038200120"),
      Params("vad alone", false, 0x40, "8038100180"),
      Params("dtmf_reject alone", false, 0x80, "8038080100"),
      Params("all with the root", true, 0xFF, "B140010102423187FF0201070540013501640E00014C0831302E302E302E320FA001480140012001800100"),
      {"ISDN without screeningInd", &yASN1_ISDN_NumberType,
       As<ISDN_NumberType>([](ISDN_NumberType& n) { n = ISDN_NumberType_Make(ISDN_NumberType_INLINE_0_national, 1); }),
       "{'ISDN-NumberType',national,1,asn1_NOVALUE}", "21"},
      {"ISDN with screeningInd", &yASN1_ISDN_NumberType,
       As<ISDN_NumberType>([](ISDN_NumberType& n) {
         n = ISDN_NumberType_Make(ISDN_NumberType_INLINE_0_national, 1);
         // Value and present flag are set separately. With the addition, the extension bit turns
         // 21 into A1; then 01 announces one addition and marks it present, 01 is its length and
         // 40 its value.
         n.screeningInd = static_cast<ISDN_NumberType_INLINE_2>(1);
         n.screeningInd_present = 1;
       }),
       "{'ISDN-NumberType',national,1,'verified-passed'}", "A1010140"},
      {"create1 command: ISDN caller with screeningInd, traceLevel", &yASN1_TermPDU,
       As<TermPDU>([](TermPDU& p) {
         p.ref = TermReference_Make_outgoing(12);
         // The choices command, create1 and, below, signalling are not set: each is index 0, which
         // the zeroed record already holds.
         TermParams& params = p.pdu.command.create1;
         params.type1_present = 1;
         SignallingParams& s = params.type1.signalling;
         s.group = 5;
         s.callerType_present = 1;
         s.callerType.index = NumberType_isdn;
         s.callerType.isdn = ISDN_NumberType{static_cast<ISDN_NumberType_INLINE_0>(4), 1, ISDN_NumberType_INLINE_2_network, 1};
         s.callerNumber = Text("5551234");
         s.callerNumber_present = 1;
         s.txMedium = static_cast<TMR>(1);
         params.traceLevel = 3;
         params.traceLevel_present = 1;
       }),
       "{'TermPDU',{outgoing,12},{command,{create1,{'TermParams',{signalling,{'SignallingParams',5,"
       "asn1_NOVALUE,{isdn,{'ISDN-NumberType',subscriber,1,network}},\"5551234\",asn1_NOVALUE,"
       "asn1_NOVALUE,asn1_NOVALUE,tspeech,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE}},asn1_NOVALUE,"
       "asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,3,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE,"
       "asn1_NOVALUE,asn1_NOVALUE,asn1_NOVALUE}}}}",
       "80000C03003000000538202001C0073535353132333421E000020103"},
  };
  return rows;
}

TEST(TermAdditions, ExactOctetsBothWays) {
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.what);
    Record built(r.type), decoded(r.type);
    r.fill(built.get());
    EXPECT_EQ(Encoded(r.type, built.get()), r.hex);
    ASSERT_EQ(DecodeInto(r.type, r.hex, decoded.get()), 0);
    // every present flag and value as built, the absent additions absent
    EXPECT_TRUE(ValueSame(r.type, built.get(), decoded.get()));
    EXPECT_EQ(Encoded(r.type, decoded.get()), r.hex);
    ValueFree(r.type, built.get());
    ValueFree(r.type, decoded.get());
  }
}

TEST(TermAdditions, DecodeOperationReplacesAHeldValue) {
  // what a holder of received parameters does: decode over its old value
  const std::vector<Row>& rows = Rows();
  size_t before = LiveBytes();
  TermParams held{};
  Root(held);
  // Assigned to itself with no copy or release flag, held keeps its board text and only has it
  // marked 'V', as a kept value's text is.
  TermParams_Assign(&held, held, ASSIGN_MARK_VARIABLE);
  for (const Row& r : rows) {
    // The ISDN and create1 rows describe other record types and cannot be decoded into held.
    if (r.type != &yASN1_TermParams) continue;
    std::vector<uint8_t> octets = Bytes(r.hex);
    ASSERT_EQ(TermParams_Decode(OctetString{static_cast<int32_t>(octets.size()), 0, octets.data()}, &held), 0)
        << r.what;
    Record want(r.type);
    r.fill(want.get());
    EXPECT_TRUE(ValueSame(r.type, want.get(), &held)) << r.what;
    if (held.tdm_present) {
      // Character 0 of a text is its mark, so this shows that the decode stored the board as a
      // kept text, not a temporary one.
      EXPECT_EQ(held.tdm.board[0], 'V');
    }
    ValueFree(r.type, want.get());
  }
  TermParams_Free(&held);
  EXPECT_EQ(LiveBytes(), before);  // the old parts went with each decode
}

TEST(TermAdditions, ErlangGivesAndTakesTheSameOctets) {
  MUVA_SKIP_WITHOUT_ERLANG();
  const auto& erl = muva::erlang::ProtocolModules();
  ASSERT_TRUE(erl.ok()) << erl.compileErrors();
  // one run of the harness per direction
  std::vector<std::string> terms, hexes;
  std::vector<std::pair<std::string, std::string>> ours;
  for (const Row& r : Rows()) {
    // Drops a six-character prefix from the node's name; the rest is the type name put before each
    // term or hex.
    std::string type = std::string(r.type->Name).substr(6);
    terms.push_back(type + " " + r.term);
    hexes.push_back(type + " " + r.hex);
    ours.emplace_back(type, r.hex);
  }
  muva::erlang::RunResult encoded = muva::erlang::RunHarness({"encode", erl.dir(), "TermModule"}, terms);
  muva::erlang::RunResult decoded = muva::erlang::RunHarness({"decode", erl.dir(), "TermModule"}, hexes);
  std::vector<std::string> back = erl.Roundtrip("TermModule", ours);
  // Sizes are asserted first because the loop indexes all three results by row; a run that stopped
  // early would otherwise be read out of range.
  ASSERT_EQ(encoded.lines.size(), Rows().size()) << encoded.errors;
  ASSERT_EQ(decoded.lines.size(), Rows().size()) << decoded.errors;
  ASSERT_EQ(back.size(), Rows().size());
  for (size_t i = 0; i < Rows().size(); ++i) {
    SCOPED_TRACE(Rows()[i].what);
    EXPECT_EQ(encoded.lines[i], Rows()[i].hex);
    // Compared as text, so a row's term needs the exact spelling that the harness prints, quotes
    // and spacing included.
    EXPECT_EQ(decoded.lines[i], Rows()[i].term);
    EXPECT_EQ(back[i], Rows()[i].hex);
  }
}

}  // namespace

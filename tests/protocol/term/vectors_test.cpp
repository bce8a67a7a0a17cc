// The example encodings of the termination types, as one table: each value
// encodes to exactly its octets and the octets decode to the same value. The
// table is the one protocol/vectors/term_vectors.txt holds (which the Erlang
// harness checks against Erlang's codec): both must list the same vectors.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "tests/protocol/term/TermTestUtil.h"

namespace {

// The fill function and the descriptor are tied only by convention: type must describe the C++
// record that fill writes. The what text appears just in failure traces and takes no part in the
// comparison with the vector file.
struct Vector {
  const TypeNode* type;
  const char* what;
  std::function<void(void*)> fill;  // into a zeroed record
  const char* hex;
};

// Lets entries with different record types share one table by hiding T behind a void pointer. The
// cast is unchecked, so T has to be the record type of the entry's own descriptor.
template <class T>
std::function<void(void*)> As(std::function<void(T&)> f) {
  return [f](void* v) { f(*static_cast<T*>(v)); };
}

const std::vector<Vector>& Vectors() {
  // Built on the first call and then shared by both tests that walk it. As an example of the
  // octets, the jitter pair 40 and 200 gives 01 28 and 02 00C8: each integer follows its length,
  // and 200 needs a leading zero octet because C8 alone would read as negative.
  static const std::vector<Vector> v = {
      {&yASN1_TermPDU, "query command to incoming 5", As<TermPDU>([](TermPDU& p) {
         // Both index words of ref and pdu stay zero here, which selects incoming and command; the
         // result starts with 000005, the same octets as the TermReference vector for incoming 5.
         p.ref.incoming = 5;
         p.pdu.command.index = TermCommand_query;
       }), "00000508"},
      {&yASN1_TermPDU, "release 16 to outgoing 4095", As<TermPDU>([](TermPDU& p) {
         p.ref.index = TermReference_outgoing;
         p.ref.outgoing = 4095;
         p.pdu.command.index = TermCommand_release;
         // The argument ends the encoding: 16 is the last octet, 10 in hex.
         p.pdu.command.release = 16;
       }), "800FFF040110"},
      {&yASN1_TermParams, "TermParams_Make", As<TermParams>([](TermParams& p) { p = TermParams_Make(); }), "00"},
      {&yASN1_SS7_NumberType, "SS7 3 FALSE 1", As<SS7_NumberType>([](SS7_NumberType& n) {
         n = SS7_NumberType_Make(3, 0, 1);
       }), "0310"},
      {&yASN1_RtpEcho, "suppressor only", As<RtpEcho>([](RtpEcho& e) { e = RtpEcho{1, 0}; }), "40"},
      {&yASN1_RtpJitter, "40 200", As<RtpJitter>([](RtpJitter& j) { j = RtpJitter{40, 200}; }), "01280200C8"},
      {&yASN1_RadioRemote, "1 2", As<RadioRemote>([](RadioRemote& r) { r = RadioRemote{1, 2}; }), "0102"},
      {&yASN1_H323Params, "faststart only", As<H323Params>([](H323Params& h) {
         h.enable_faststart = 1;
         // An OPTIONAL component needs its flag as well as its value; without this line the value
         // above would not be encoded.
         h.enable_faststart_present = 1;
       }), "48"},
      {&yASN1_TrunkParams, "trunk 1 timeslot 5", As<TrunkParams>([](TrunkParams& t) { t = TrunkParams{1, 5}; }), "010128"},
      {&yASN1_PacketParams, "nothing present", As<PacketParams>([](PacketParams& p) { p = PacketParams_Make(); }), "00"},
      {&yASN1_TermReference, "incoming 5", As<TermReference>([](TermReference& r) {
         r = TermReference_Make_incoming(5);
       }), "000005"},
      {&yASN1_TermReference, "outgoing 4095", As<TermReference>([](TermReference& r) {
         r = TermReference_Make_outgoing(4095);
       }), "800FFF"},
      {&yASN1_TermResult, "success", As<TermResult>([](TermResult& r) { r = TermResult_Make_success(0); }), "00"},
      {&yASN1_TermResult, "fail timeout", As<TermResult>([](TermResult& r) { r = TermResult_Make_fail(TermError_timeout); }), "8A"},
  };
  return v;
}

// Strips '\r' at the end only, so a file with CRLF line ends gives the same fields.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

TEST(TermVectors, TheTableIsTheVectorFile) {
  std::ifstream in(std::string(MUVA_SOURCE_DIR) + "/protocol/vectors/term_vectors.txt");
  ASSERT_TRUE(in.good());
  // Multisets ignore the order of the two lists but still count repeats, so a vector listed twice
  // on one side only is a difference.
  std::multiset<std::pair<std::string, std::string>> file, table;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The type stands before the first bar and the octets after the last; whatever lies between is
    // not compared. With one bar or none, both searches give the same position and the line is
    // rejected.
    size_t a = line.find('|'), b = line.rfind('|');
    ASSERT_NE(a, b) << line;
    file.emplace(Trim(line.substr(0, a)), Trim(line.substr(b + 1)));
  }
  // Six characters is the length of "yASN1_", a prefix the file's type names do not carry.
  for (const Vector& v : Vectors()) table.emplace(std::string(v.type->Name).substr(6), v.hex);
  EXPECT_EQ(file, table);
}

TEST(TermVectors, EncodeToTheOctetsAndDecodeBack) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(std::string(v.type->Name) + " " + v.what);
    Record built(v.type), decoded(v.type);
    v.fill(built.get());
    EXPECT_EQ(Encoded(v.type, built.get()), v.hex);
    ASSERT_EQ(DecodeInto(v.type, v.hex, decoded.get()), 0);
    EXPECT_TRUE(ValueSame(v.type, built.get(), decoded.get()));
    // Encoding the decoded record again checks the decoder's result without relying on ValueSame.
    EXPECT_EQ(Encoded(v.type, decoded.get()), v.hex);
    ValueFree(v.type, built.get());
    ValueFree(v.type, decoded.get());
  }
}

// The router applies a response to the command of the same position.
TEST(TermVectors, EachResponseAnswersTheCommandOfItsPosition) {
  const ChoiceInfo& commands = yASN1_TermCommand.Choice;
  const ChoiceInfo& responses = yASN1_TermResponse.Choice;
  // Must stop the test on a mismatch, since the loop indexes both arrays by the count of commands.
  ASSERT_EQ(responses.NumberOfAlternatives, commands.NumberOfAlternatives);
  for (uint32_t i = 0; i < commands.NumberOfAlternatives; ++i) {
    EXPECT_STREQ(responses.Alternatives[i].Name, commands.Alternatives[i].Name);
    EXPECT_EQ(responses.Alternatives[i].InterfaceTag, i);
    // every response carries a TermResult
    EXPECT_EQ(ChoiceCoverage::Resolve(responses.Alternatives[i].Type), &yASN1_TermResult);
  }
}

}  // namespace

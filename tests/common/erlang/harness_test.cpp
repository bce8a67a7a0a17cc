// The Erlang cross-check harness proven on the protocol modules: what
// Erlang generates it decodes and encodes again to the same bytes, the
// known example encodings survive it, and bad input gives one error line
// per input line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/common/erlang/ErlangHarness.h"

namespace {

using muva::erlang::CompiledModules;
using TypeHex = std::vector<std::pair<std::string, std::string>>;

class ErlangHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro returns from SetUp when it skips, so M() is not called and nothing is compiled. A
    // skip or a failed assertion here also keeps the test body from running.
    MUVA_SKIP_WITHOUT_ERLANG();
    ASSERT_TRUE(M().ok()) << M().compileErrors();
  }
  // The same object for every test of the process; the first call pays for any compile.
  static const CompiledModules& M() { return muva::erlang::ProtocolModules(); }
};

// Removing '\r' as well lets files with Windows line ends give the same fields. Text of blanks
// only becomes an empty string.
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// TYPE | VALUE | HEX lines of the vector table.
struct Vector {
  std::string type, value, hex;
};

// Splits at the first and the last '|', so the value between may hold bars itself: "T | a|b | 00"
// gives T, a|b and 00. A line with fewer than two bars is recorded as a failure and left out. A
// file that cannot be opened gives an empty list, which the caller has to check.
std::vector<Vector> ReadVectors(const std::string& path) {
  std::ifstream in(path);
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto a = line.find('|');
    auto b = line.rfind('|');
    if (a == std::string::npos || a == b) {
      ADD_FAILURE() << "bad vector line: " << line;
      continue;
    }
    vectors.push_back({Trim(line.substr(0, a)), Trim(line.substr(a + 1, b - a - 1)),
                       Trim(line.substr(b + 1))});
  }
  return vectors;
}

TEST_F(ErlangHarnessTest, ExampleEncodingsSurviveErlangUnchanged) {
  auto vectors = ReadVectors(std::string(MUVA_SOURCE_DIR) + "/protocol/vectors/term_vectors.txt");
  ASSERT_FALSE(vectors.empty());
  TypeHex input;
  for (const auto& v : vectors) input.emplace_back(v.type, v.hex);
  // Answers come in input order, and Run throws unless there is one per input, so out[i] below
  // belongs to vectors[i].
  auto out = M().Roundtrip("TermModule", input);
  for (std::size_t i = 0; i < vectors.size(); ++i)
    EXPECT_EQ(out[i], vectors[i].hex) << vectors[i].type << " " << vectors[i].value;
}

// The expected bytes are fixed by hand, so this does not depend on Erlang agreeing with itself. In
// the last octet of 010128 the top five bits are 00101, the 5 of the term; the refused 32 would
// need a sixth bit.
TEST_F(ErlangHarnessTest, EncodesHandWrittenErlangTerms) {
  struct Case {
    const char* type;
    const char* term;
    const char* hex;  // nullptr: Erlang refuses the value
  } cases[] = {
      {"TermPDU", "{'TermPDU',{incoming,5},{command,{query,'NULL'}}}", "00000508"},
      {"SS7_NumberType", "{'SS7-NumberType',3,false,1}", "0310"},
      {"TrunkParams", "{'TrunkParams',1,5}", "010128"},
      {"TermResult", "{fail,timeout}", "8A"},
      {"ISDN_NumberType", "{'ISDN-NumberType',national,1,asn1_NOVALUE}", "21"},
      {"TrunkParams", "{'TrunkParams',1,32}", nullptr},
      {"RtpParams", "not a term {", nullptr},
  };
  for (const auto& c : cases) {
    std::string got = M().Encode("TermModule", c.type, c.term);
    if (c.hex)
      EXPECT_EQ(got, c.hex) << c.term;
    else
      EXPECT_EQ(got.rfind("ERR ", 0), 0u) << c.term << " gave " << got;
  }
  // The numbers can be read from the bytes: 0FFF is 4095 and the final 10 is 16.
  EXPECT_EQ(M().Decode("TermModule", "TermPDU", "800FFF040110"),
            "{'TermPDU',{outgoing,4095},{command,{release,16}}}");
}

TEST_F(ErlangHarnessTest, GeneratedValuesRoundtripToTheSameBytes) {
  const std::pair<const char*, const char*> types[] = {
      {"TermModule", "TermPDU"},          {"TermModule", "TermParams"},
      {"TermModule", "SignallingParams"}, {"TermModule", "RtpParams"},
      {"TermModule", "TermInformation"},  {"TermModule", "RadioModifierParams"},
      {"TermModule", "ISDN_NumberType"},  {"MessageModule", "Message"},
  };
  for (const auto& [module, type] : types) {
    // The fixed seed makes a failure repeatable with the same 50 values.
    auto hexes = M().Generate(module, type, 50, 20261215);
    ASSERT_EQ(hexes.size(), 50u) << type;
    TypeHex input;
    for (const auto& h : hexes) input.emplace_back(type, h);
    auto again = M().Roundtrip(module, input);
    EXPECT_EQ(again, hexes) << type;
    // A generator stuck on a few values would make the cross-check hollow.
    std::set<std::string> distinct(hexes.begin(), hexes.end());
    // Half of the 50 may be repeats, which leaves room for types with few possible values.
    EXPECT_GE(distinct.size(), 25u) << type;
  }
}

TEST_F(ErlangHarnessTest, FiftyValuesTakeEveryChoiceAlternative) {
  for (const char* type : {"TermPDU", "TermParams"}) {
    // Calls RunHarness directly because the coverage count arrives in the error text, which Run
    // drops when a command succeeds.
    auto run = muva::erlang::RunHarness(
        {"gen", M().dir(), "TermModule", type, "50", "7", "coverage"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The match holds iterators into run.errors, so run must stay alive and unchanged while m is
    // used.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.errors, m, std::regex("coverage: (\\d+)/(\\d+)")))
        << run.errors;
    // Without this check a report of "0/0" would pass the comparison below, which only asks that
    // both numbers have the same text.
    EXPECT_GT(std::stoi(m[2]), 0);
    EXPECT_EQ(m[1], m[2]) << type << "\n" << run.errors;
  }
}

TEST_F(ErlangHarnessTest, SameSeedGivesSameValues) {
  auto a = M().Generate("TermModule", "TermPDU", 20, 5);
  EXPECT_EQ(M().Generate("TermModule", "TermPDU", 20, 5), a);
  // A generator that ignored its seed would pass the line above but fail here.
  EXPECT_NE(M().Generate("TermModule", "TermPDU", 20, 6), a);
}

// Bad lines must not make the command itself fail, since Roundtrip would then throw. The valid
// last entry shows that the lines after an error are still answered, each at its own index.
TEST_F(ErlangHarnessTest, BadInputGivesOneErrorLineEach) {
  auto out = M().Roundtrip("TermModule", {{"TermReference", "00"},   // too short
                                          {"TermResult", "0000"},    // a trailing octet
                                          {"TermResult", "zz"},      // not hex
                                          {"NoSuchType", "00"},
                                          {"TermResult", "8A"}});
  ASSERT_EQ(out.size(), 5u);
  // rfind with position 0 can match only at the start, which makes it a prefix test: 0 means that
  // the line begins with "ERR ".
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].rfind("ERR ", 0), 0u) << out[i];
  EXPECT_EQ(out[4], "8A");
}

// Broken.asn lacks the closing brace of its SEQUENCE. In Unmappable.asn the name a__b would become
// a--b with '_' mapped to '-', and "--" starts a comment in ASN.1.
TEST_F(ErlangHarnessTest, CompileFailuresAreReported) {
  std::string pattern = (std::filesystem::temp_directory_path() / "muva-erlbad-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::pair<const char*, const char*> sources[] = {
      {"Broken.asn", "Broken DEFINITIONS ::= BEGIN\nT ::= SEQUENCE { a INTEGER\nEND\n"},
      {"Unmappable.asn", "Unmappable DEFINITIONS ::= BEGIN\nT ::= SEQUENCE { a__b INTEGER }\nEND\n"},
  };
  for (const auto& [name, text] : sources) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the compile reads it.
    std::ofstream(dir / name) << text;
    CompiledModules bad({(dir / name).string()});
    EXPECT_FALSE(bad.ok()) << name;
    EXPECT_FALSE(bad.compileErrors().empty()) << name;
  }
  // Removes the sources only; each CompiledModules has already removed its own output folder at
  // the end of its loop pass.
  std::filesystem::remove_all(dir);
}

// One Erlang run serves every folder of the process: modules of the same
// name in two folders answer each from its own folder, and so do their type
// tables for the generator, whichever folder was used last.
TEST_F(ErlangHarnessTest, FoldersWithModulesOfTheSameNameAnswerEachForItself) {
  std::string pattern = (std::filesystem::temp_directory_path() / "muva-erlsame-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directories(dir / "flag");
  std::filesystem::create_directories(dir / "octet");
  std::ofstream(dir / "flag" / "Same.asn") << "Same DEFINITIONS ::= BEGIN\nT ::= BOOLEAN\nEND\n";
  std::ofstream(dir / "octet" / "Same.asn") << "Same DEFINITIONS ::= BEGIN\nT ::= INTEGER (0..255)\nEND\n";
  {
    // Both objects live side by side, each with its own output folder, while their commands go to
    // the same Erlang run.
    CompiledModules flag({(dir / "flag" / "Same.asn").string()});
    CompiledModules octet({(dir / "octet" / "Same.asn").string()});
    ASSERT_TRUE(flag.ok()) << flag.compileErrors();
    ASSERT_TRUE(octet.ok()) << octet.compileErrors();
    // The second round returns to flag after octet was used last, so switching is tested in both
    // directions.
    for (int round = 0; round < 2; ++round) {
      // BOOLEAN takes one bit, so true is 1 followed by seven padding bits, 80. The value 200 of
      // the range 0..255 fills one octet, C8.
      EXPECT_EQ(flag.Encode("Same", "T", "true"), "80");
      EXPECT_EQ(octet.Encode("Same", "T", "200"), "C8");
      for (const auto& hex : flag.Generate("Same", "T", 20, 3))
        EXPECT_TRUE(hex == "00" || hex == "80") << hex;
      std::set<std::string> octets;
      for (const auto& hex : octet.Generate("Same", "T", 20, 3)) octets.insert(hex);
      // A BOOLEAN has only two encodings, so more than two distinct values cannot come from the
      // type table of the flag folder.
      EXPECT_GT(octets.size(), 2u);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

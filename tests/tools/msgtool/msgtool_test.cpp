// msgtool run as a program: value notation of one packet, round trips of
// hex lines, and the exit status on bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/ToolRun.h"

namespace {

using tooltest::MsgTool;
using tooltest::RunTool;

// A controller's group association signal: seq 1, group 3, trunks 1, 4, 7.
const char* kGroups = "07290101010101010101A380010303010101040107";
const char* kGroupsText =
    "Message ::= {\n"
    "  protocolIdentifier {1 1 1 1 1 1 1 1},\n"
    "  seq 1,\n"
    "  body acp:signal1:group_association1:{\n"
    "          group 3,\n"
    "          trunks {\n"
    "            1,\n"
    "            4,\n"
    "            7\n"
    "          }\n"
    "        }\n"
    "}\n";

// A board report with texts and a negative revision.
const char* kBoard =
    "0729010101010101012AA42001620168005001010102010001000100010001000100010001000100010001000100010001000100010901010102100178017901FF";

TEST(MsgToolPrint, PrintsTheTraceNotationWhateverTheHexLayout) {
  for (std::string input : {std::string(kGroups), std::string("07 29 01 01 01 01 01 01\n01 01 a3 80\n\t01 03 03 01 01 01 04 01 07\n")}) {
    SCOPED_TRACE(input);
    auto r = RunTool(MsgTool(), {"print"}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kGroupsText);
  }
}

TEST(MsgToolPrint, PrintsTextsWithTheirOctets) {
  auto r = RunTool(MsgTool(), {"print"}, kBoard);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  seq 42,\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("name \"b\"  -- '62'H --,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("revision -1\n"), std::string::npos) << r.out;
}

TEST(MsgToolPrint, FailsOnPacketsThatDoNotDecodeOrAreNotHex) {
  struct Case {
    const char* input;
    int exitCode;
    const char* out;
  } cases[] = {
      {"0729", 1, "ERR 49\n"},           // the envelope stops inside the identifier
      {"", 1, "ERR 49\n"},               // no packet at all
      {"07290101010101010101A38001030301010104010", 2, ""},  // odd number of digits
      {"0729 xx", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = RunTool(MsgTool(), {"print"}, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(MsgToolRoundtrip, OneLinePerPacketAndStatusByTheWorstLine) {
  std::string lower = kGroups;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto r = RunTool(MsgTool(), {"roundtrip"},
                   std::string(kGroups) + "\n" + kBoard + "\n\n" + lower + "\r\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{kGroups, kBoard, kGroups}));

  r = RunTool(MsgTool(), {"roundtrip"}, std::string(kGroups) + "\n0729\nnot hex\n" + kBoard + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{kGroups, "ERR 49", "ERR hex", kBoard}));
}

TEST(MsgToolRoundtrip, DropsOctetsAfterTheMessageAsTheRouterDoes) {
  auto r = RunTool(MsgTool(), {"roundtrip"}, std::string(kGroups) + "FFFF\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{kGroups}));
}

// Items and alternatives of a newer controller's version of the protocol.
// seq 5, media context 2047, signal abort with the MediaError extension bit
// set (extension item 5, which this side does not know).
const char* kNewerAbort = "072901010101010101050007FFA140";
// seq 5, incoming termination 5, a response alternative beyond TermResponse's
// (extension index 0, a field of one octet).
const char* kNewerResponse = "07290101010101010105400005600001" "00";

TEST(MsgTool, UnknownExtensionItemReadsAsUnexpectedAndUnknownAlternativeIsRefused) {
  auto r = RunTool(MsgTool(), {"print"}, kNewerAbort);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("      ref 2047,\n      pdu signal1:abort:unexpected  -- 0 --\n"), std::string::npos)
      << r.out;

  // The abort is sent on as the item it reads as; the unknown alternative
  // names none of this side's, so that message is refused.
  r = RunTool(MsgTool(), {"roundtrip"}, std::string(kNewerAbort) + "\n" + kNewerResponse + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"072901010101010101050007FF80", "ERR 44"}));
}

TEST(MsgTool, RefusesUnknownCommands) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"encode"}, {"print", "x"}}) {
    auto r = RunTool(MsgTool(), args, kGroups);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
  }
}

}  // namespace

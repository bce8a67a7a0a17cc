// The far-side and fault lines: what a valid line gives, which lines are
// bad, which are of another kind, and the rule kind each command has.
#include "tools/ctlsimcore/ControllerLine.h"

#include <gtest/gtest.h>

#include "protocol/MessageModule.h"

namespace {

using ctlsim::ControllerLine;
using ctlsim::FaultRule;
using ctlsim::ParseControllerLine;

TEST(ControllerLines, ValidLinesGiveTheirFields) {
  std::string error;
  ControllerLine call;
  ASSERT_TRUE(ParseControllerLine("call trunk 5 3 7 - 99", &call, &error));
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(call.kind, ControllerLine::CallTrunk);
  EXPECT_EQ((std::vector<int32_t>{call.a, call.b, call.c}), (std::vector<int32_t>{5, 3, 7}));
  EXPECT_EQ(call.caller, "");
  EXPECT_EQ(call.called, "99");

  ControllerLine abort;
  ASSERT_TRUE(ParseControllerLine("abort out 7 error 3", &abort, &error));
  EXPECT_EQ(abort.kind, ControllerLine::Abort);
  EXPECT_FALSE(abort.incoming);
  EXPECT_EQ(abort.id, 7);
  EXPECT_TRUE(abort.abnormal);
  EXPECT_EQ(abort.c, 3);

  ControllerLine fault;
  ASSERT_TRUE(ParseControllerLine("fault refuse create:bri 4", &fault, &error));
  EXPECT_EQ(fault.kind, ControllerLine::Fault);
  EXPECT_EQ(fault.rule.action, FaultRule::Refuse);
  EXPECT_EQ(fault.rule.kind, ctlsim::kCmdCreate);
  EXPECT_EQ(fault.rule.termKind, TermType_briOper);
  EXPECT_EQ(fault.rule.code, 4);
  EXPECT_EQ(fault.rule.text, "fault refuse create:bri 4");

  ControllerLine nth;
  ASSERT_TRUE(ParseControllerLine("fault drop #3", &nth, &error));
  EXPECT_EQ(nth.rule.action, FaultRule::Drop);
  EXPECT_EQ(nth.count, 3u);
}

TEST(ControllerLines, BadLinesAreNamedAndOtherLinesAreNotTaken) {
  std::string error;
  for (const char* bad : {"call line 1", "call trunk 1 2 40", "digits up 3 1", "progress in 1 ringing", "abort in 4096",
                          "fault refuse create:fax", "fault smash #1", "modem in 1 auth x"}) {
    ControllerLine line;
    EXPECT_TRUE(ParseControllerLine(bad, &line, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  for (const char* other : {"sleep 5", "drop", "version_command 3", "0729010101", "abort_response"}) {
    ControllerLine line;
    EXPECT_FALSE(ParseControllerLine(other, &line, &error)) << other;
  }
}

// A command no rule names by its own kind: a termination or context
// command the controller does not know, or a management command that only
// "other" takes.
TEST(ControllerLines, CommandsWithoutAKindOfTheirOwnAreOther) {
  EXPECT_EQ(ctlsim::CommandKindOf(MessageBody_term, TermCommand_AlternativeCount), ctlsim::kCmdOther);
  EXPECT_EQ(ctlsim::CommandKindOf(MessageBody_media, MediaCommand_AlternativeCount), ctlsim::kCmdOther);
  EXPECT_EQ(ctlsim::CommandKindOf(MessageBody_acp, AcpCommand_group_block1), ctlsim::kCmdOther);
  EXPECT_EQ(ctlsim::CommandKindOf(MessageBody_media, MediaCommand_add), ctlsim::kCmdContextAdd);
  EXPECT_STREQ(ctlsim::CommandKindName(ctlsim::kCmdContextAdd), "context-add");
}

}  // namespace

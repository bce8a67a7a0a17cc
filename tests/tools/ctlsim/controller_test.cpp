// The simulated controller without its link: what it answers to each
// command the program sends, the reports it makes, the far-side lines and
// the fault rules.
#include <gtest/gtest.h>

#include "tests/tools/ctlsim/SimPackets.h"

using namespace simtest;
using ctlsim::Controller;
using ctlsim::ControllerConfig;
using ctlsim::ReportStyle;
using Lines = std::vector<std::string>;

namespace {

const std::string kLineParams =
    "params { type1 signalling:{ group 0, calledNumber \"123\", txMedium tunknown, extended ak:{ slot 1, channel1 2 } "
    "} }";
const std::string kCallParams =
    "params { type1 signalling:{ group 0, callerNumber \"1234\", calledNumber \"5678\", txMedium tspeech, extended "
    "ak:{ slot 1, channel1 2 } } }";

std::string Info(const std::string& ref, const std::string& state, const std::string& stream,
                 const std::string& media, const std::string& params, int cref) {
  return "term:{ ref " + ref + ", pdu signal1:info:{ state1 " + state + ", stream " + stream + ", media " + media +
         ", allowedStreams { both }, " + params + ", cref " + std::to_string(cref) + " } }";
}

std::string TermAnswer(const std::string& ref, const std::string& alternative, const std::string& result) {
  return "term:{ ref " + ref + ", pdu response:" + alternative + ":" + result + " }";
}

class ControllerTest : public ::testing::Test {
 protected:
  explicit ControllerTest(ReportStyle style = ReportStyle::One) : sim_(Config(style)) {}
  static ControllerConfig Config(ReportStyle style) {
    ControllerConfig c;
    c.answer = true;
    c.style = style;
    c.revision = 7;
    return c;
  }
  ctlsim::Received Give(const Bytes& packet) { return sim_.Receive(packet.data(), packet.size(), out_); }
  void Line(const std::string& text) {
    std::string error;
    ASSERT_TRUE(sim_.Apply(text, out_, &error)) << error;
  }
  // An incoming call on line 1/2 (in 1) and a created player (out 512),
  // answers dropped.
  void CallAndPlayer() {
    Line("call line 1 2 1234 5678");
    Give(CreatePlayer(5, 512, "127.0.0.1", 33279));
    out_.Take();
  }

  Controller sim_;
  Recorder out_;
};

TEST_F(ControllerTest, CreateIsAnsweredWithTheSeqOfTheCommandThenTheStateOfTheNewTermination) {
  Give(CreateLine(77, 600, "123"));
  ASSERT_EQ(out_.packets.size(), 2u);
  ctlsim::Coder coder;
  ctlsim::InMessage m;
  ASSERT_TRUE(coder.Decode(out_.packets[0].data(), out_.packets[0].size(), m));
  EXPECT_EQ(m->seq, 77);
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "create1", "success:NULL"),
                                Info("outgoing:600", "inactive:NULL", "both", "neither", kLineParams, 0)}));
  EXPECT_EQ(sim_.Terminations(), 1u);

  // Activation: the answer, then the termination reports itself active; a
  // second one changes nothing more.
  Give(Activate(78, false, 600));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "activate", "success:NULL"),
                                Info("outgoing:600", "active1:empty:NULL", "both", "neither", kLineParams, 0)}));
  Give(Activate(79, false, 600));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "activate", "success:NULL")}));

  // A create for a reference it holds is refused, and what the reference
  // holds stays as it was.
  Give(CreatePlayer(82, 600, "127.0.0.1", 33279));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "create1", "fail:badReference")}));
  EXPECT_EQ(sim_.Terminations(), 1u);
  Give(Activate(83, false, 600));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "activate", "success:NULL")}));

  Give(Release(80, false, 600));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "release", "success:NULL")}));
  EXPECT_EQ(sim_.Terminations(), 0u);
  // A reference the controller does not hold.
  Give(Release(81, false, 600));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:600", "release", "fail:notExists")}));
}

TEST_F(ControllerTest, ProceedingAndAlertingActivationsAnswerWithoutAReport) {
  Line("call line 1 2 1234 5678");
  out_.Take();
  for (SignallingActivateParams_Alternative alternative :
       {SignallingActivateParams_proceeding, SignallingActivateParams_alerting}) {
    Give(Activate(3, true, 1, alternative));
    EXPECT_EQ(out_.Take(), (Lines{TermAnswer("incoming:1", "activate", "success:NULL")}));
  }
  Give(Activate(3, true, 1, SignallingActivateParams_answer));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("incoming:1", "activate", "success:NULL"),
                                Info("incoming:1", "active1:empty:NULL", "both", "neither", kCallParams, 0)}));
}

TEST_F(ControllerTest, FarSideCallDigitsProgressAndAbort) {
  Line("call line 1 2 1234 5678");
  Line("call trunk 5 3 7 - 99");
  EXPECT_EQ(out_.notes, (Lines{"call on incoming 1", "call on incoming 2"}));
  EXPECT_EQ(out_.Take(),
            (Lines{"term:{ ref incoming:1, pdu signal1:initializing:{ state1 inactive:NULL, stream both, media neither, "
                   "allowedStreams { both }, " + kCallParams + ", cref 0 } }",
                   "term:{ ref incoming:2, pdu signal1:initializing:{ state1 inactive:NULL, stream both, media neither, "
                   "allowedStreams { both }, params { type1 signalling:{ group 5, calledNumber \"99\", txMedium "
                   "tspeech, extended trunk:{ trunk 3, timeslot 7 } } }, cref 0 } }"}));
  Line("digits in 1 12#");
  Line("fax in 1 ced");
  Line("progress in 2 alerting");
  Line("abort in 1");
  Line("abort in 2 error 3");
  EXPECT_EQ(out_.Take(),
            (Lines{"term:{ ref incoming:1, pdu signal1:proceeding:signalling:dtmf:{ description dtmfDigit:{ digit "
                   "\"12#\" } } }",
                   "term:{ ref incoming:1, pdu signal1:proceeding:signalling:dtmf:{ description dtmfDigit:{ digit "
                   "\"ced\" } } }",
                   "term:{ ref incoming:2, pdu signal1:info:{ state1 inactive:NULL, stream both, media neither, "
                   "allowedStreams { both }, params { type1 signalling:{ group 5, calledNumber \"99\", txMedium "
                   "tspeech, extended trunk:{ trunk 3, timeslot 7 }, callState alerting } }, cref 0 } }",
                   "term:{ ref incoming:1, pdu signal1:abort:normal:16 }",
                   "term:{ ref incoming:2, pdu signal1:abort:abnormal:nonApplicableOperation }"}));
  // The far end's abort ends the termination: the next call takes its reference.
  EXPECT_EQ(sim_.Terminations(), 0u);
  Line("call line 1 2");
  EXPECT_EQ(out_.notes.back(), "call on incoming 1");
}

TEST_F(ControllerTest, ModemSignalsCarryTheirValues) {
  Line("modem out 600 auth user secret");
  Line("modem out 600 acct 5000000000 2 3 4 5");
  EXPECT_EQ(out_.Take(),
            (Lines{"term:{ ref outgoing:600, pdu signal1:proceeding:media_info:modem:auth:{ username \"user\", "
                   "password \"secret\" } }",
                   "term:{ ref outgoing:600, pdu signal1:proceeding:media_info:modem:acct:{ octetsOut { low 705032704, "
                   "high 1 }, octetsIn { low 2, high 0 }, packetsOut { low 3, high 0 }, packetsIn { low 4, high 0 }, "
                   "time { low 5, high 0 } } }"}));
}

TEST_F(ControllerTest, ContextMembersReportTheContextAndThePlayerIsRead) {
  // A new player answers its create and reports nothing before it plays.
  Give(CreatePlayer(5, 512, "127.0.0.1", 33279));
  EXPECT_EQ(out_.Take(), (Lines{TermAnswer("outgoing:512", "create1", "success:NULL")}));
  CallAndPlayer();
  Give(Media(MediaCommand_create1, 129, {{true, 1, 3}, {false, 512, 2}}));
  const std::string player = "params { type1 player:host:{ iaddr \"127.0.0.1\", port 33279 } }";
  EXPECT_EQ(out_.Take(), (Lines{"media:{ ref 129, pdu response:create1:success:NULL }",
                                Info("incoming:1", "inactive:NULL", "both", "both", kCallParams, 129),
                                Info("outgoing:512", "active1:empty:NULL", "output1", "output1", player, 129)}));
  // The board reads the player's stream once it plays into the context.
  ASSERT_EQ(out_.streams.size(), 1u);
  EXPECT_EQ(out_.streams[0], std::make_tuple(512, std::string("127.0.0.1"), 33279));
  EXPECT_EQ(sim_.Contexts(), 1u);

  // A detach is an add for no context.
  Give(Media(MediaCommand_add, 0, {{true, 1, 0}}));
  EXPECT_EQ(out_.Take(), (Lines{"media:{ ref 0, pdu response:add:success:NULL }",
                                Info("incoming:1", "inactive:NULL", "both", "neither", kCallParams, 0)}));
  Give(Media(MediaCommand_add, 129, {{true, 1, 1}}));
  EXPECT_EQ(out_.Take(), (Lines{"media:{ ref 129, pdu response:add:success:NULL }",
                                Info("incoming:1", "inactive:NULL", "input1", "input1", kCallParams, 129)}));
  Give(Media(MediaCommand_destroy, 129));
  EXPECT_EQ(out_.Take(), (Lines{"media:{ ref 129, pdu response:destroy:success:NULL }",
                                Info("outgoing:512", "active1:empty:NULL", "output1", "output1", player, 0),
                                Info("incoming:1", "inactive:NULL", "input1", "input1", kCallParams, 0)}));
  EXPECT_EQ(sim_.Contexts(), 0u);
  EXPECT_EQ(out_.streams.size(), 1u);
}

class JoinedStyle : public ControllerTest {
 protected:
  JoinedStyle() : ControllerTest(ReportStyle::Joined) {}
};

TEST_F(JoinedStyle, MembersFirstJoinWithStreamZeroThenReportTheirStreams) {
  CallAndPlayer();
  Give(Media(MediaCommand_create1, 129, {{true, 1, 3}, {false, 512, 2}}));
  const std::string player = "params { type1 player:host:{ iaddr \"127.0.0.1\", port 33279 } }";
  EXPECT_EQ(out_.Take(), (Lines{"media:{ ref 129, pdu response:create1:success:NULL }",
                                Info("incoming:1", "inactive:NULL", "neither", "neither", kCallParams, 129),
                                Info("outgoing:512", "active1:empty:NULL", "neither", "neither", player, 129),
                                Info("incoming:1", "inactive:NULL", "both", "both", kCallParams, 129),
                                Info("outgoing:512", "active1:empty:NULL", "output1", "output1", player, 129)}));
}

TEST_F(ControllerTest, ContextCommandsThatCannotBeCarriedOutFail) {
  CallAndPlayer();
  // A member the controller does not hold.
  Give(Media(MediaCommand_create1, 130, {{true, 1, 3}, {false, 7, 3}}));
  EXPECT_EQ(out_.Take(), (Lines{"media:{ ref 130, pdu response:create1:fail:termination:{ { ref outgoing:7, cause "
                                "notExists } } }"}));
  Give(Media(MediaCommand_create1, 130, {{true, 1, 3}}));
  Give(Media(MediaCommand_create1, 130, {{false, 512, 2}}));
  Give(Media(MediaCommand_destroy, 131));
  Give(Media(MediaCommand_add, 131, {{true, 1, 3}}));
  Give(Media(MediaCommand_create1, 0));
  const Lines answers = out_.Take();
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[2], "media:{ ref 130, pdu response:create1:fail:media:alreadyPending }");
  EXPECT_EQ(answers[3], "media:{ ref 131, pdu response:destroy:fail:media:badReference }");
  EXPECT_EQ(answers[4], "media:{ ref 131, pdu response:add:fail:media:badReference }");
  EXPECT_EQ(answers[5], "media:{ ref 0, pdu response:create1:fail:media:badReference }");
}

TEST_F(ControllerTest, StateReadVersionAndResources) {
  Give(Acp(AcpCommand_state1_first));
  Lines first = out_.Take();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0], "acp:signal1:trunk:{ trunk 1, state1 normal, slips 0, lossBF 0, lossCarrier 0, lossAIS 0, "
                      "lossRAI 0, name \"E1-1\", clockMaster FALSE, type1 e1 }");
  EXPECT_EQ(first[3], "acp:signal1:ext_board:{ slot 1, state1 active1, version \"FXS-8\", channels 8 }");
  EXPECT_EQ(first[4], "acp:signal1:state1_progress:NULL");
  Give(Acp(AcpCommand_state1_next));
  Lines next = out_.Take();
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next[1], "acp:signal1:group_association1:{ group 2, trunks { 2 } }");
  EXPECT_EQ(next[3], "acp:signal1:state1_end:NULL");

  EXPECT_TRUE(Give(Acp(AcpCommand_version)).version);
  EXPECT_EQ(out_.Take(), (Lines{"acp:response:version:{ type1 test, version \"ctlsim 1.0\", date \"2026-01-01\", "
                                "revision 7 }"}));
  Give(Acp(AcpCommand_resource_block1, "BX1"));
  Give(Acp(AcpCommand_resource_status, "BX1"));
  Give(Acp(AcpCommand_resource_unblock, "BX1"));
  EXPECT_EQ(out_.Take(), (Lines{"acp:signal1:resource_status:{ resource { name \"BX1\", type1 media }, used 0, state1 "
                                "blocked }",
                                "acp:signal1:resource_status:{ resource { name \"BX1\", type1 media }, used 0, state1 "
                                "blocked }",
                                "acp:signal1:resource_status:{ resource { name \"BX1\", type1 media }, used 0, state1 "
                                "available }"}));
}

// Each rule, and what the controller does with the command it takes.
struct FaultCase {
  const char* rule;
  std::vector<Bytes> commands;
  Lines answers;  // of the last command
  int drops;
};

TEST_F(ControllerTest, FaultRulesRefuseLeaveUnansweredOrDrop) {
  const std::vector<FaultCase> cases = {
      {"fault refuse create:player 0", {CreatePlayer(4, 513, "127.0.0.1", 33280)},
       {TermAnswer("outgoing:513", "create1", "fail:insufficientResources")}, 0},
      {"fault refuse context-create:player 4", {Media(MediaCommand_create1, 140, {{true, 1, 3}, {false, 512, 2}})},
       {"media:{ ref 140, pdu response:create1:fail:media:insufficientResources }"}, 0},
      {"fault ignore activate", {Activate(9, true, 1)}, {}, 0},
      {"fault drop #2", {CreateLine(10, 601, "1"), CreateLine(11, 602, "2")}, {}, 1},
      {"fault refuse #1 3", {Release(12, true, 1)}, {TermAnswer("incoming:1", "release", "fail:nonApplicableOperation")},
       0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.rule);
    CallAndPlayer();
    Line(c.rule);
    const int drops = out_.drops;
    for (const Bytes& command : c.commands) {
      out_.Take();
      Give(command);
    }
    EXPECT_EQ(out_.Take(), c.answers);
    EXPECT_EQ(out_.drops - drops, c.drops);
    Line("fault clear");
    sim_.LinkDown();
  }
}

TEST_F(ControllerTest, AFaultOfTheNthCommandTakesThatOneOnlyAndVersionsDoNotCount) {
  CallAndPlayer();
  Line("fault ignore #2");
  Give(Acp(AcpCommand_version));  // a version poll
  Give(Activate(1, true, 1, SignallingActivateParams_alerting));
  Give(Acp(AcpCommand_version));
  Give(Activate(2, true, 1, SignallingActivateParams_alerting));  // the second: unanswered
  Give(Activate(3, true, 1, SignallingActivateParams_alerting));
  const Lines answers = out_.Take();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1], TermAnswer("incoming:1", "activate", "success:NULL"));
  EXPECT_EQ(answers[3], TermAnswer("incoming:1", "activate", "success:NULL"));
}

TEST_F(ControllerTest, ALinkDownForgetsTerminationsAndContexts) {
  CallAndPlayer();
  Give(Media(MediaCommand_create1, 129, {{true, 1, 3}, {false, 512, 2}}));
  sim_.LinkDown();
  EXPECT_EQ(sim_.Terminations(), 0u);
  EXPECT_EQ(sim_.Contexts(), 0u);
}

TEST(ControllerPlain, AnswersOnlyVersionCommands) {
  Controller sim(ControllerConfig{});
  Recorder out;
  for (const Bytes& packet : {CreateLine(1, 600, "1"), Acp(AcpCommand_state1_first), Media(MediaCommand_create1, 129)})
    sim.Receive(packet.data(), packet.size(), out);
  EXPECT_TRUE(out.lines.empty());
  const Bytes version = Acp(AcpCommand_version);
  EXPECT_TRUE(sim.Receive(version.data(), version.size(), out).version);
  EXPECT_EQ(out.lines.size(), 1u);
  // A packet that does not decode is reported and answered with nothing.
  const Bytes garbage = {0x00, 0x11};
  EXPECT_FALSE(sim.Receive(garbage.data(), garbage.size(), out).decoded);
  EXPECT_EQ(out.notes, (Lines{"received a packet that does not decode: 0011"}));
}

TEST(ControllerLines, ALineAboutATerminationTheControllerDoesNotHoldIsRefused) {
  std::string error;
  Controller sim(ControllerConfig{});
  Recorder out;
  EXPECT_FALSE(sim.Apply("progress out 5 answer", out, &error));
  EXPECT_EQ(error, "out 5 is not held");
}

}  // namespace

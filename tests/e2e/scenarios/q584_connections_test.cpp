// ConnectionScenario through the real program with the Q584 plug-in: two nodes in
// calls connected and disconnected (with either report style of the
// controller), an operator connection, and a conference.
#include <algorithm>
#include <iterator>

#include "plugins/q584/Uq584codes.h"
#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// The router's own modify for a line member whose context changed: no packet
// termination shares its context.
const char* const kNoRejectIn1 = "term:{ ref incoming:1, pdu command:modify:{ dtmf_reject FALSE } }";
const char* const kNoRejectOut7 = "term:{ ref outgoing:7, pdu command:modify:{ dtmf_reject FALSE } }";

class ConnectionScenario : public Scenario {
 public:
  // The two calls and node 8, an ISDN operator channel (a permanent node)
  // on slot 1, channel 4.
  void CallsAndOperator() { TwoCalls({}, NodeRecord(8, 0xE031, 1, {1, 4}), {"020800"}); }
  // Those, and operator 8 connected with node 5.
  void OperatorWith5() {
    CallsAndOperator();
    port()->Send("0A0800050000");  // cmOperConnect
    Expect({"0A08000500"},
           {{1,
             {"term:{ ref outgoing:8, pdu command:create1:{ type1 briOper:{ slot 1, channel1 4 } } }",
              "media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:8, "
              "stream input1, gain 32767 } } }",
              kNoRejectIn1}}});
  }

 protected:
  // Line nodes 5 and 7 on slot 1 of controller 1 and what else is given;
  // node 5 takes an incoming call, answered (online), node 7 calls out and
  // is answered.
  void TwoCalls(const std::vector<std::string>& options = {}, const std::string& more = "",
                const Lines& moreStatuses = {}) {
    AddController(options);
    StartQ584(q584e2e::LineNode(5, 1, 1, 2) + q584e2e::LineNode(7, 1, 1, 3) + more, settings_);
    Lines statuses = {"000500", "000700"};
    statuses.insert(statuses.end(), moreStatuses.begin(), moreStatuses.end());
    EnterMainProgram(1, static_cast<int>(statuses.size()), "1300000000", statuses);
    AnsweredIncomingOn5();
    AnsweredOutgoingOn7();
  }
  // The add of node 5's line (incoming reference 1) to conference 0 (context 1).
  static std::string ConferenceAdd(const char* stream) {
    return std::string("media:{ ref 1, pdu command:add:{ { ref incoming:1, stream ") + stream + ", gain 32767 } } }";
  }
  // More lines of the plug-in's settings for TwoCalls.
  std::string settings_;
  // The two calls, conference 0 made, node 5 in it speaking.
  void Node5SpeakingInConference0() {
    TwoCalls();
    port()->Send("10");
    Expect({"1000"}, {{1, {"media:{ ref 1, pdu command:create1:{ } }"}}});
    port()->Send("13000500");
    Expect({"10000500"}, {{1, {ConferenceAdd("both")}}});
  }
};

class TwoNodeScenario : public ConnectionScenario, public ::testing::WithParamInterface<const char*> {};

TEST_P(TwoNodeScenario, IsReportedConnectedAndItsDisconnectFreesTheNode) {
  const bool joined = std::string(GetParam()) == "joined";
  TwoCalls({"--report-style", GetParam()});

  port()->Send("02050007000000");  // cmConnect 5 with 7, both ways
  // msConnected once both members report their streams.
  Expect({"0905000700"}, {{1,
                           {"media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { "
                            "ref outgoing:7, stream both, gain 32767 } } }",
                            kNoRejectIn1, kNoRejectOut7}}});

  port()->Send("030700");  // cmDisconnect 7: its release takes the connection down
  // With one report per member, node 5 reported first and still waits for the
  // context it is in (its entry stays until it reports again): the destroy
  // drops that entry and answers reason 7 for the connect.
  Lines messages = {"000700", "020500"};
  if (!joined) messages.insert(messages.begin() + 1, "1F020507");
  Expect(messages, {{1,
                     {"term:{ ref outgoing:7, pdu command:release:16 }", "media:{ ref 129, pdu command:destroy:NULL }",
                      kNoRejectIn1}}});
}

INSTANTIATE_TEST_SUITE_P(ReportStyles, TwoNodeScenario, ::testing::Values("one", "joined"));

TEST_F(ConnectionScenario, AnOperatorIsConnectedToANodeAndDisconnected) {
  OperatorWith5();

  port()->Send("0A0800");  // the operator's disconnect form
  Expect({"0A0800"}, {{1,
                       {"media:{ ref 129, pdu command:destroy:NULL }", kNoRejectIn1,
                        "term:{ ref outgoing:8, pdu command:release:16 }"}}});
}

TEST_F(ConnectionScenario, AConferenceGetsTwoNodesLosesOneAndIsDestroyed) {
  TwoCalls();
  port()->Send("10");  // cmCreateConference: conference 0, context 1
  Expect({"1000"}, {{1, {"media:{ ref 1, pdu command:create1:{ } }"}}});
  port()->Send("13000500");  // cmAddNodeToConference
  Expect({"10000500"}, {{1, {"media:{ ref 1, pdu command:add:{ { ref incoming:1, stream both, gain 32767 } } }"}}});
  port()->Send("13000700");
  Expect({"100005000700"},
         {{1, {"media:{ ref 1, pdu command:add:{ { ref outgoing:7, stream both, gain 32767 } } }", kNoRejectIn1,
               kNoRejectOut7}}});
  port()->Send("15000500");  // cmRemoveNodeFromConference: a detach of node 5
  Expect({"10000700"},
         {{1, {"media:{ ref 0, pdu command:add:{ { ref incoming:1, stream neither, gain 32767 } } }", kNoRejectIn1}}});
  port()->Send("1100");  // cmDestroyConference
  Expect({"1080"}, {{1, {"media:{ ref 1, pdu command:destroy:NULL }", kNoRejectOut7}}});
}

// A member's mode is the one the last add asked for, even when the
// controller has not yet answered the add before it.
TEST_F(ConnectionScenario, AddsThatCrossASlowControllerLeaveTheModeLastAskedFor) {
  Node5SpeakingInConference0();

  struct Case {
    const char* what;
    const char* setup;  // a settled add before the two, if any
    const char* setupStream;
    const char* first;
    const char* second;
    const char* firstStream;
    const char* secondStream;
  };
  const Case cases[] = {
      {"speaking: listen, then speak", nullptr, nullptr, "14000500", "13000500", "input1", "both"},
      {"listening: speak, then listen", "14000500", "input1", "13000500", "14000500", "both", "input1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup != nullptr) {
      port()->Send(c.setup);
      Expect({"10000500"}, {{1, {ConferenceAdd(c.setupStream)}}});
    }
    // Both commands reach the program before the controller answers either.
    C(1).Do("delay 600");
    port()->Send(c.first);
    port()->Send(c.second);
    Expect({"10000500", "10000500"}, {{1, {ConferenceAdd(c.firstStream), ConferenceAdd(c.secondStream)}}});
    C(1).Do("delay 0");
  }
}

// A mode change the controller refuses leaves the member in the mode the
// controller has it in: the same command again goes out again, the command
// for the mode it kept sends nothing, and a change once taken is not sent a
// second time. The control program hears the conference at each command.
TEST_F(ConnectionScenario, AModeChangeTheControllerRefusedIsSentAgainWhenAskedAgain) {
  Node5SpeakingInConference0();

  struct Step {
    const char* what;
    const char* fault;  // a fault line played before the command, if any
    const char* command;
    const char* sent;   // the add that goes out, if one does
  };
  const Step steps[] = {
      {"listen, refused", "fault refuse context-add", "14000500", "input1"},
      {"listen again: sent again, taken", "fault clear", "14000500", "input1"},
      {"listen a third time", nullptr, "14000500", nullptr},
      {"speak, refused", "fault refuse context-add", "13000500", "both"},
      {"listen: the mode it kept", "fault clear", "14000500", nullptr},
      {"speak again: sent again, taken", nullptr, "13000500", "both"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.fault != nullptr) C(1).Do(s.fault);
    port()->Send(s.command);
    if (s.sent != nullptr) Expect({"10000500"}, {{1, {ConferenceAdd(s.sent)}}});
    else Expect({"10000500"});
  }
}

TEST_F(ConnectionScenario, ARestartTakesTheConnectionDownAndTheNextConnectionGetsTheLowestContextId) {
  TwoCalls();
  const char* const create129 =
      "media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:7, stream "
      "both, gain 32767 } } }";
  port()->Send("02050007000000");
  Expect({"0905000700"}, {{1, {create129, kNoRejectIn1, kNoRejectOut7}}});

  // cmRestartProgram in the middle of the connection: the nodes' calls are
  // released, the context destroyed, and the controller read again.
  main_ = false;
  port()->Send("5E");
  Expect({"1B0503010000020001", "1300000000", "000500", "000700"},
         {{1,
           {"term:{ ref incoming:1, pdu command:release:0 }", "term:{ ref outgoing:7, pdu command:release:0 }",
            "media:{ ref 129, pdu command:destroy:NULL }", "acp:command:state1_first:NULL",
            "acp:command:state1_next:NULL"}}});
  main_ = true;

  // The same calls and connection again: context 129 once more.
  AnsweredIncomingOn5();
  AnsweredOutgoingOn7();
  port()->Send("02050007000000");
  Expect({"0905000700"}, {{1, {create129, kNoRejectIn1, kNoRejectOut7}}});
}

// A restart of the main program (cmRestartProgram) takes every context
// down before the controller has answered what the commands asked of it:
// each command still waiting for its answer is refused then, as the same
// command sent after the restart is ([31][code][first parameter][1]), in
// the order the commands came, before the restart's version message.
class InFlightScenario : public ConnectionScenario {
 public:
  // The steps before the commands, named in the cases' table, with those of
  // ConnectionScenario.
  void Conference0() {
    CallsAndOperator();
    port()->Send("10");
    Expect({"1000"}, {{1, {"media:{ ref 1, pdu command:create1:{ } }"}}});
  }
  void Node5InConference0() {
    Conference0();
    port()->Send("13000500");
    Expect({"10000500"}, {{1, {ConferenceAdd("both")}}});
  }
  // The calls and the operator, the board playing the prompts by name (no
  // player of the program's serves a stream).
  void CallsAndOperatorPlayingByName() {
    settings_ = "VoiceHoldMode=2\n";
    CallsAndOperator();
  }
  // Those, and node 5 hearing voice 16.
  void Node5HearingVoice16() {
    CallsAndOperatorPlayingByName();
    port()->Send("160500011000");
    Expect(
        {"12000500"},
        {{1,
          {"term:{ ref outgoing:512, pdu command:create1:{ type1 player:file:{ name { \"0010.g711\" }, repeat 1 } } }",
           "media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:512, "
           "stream output1, gain 32767 } } }",
           kNoRejectIn1}}});
  }

 protected:
  // cmRestartProgram, sent with the lines before it in one write; the
  // messages up to the last node's status after it.
  Lines Restart(const std::string& before = "") {
    main_ = false;
    auto statuses = [&] {
      const Lines all = port()->All();
      return static_cast<size_t>(std::count(all.begin(), all.end(), "020800"));
    };
    const size_t had = statuses();
    port()->Send(before + "5E");
    EXPECT_TRUE(WaitUntil([&] { return statuses() > had; }, kWaitMs)) << Join(port()->All()) << run_.Log();
    main_ = true;
    return port()->Take();
  }
  // What the restart reports after whatever it refuses first.
  static Lines Refused(const Lines& refusals) {
    Lines lines = refusals;
    lines.insert(lines.end(), {"1B0503010000030001", "1300000000", "000500", "000700", "020800"});
    return lines;
  }
};

struct TInFlightCase {
  std::string name;
  void (InFlightScenario::*setup)();
  const char* fault;  // leaves the answers the commands wait for unsent
  std::vector<const char*> commands;
  Lines refusals;  // and the answers the controller gives late
};

// A command of each way each command row waits (Uq584commands.def), with
// what the restart gives it: its refusal, or the controller's late answers.
// A row that waits has a sample for each of its ways, or the case of its name
// fails: every command that waits is sent before a restart and must be
// answered or refused.
struct TWaitSample {
  TPortCommandCode code;
  TCommandWait wait;
  TInFlightCase run;
};

const TWaitSample kWaitSamples[] = {
    {cmConnect,
     cwEntry,
     {"Connect", &InFlightScenario::CallsAndOperator, "fault ignore context-create", {"02050007000000"}, {"1F020501"}}},
    {cmOperConnect,
     cwEntry,
     {"OperatorConnect",
      &InFlightScenario::CallsAndOperator,
      "fault ignore context-create",
      {"0A0800050000"},
      {"1F0A0801"}}},
    {cmOperConnect,
     cwMessage,
     {"OperatorDisconnect",
      &InFlightScenario::OperatorWith5,
      "fault ignore context-destroy",
      {"0A0800"},
      {"1F0A0801"}}},
    {cmCreateConference,
     cwMessage,
     {"ConferenceMade", &InFlightScenario::CallsAndOperator, "fault ignore context-create", {"10"}, {"1F100001"}}},
    {cmDestroyConference,
     cwMessage,
     {"ConferenceDestroyed", &InFlightScenario::Conference0, "fault ignore context-destroy", {"1100"}, {"1F110001"}}},
    {cmAddNodeToConference,
     cwEntry,
     {"ConferenceJoined", &InFlightScenario::Conference0, "fault ignore context-add", {"13000500"}, {"1F130001"}}},
    {cmAddNodeToConferenceIn,
     cwEntry,
     {"ConferenceJoinedListening",
      &InFlightScenario::Conference0,
      "fault ignore context-add",
      {"14000500"},
      {"1F140001"}}},
    {cmRemoveNodeFromConference,
     cwMessage,
     {"ConferenceLeft", &InFlightScenario::Node5InConference0, "fault ignore context-add", {"15000500"}, {"1F150001"}}},
    {cmConnectVoice,
     cwEntry,
     {"VoicePlayed",
      &InFlightScenario::CallsAndOperatorPlayingByName,
      "fault ignore context-create",
      {"160500011000"},
      {"1F160501"}}},
    {cmConnectVoice,
     cwMessage,
     {"VoiceStopped",
      &InFlightScenario::Node5HearingVoice16,
      "fault ignore context-destroy",
      {"160500"},
      {"1F160501"}}},
    // Answered as the controller gives its answers, after the restart too.
    {cmResourceBlockOperation,
     cwAnswers,
     {"ResourcesAsked", &InFlightScenario::CallsAndOperator, "delay 1000", {"7A00"}, {kSettleAnswer}}},
};

// Commands of their own order, whatever each waits for.
const TInFlightCase kOrderCases[] = {
    // A command answered by its node's status has it among the restart's.
    {"DisconnectAnsweredByTheRestartsStatus",
     &InFlightScenario::CallsAndOperator,
     "fault ignore release",
     {"030700"},
     {}},
    // Refused in the order the commands came, whatever waits for what.
    {"ConferenceThenConnect",
     &InFlightScenario::CallsAndOperator,
     "fault ignore context-create",
     {"10", "02050007000000"},
     {"1F100001", "1F020501"}},
    {"ConnectThenConference",
     &InFlightScenario::CallsAndOperator,
     "fault ignore context-create",
     {"02050007000000", "10"},
     {"1F020501", "1F100001"}},
};

const char* WaitName(TCommandWait wait) {
  switch (wait) {
    case cwAnswers:
      return "Answers";
    case cwMessage:
      return "Message";
    case cwEntry:
      return "Entry";
    case cwNothing:
      break;
  }
  return "Nothing";
}

// The samples of every way every row waits, in the rows' order (a way
// without a sample: a case of the row's name and no setup), then the others.
std::vector<TInFlightCase> InFlightCases() {
  std::vector<TInFlightCase> cases;
  for (const TPortCommandRow& row : kPortCommandRows)
    for (TCommandWait wait : {cwAnswers, cwMessage, cwEntry}) {
      if (!Waits(row.Wait, wait)) continue;
      const auto sample = std::find_if(std::begin(kWaitSamples), std::end(kWaitSamples),
                                       [&](const TWaitSample& s) { return s.code == row.Code && s.wait == wait; });
      if (sample != std::end(kWaitSamples)) cases.push_back(sample->run);
      else
        cases.push_back({std::string(row.Name) + "WaitsFor" + WaitName(wait) + "WithoutASample", nullptr, "", {}, {}});
    }
  cases.insert(cases.end(), std::begin(kOrderCases), std::end(kOrderCases));
  return cases;
}

void PrintTo(const TInFlightCase& c, std::ostream* out) { *out << c.name; }

// A sample stands for a way its row waits: one whose row no longer waits so
// would test nothing of the rows.
TEST(InFlightSamples, EachIsOfAWayItsCommandRowWaits) {
  for (const TWaitSample& sample : kWaitSamples) {
    const TPortCommandRow* row = PortCommandRow(sample.code);
    ASSERT_NE(row, nullptr) << sample.run.name;
    EXPECT_TRUE(Waits(row->Wait, sample.wait))
        << sample.run.name << ": " << row->Name << " does not wait for " << WaitName(sample.wait);
  }
}

class InFlightCaseScenario : public InFlightScenario, public ::testing::WithParamInterface<TInFlightCase> {};

TEST_P(InFlightCaseScenario, IsRefusedAtARestartInOrder) {
  const TInFlightCase& c = GetParam();
  ASSERT_NE(c.setup, nullptr) << "a command row waits, and kWaitSamples has no command of it to send before a restart";
  (this->*c.setup)();
  if (HasFatalFailure()) return;
  C(1).Do(c.fault);
  std::string before;
  for (const char* command : c.commands) before += std::string(command) + "\n";
  EXPECT_EQ(Restart(before), Refused(c.refusals)) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Commands, InFlightCaseScenario, ::testing::ValuesIn(InFlightCases()),
                         [](const ::testing::TestParamInfo<TInFlightCase>& info) { return info.param.name; });

// Resource requests on either side of a connect, all answered late: the
// requests' answers come as the controller gives them, after the restart
// too, and the connect's refusal between them, where the connect came; its
// context's answers, coming after the restart, add nothing.
TEST_F(InFlightScenario, AConnectBetweenResourceRequestsIsRefusedBetweenTheirAnswers) {
  CallsAndOperator();
  C(1).Do("delay 1000");
  EXPECT_EQ(Restart(kSettleCommand + "\n02050007000000\n" + kSettleCommand + "\n"),
            Refused({kSettleAnswer, "1F020501", kSettleAnswer}))
      << run_.Log();
  C(1).Do("delay 0");
  // What the restart asked of the controller is another scenario's.
  EXPECT_TRUE(C(1).WaitCommands(0));
  C(1).Commands();
  Expect({});
}

}  // namespace
}  // namespace scenario

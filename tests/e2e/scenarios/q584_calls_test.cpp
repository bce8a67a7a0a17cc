// Calls through the real program with the Q584 plug-in: the main program
// over two controllers, an incoming call on a line node (reported in the
// loader state too), and the seizure of a trunk node dialling out.
#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

class CallScenario : public Scenario {};

TEST_F(CallScenario, TwoControllersAreReadIntoTheMainProgramWithTheLastOnesRevision) {
  AddController();
  AddController({"--revision", "42"});
  // A line node on controller 1 and a trunk node on trunk 1 of controller 2.
  StartQ584(q584e2e::LineNode(5, 1, 1, 2) + NodeRecord(6, 0xE075, 2, {1, 0}));
  EnterMainProgram(42, 2, "1300000000", {"000500", "000600"});
}

TEST_F(CallScenario, AnIncomingCallOnALineIsReportedAnsweredAndEndedFromTheFarSide) {
  Controller& c = AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  EnterMainProgram(1, 1, "1300000000", {"000500"});

  c.Do("call line 1 2 1234 5678");
  // The calling number, the called number, the call.
  Expect({"0B050001020304", "01050005060708", "030500"});

  port()->Send("010500");  // cmSeizure answers it
  Expect({"020500"}, {{1, {"term:{ ref incoming:1, pdu command:activate:empty:NULL }"}}});

  c.Do("abort in 1");
  // Busy with the far end's cause, then idle again.
  Expect({"06050010", "000500"});
}

// A call on a line reaches the client with its numbers, and its caller is
// logged, in the loader state as in the main program.
struct ReportCase {
  const char* name;
  bool mainProgram;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

const ReportCase kReports[] = {{"InTheLoaderState", false}, {"InTheMainProgram", true}};

class CallReportScenario : public Scenario, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CallReportScenario, AnIncomingCallOnALineIsReportedAndItsCallerLogged) {
  Controller& c = AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  if (GetParam().mainProgram) EnterMainProgram(1, 1, "1300000000", {"000500"});

  c.Do("call line 1 2 1234 5678");
  Expect({"0B050001020304", "01050005060708", "030500"});
  EXPECT_TRUE(run_.WaitLog("#Q584 SYSTEM# >> msAON <Node=5,AON=1234>", 1, kWaitMs)) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(States, CallReportScenario, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<ReportCase>& row) { return std::string(row.param.name); });

TEST_F(CallScenario, ATrunkNodeIsSeizedWithItsStoredNumberDialsAndIsReleased) {
  Controller& c = AddController();
  // Trunk 1, timeslot 4 (the descriptor counts from 1).
  StartQ584(NodeRecord(6, 0xE075, 1, {1, 5}));
  EnterMainProgram(1, 1, "1300000000", {"000600"});

  port()->Send("06060001 02 03");  // cmStoreNumber on the idle node: the called number 123
  Expect({});
  port()->Send("010600");  // cmSeizure: the create, then ready for the number
  Expect({"080600"}, {{1,
                       {"term:{ ref outgoing:6, pdu command:create1:{ type1 signalling:{ group 1, calledNumber \"123\", "
                        "txMedium tspeech, extended trunk:{ trunk 1, timeslot 4 } } } }"}}});

  c.Do("progress out 6 alerting");
  Expect({"040600"});  // free: the far end rings
  c.Do("progress out 6 answer");
  Expect({"050600"});  // answered

  port()->Send("0606000102");  // cmStoreNumber on the answered node dials the digits
  Expect({}, {{1, {"term:{ ref outgoing:6, pdu command:modify:{ tone { description dtmfDigit:{ digit \"12\", amp "
                    "16384 } } } }"}}});
  port()->Send("030600");  // cmDisconnect
  Expect({"000600"}, {{1, {"term:{ ref outgoing:6, pdu command:release:16 }"}}});
}

// The called number's ISDN type of number is three bits at the controller;
// the port command's field has four. A type the controller cannot take is
// named and left out: the call goes on with the rest of the number.
TEST_F(CallScenario, AnIsdnTypeTheControllerCannotTakeIsNamedAndTheCallGoesOn) {
  AddController();
  StartQ584(NodeRecord(6, 0xE075, 1, {1, 5}));
  EnterMainProgram(1, 1, "1300000000", {"000600"});

  port()->Send("06060001 02 03 28 91");  // type 9, plan 1
  Expect({});
  EXPECT_TRUE(run_.WaitLog("#Q584 SYSTEM# cmStoreNumber <Node=6>: ISDN type of number 9 is none the controller "
                           "takes: the called number goes without its type",
                           1, kWaitMs))
      << run_.Log();
  port()->Send("010600");
  Expect({"080600"}, {{1,
                       {"term:{ ref outgoing:6, pdu command:create1:{ type1 signalling:{ group 1, calledNumber \"123\", "
                        "txMedium tspeech, extended trunk:{ trunk 1, timeslot 4 } } } }"}}});
}

TEST_F(CallScenario, ALinkDroppedInTheMiddleOfACallComesBackAndTheNodeTakesCallsAgain) {
  Controller& c = AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2) + q584e2e::LineNode(7, 1, 1, 3));
  EnterMainProgram(1, 2, "1300000000", {"000500", "000700"});
  AnsweredIncomingOn5();

  // The controller drops its link: the plug-in has no hardware (it sends
  // nothing then), the link comes back and the plug-in is in the loader.
  c.Do("drop");
  ExpectPort({"1C05000000"});
  EXPECT_TRUE(run_.WaitLog("#Q584 SYSTEM# >> msLoaderRun <Version=5.0.0.0>", 2, kWaitMs));
  main_ = false;
  // Read again, the nodes are idle and the line takes a new call.
  EnterMainProgram(1, 2, "1300000000", {"000500", "000700"});
  AnsweredIncomingOn5();
  port()->Send("030500");
  Expect({"000500"}, {{1, {"term:{ ref incoming:1, pdu command:release:16 }"}}});
}

// A node taken out of the table in the middle of its call: the controller
// still holds its termination, which leaving the main program releases, so
// that the node, back from the node table file, is seized again.
TEST_F(CallScenario, ANodeUnconfiguredInACallHasItsTerminationReleasedAndIsSeizedAgain) {
  AddController();
  StartQ584(q584e2e::LineNode(7, 1, 1, 3));
  EnterMainProgram(1, 1, "1300000000", {"000700"});
  AnsweredOutgoingOn7();
  port()->Send("5607007210");  // cmSetNodeType with a descriptor too short: node 7 goes
  Expect({"1807000000"});
  main_ = false;
  port()->Send("5F");  // cmEnterToLoader
  Expect({"1C05000000"}, {{1, {"term:{ ref outgoing:7, pdu command:release:0 }"}}});
  EnterMainProgram(1, 1, "1300000000", {"000700"});
  AnsweredOutgoingOn7();
}

}  // namespace
}  // namespace scenario

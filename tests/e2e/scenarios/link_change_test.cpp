// LinkChangeScenario through the real program with the Q584 plug-in: a
// controller's ControlSet is changed while calls and a connection are up on
// it. The change is a link loss for the plug-in: the old controller's calls
// and contexts go with its link, and none of their releases or destroys
// reaches the controller that takes its place.
#include <algorithm>

#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// What a simulator received, in value notation, version polls left out.
Lines CommandsOf(const e2e::Simulator& sim) {
  Lines commands;
  for (const std::string& hex : sim.Received()) {
    ctlsim::Bytes packet;
    const std::string text = ctlsim::ParseHex(hex, &packet) ? ctlsim::Describe(packet) : "ERR hex";
    if (text != Controller::kVersion) commands.push_back(text);
  }
  return commands;
}

class LinkChangeScenario : public Scenario {};

TEST_F(LinkChangeScenario, NewControllerGetsNothingOfTheOldOnesCallsAndConnections) {
  AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2) + q584e2e::LineNode(7, 1, 1, 3));
  EnterMainProgram(1, 2, "1300000000", {"000500", "000700"});
  AnsweredIncomingOn5();
  AnsweredOutgoingOn7();
  port()->Send("02050007000000");  // cmConnect 5 with 7: context 129
  Expect({"0905000700"},
         {{1,
           {"media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:7, "
            "stream both, gain 32767 } } }",
            "term:{ ref incoming:1, pdu command:modify:{ dtmf_reject FALSE } }",
            "term:{ ref outgoing:7, pdu command:modify:{ dtmf_reject FALSE } }"}}});
  main_ = false;

  // Controller 1 is moved to another controller.
  e2e::Simulator& next = run_.AddSimulator("", {"--answer"});
  ASSERT_TRUE(run_.WaitWatching());
  run_.WriteSettings(e2e::ProgramRun::Settings(3, {next.ControlSet()}));
  ASSERT_TRUE(run_.WaitLog("Connected to Hardware controller #1: <", 2, kWaitMs)) << run_.Log();
  // The plug-in is back in the loader state, and the control program reads
  // the new controller into the main program.
  Lines before;
  ASSERT_TRUE(WaitUntil([&] { return port()->TakeThrough("1C05000000", 1, &before); }, kWaitMs))
      << Join(port()->All()) << run_.Log();
  port()->Send("5E");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Lines commands = CommandsOf(next);
        return std::find(commands.begin(), commands.end(), "acp:command:state1_next:NULL") != commands.end();
      },
      kWaitMs))
      << Join(CommandsOf(next)) << run_.Log();
  // Its first commands are the read: no release of the old controller's
  // calls, no destroy of its context.
  const Lines commands = CommandsOf(next);
  const auto read = std::find(commands.begin(), commands.end(), "acp:command:state1_next:NULL");
  ASSERT_NE(read, commands.end());
  EXPECT_EQ(Lines(commands.begin(), read + 1),
            (Lines{"acp:command:state1_first:NULL", "acp:command:state1_next:NULL"}))
      << Join(commands);

  // The old link's loss was logged before the new link came up.
  const std::string log = run_.Log();
  const size_t down = log.find("Disconnected from Hardware: <'");
  const size_t secondUp =
      log.find("Connected to Hardware controller #1: <", log.find("Connected to Hardware controller #1: <") + 1);
  ASSERT_NE(down, std::string::npos) << log;
  EXPECT_LT(down, secondUp) << log;
  EXPECT_EQ(e2e::CountOf(log, "Disconnected from Hardware: <'"), 1u) << log;
}

}  // namespace
}  // namespace scenario

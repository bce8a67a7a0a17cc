// The BX transit router through the real program: a call on a routed trunk
// group of controller 1 crosses to controller 2 through an RTP leg on each
// side, its digits are relayed both ways, and it is torn down from either
// side; the next call gets the same ids and port.
#include <algorithm>

#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

class TransitScenario : public Scenario {
 protected:
  void StartRouter() {
    // Each member reports its context once: the commands below are the
    // router's answers to those reports.
    AddController({"--report-style", "one"});
    AddController({"--report-style", "one"});
    std::string settings = e2e::ProgramRun::Settings(3, {C(1).ControlSet(), C(2).ControlSet()});
    settings.replace(settings.find("Service=Q584_SoftSwitch"), 23, "Service=BX_router");
    settings.replace(settings.find("SetupFile=Q584Params.conf"), 25, "SetupFile=BXParams.conf");
    run_.WriteSettings(settings);
    e2e::WriteFile(run_.Bin() / "BXParams.conf",
                   "[routes]\nroutecount=1\nroute.1=1.5->2.7\n"
                   "[transits]\ncontrollers=2\ncontroller.1=127.0.0.11\ncontroller.2=127.0.0.12\n");
    run_.Start();
    ASSERT_TRUE(run_.WaitLog("Plugin <BX_router> loaded...", 1, kWaitMs)) << run_.Log();
    for (const char* link : {"Connected to Hardware controller #1: <", "Connected to Hardware controller #2: <"})
      ASSERT_TRUE(run_.WaitLog(link, 1, kWaitMs)) << run_.Log();
  }

  // Waits for the commands a step causes on each controller and compares
  // them; from the position given on, in any order (what the two
  // controllers' reports cause meets on one link in no fixed order).
  void ExpectCommands(size_t number, const Lines& expected, size_t orderedUpTo) {
    Controller& c = C(number);
    EXPECT_TRUE(c.WaitCommands(expected.size())) << "controller " << number << "\n" << run_.Log();
    Lines got = c.Commands();
    Lines want = expected;
    if (got.size() > orderedUpTo) std::sort(got.begin() + static_cast<long>(orderedUpTo), got.end());
    std::sort(want.begin() + static_cast<long>(std::min(orderedUpTo, want.size())), want.end());
    EXPECT_EQ(got, want) << "controller " << number;
  }

  // A call from 1234 to 5678 on group 5 (trunk 3, timeslot 7) of controller
  // 1, incoming reference 1: what the router makes of it on both sides.
  void Call() {
    C(1).Do("call trunk 5 3 7 1234 5678");
    const std::string activate = "term:{ ref incoming:1, pdu command:activate:empty:NULL }";
    const std::string dtmf = "term:{ ref incoming:1, pdu command:modify:{ dtmf TRUE, dtmf_reject TRUE } }";
    const std::string noReject = "term:{ ref incoming:1, pdu command:modify:{ dtmf_reject FALSE } }";
    // Controller 1: the RTP leg and the context with the call; each report
    // of the outgoing side activates the call (with DTMF detection), each
    // member joining the context gets the call its dtmf_reject.
    ExpectCommands(1,
                   {"term:{ ref outgoing:1, pdu command:create1:{ type1 rtp:{ payload ptG711_Alaw, dhost { iaddr "
                    "\"127.0.0.12\", port 5000 }, shost { iaddr \"127.0.0.11\", port 5000 }, vad FALSE } } }",
                    "media:{ ref 1, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref "
                    "outgoing:1, stream both, gain 32767 } } }",
                    activate, dtmf, activate, dtmf, noReject, noReject},
                   2);
    ExpectCommands(2,
                   {"term:{ ref outgoing:1, pdu command:create1:{ type1 signalling:{ group 7, callerNumber \"1234\", "
                    "calledNumber \"5678\", txMedium tspeech }, dtmf TRUE } }",
                    "term:{ ref outgoing:2, pdu command:create1:{ type1 rtp:{ payload ptG711_Alaw, dhost { iaddr "
                    "\"127.0.0.11\", port 5000 }, shost { iaddr \"127.0.0.12\", port 5000 }, vad FALSE } } }",
                    "media:{ ref 1, pdu command:create1:{ { ref outgoing:1, stream both, gain 32767 }, { ref "
                    "outgoing:2, stream both, gain 32767 } } }"},
                   3);
  }

  // The teardown, whichever side ended the call.
  void TornDown() {
    ExpectCommands(1,
                   {"term:{ ref incoming:1, pdu command:release:16 }", "term:{ ref outgoing:1, pdu command:release:16 }",
                    "media:{ ref 1, pdu command:destroy:NULL }"},
                   3);
    ExpectCommands(2,
                   {"term:{ ref outgoing:1, pdu command:release:16 }", "term:{ ref outgoing:2, pdu command:release:16 }",
                    "media:{ ref 1, pdu command:destroy:NULL }"},
                   3);
  }
};

TEST_F(TransitScenario, ACallCrossesRelaysDigitsBothWaysAndIsTornDownFromEitherSide) {
  StartRouter();
  Call();
  // "MUVA", NUL and the digit's code: 5 is 21, # is 28.
  C(1).Do("digits in 1 5");
  ExpectCommands(2, {"term:{ ref outgoing:1, pdu command:user2user:'4d5556410015'H }"}, 1);
  C(2).Do("digits out 1 #");
  ExpectCommands(1, {"term:{ ref incoming:1, pdu command:user2user:'4d555641001c'H }"}, 1);
  C(1).Do("abort in 1");  // the caller hangs up
  TornDown();

  // The next call takes the freed ids and port; the called side hangs up.
  Call();
  C(2).Do("abort out 1");
  TornDown();
}

}  // namespace
}  // namespace scenario

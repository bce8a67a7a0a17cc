// The BX transit router through the real program: a call on a routed trunk
// group of controller 1 crosses to controller 2 through an RTP leg on each
// side, its digits are relayed both ways, and it is torn down from either
// side; the next call gets the same ids and port. The same with the RTP
// ports of the settings and with controller 1 linked only after controller 2.
#include <algorithm>

#include "tests/common/LoopbackPort.h"
#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

struct TransitCase {
  const char* name;
  const char* transits;  // more lines of the section [transits]
  int rtpPort;           // the port of both RTP legs
  bool firstLinkedLast;  // controller 1 listens only once controller 2 is linked
};

void PrintTo(const TransitCase& c, std::ostream* os) { *os << c.name; }

const TransitCase kTransits[] = {
    {"DefaultPorts", "", 5000, false},
    {"ConfiguredPortsFirstControllerLinkedLast", "MinTransitePort=7000\nMaxTransitePort=7100\n", 7000, true},
};

class TransitScenario : public Scenario, public ::testing::WithParamInterface<TransitCase> {
 protected:
  void StartRouter() {
    // Each member reports its context once: the commands below are the
    // router's answers to those reports.
    const std::vector<std::string> style = {"--report-style", "one"};
    // A controller 1 linked last listens on a port held until then, where
    // the router's connections are refused.
    TPortHold held;
    if (GetParam().firstLinkedLast) {
      ASSERT_TRUE(held.Take(0));
    } else {
      AddController(style);
    }
    AddController(style);
    const std::string first =
        GetParam().firstLinkedLast ? "0.0.0.0:0,127.0.0.1:" + std::to_string(held.Port()) : C(1).ControlSet();
    std::string settings = e2e::ProgramRun::Settings(3, {first, controllers_.back()->ControlSet()});
    settings.replace(settings.find("Service=Q584_SoftSwitch"), 23, "Service=BX_router");
    settings.replace(settings.find("SetupFile=Q584Params.conf"), 25, "SetupFile=BXParams.conf");
    run_.WriteSettings(settings);
    e2e::WriteFile(run_.Bin() / "BXParams.conf",
                   "[routes]\nroutecount=1\nroute.1=1.5->2.7\n"
                   "[transits]\ncontrollers=2\ncontroller.1=127.0.0.11\ncontroller.2=127.0.0.12\n" +
                       std::string(GetParam().transits));
    run_.Start();
    ASSERT_TRUE(run_.WaitLog("Plugin <BX_router> loaded...", 1, kWaitMs)) << run_.Log();
    if (GetParam().firstLinkedLast) {
      ASSERT_TRUE(run_.WaitLog("Connected to Hardware controller #2: <", 1, kWaitMs)) << run_.Log();
      std::vector<std::string> options = style;
      options.insert(options.end(), {"--port", std::to_string(held.Port())});
      AddController(options);
      held.Release();
      std::swap(controllers_.front(), controllers_.back());  // C(1) is controller 1
    }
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
    const std::string port = std::to_string(GetParam().rtpPort);
    C(1).Do("call trunk 5 3 7 1234 5678");
    const std::string activate = "term:{ ref incoming:1, pdu command:activate:empty:NULL }";
    const std::string dtmf = "term:{ ref incoming:1, pdu command:modify:{ dtmf TRUE, dtmf_reject TRUE } }";
    const std::string noReject = "term:{ ref incoming:1, pdu command:modify:{ dtmf_reject FALSE } }";
    // Controller 1: the RTP leg and the context with the call; each report
    // of the outgoing side activates the call (with DTMF detection), each
    // member joining the context gets the call its dtmf_reject.
    ExpectCommands(1,
                   {"term:{ ref outgoing:1, pdu command:create1:{ type1 rtp:{ payload ptG711_Alaw, dhost { iaddr "
                    "\"127.0.0.12\", port " + port + " }, shost { iaddr \"127.0.0.11\", port " + port +
                        " }, vad FALSE } } }",
                    "media:{ ref 1, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref "
                    "outgoing:1, stream both, gain 32767 } } }",
                    activate, dtmf, activate, dtmf, noReject, noReject},
                   2);
    ExpectCommands(2,
                   {"term:{ ref outgoing:1, pdu command:create1:{ type1 signalling:{ group 7, callerNumber \"1234\", "
                    "calledNumber \"5678\", txMedium tspeech }, dtmf TRUE } }",
                    "term:{ ref outgoing:2, pdu command:create1:{ type1 rtp:{ payload ptG711_Alaw, dhost { iaddr "
                    "\"127.0.0.11\", port " + port + " }, shost { iaddr \"127.0.0.12\", port " + port +
                        " }, vad FALSE } } }",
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

TEST_P(TransitScenario, ACallCrossesRelaysDigitsBothWaysAndIsTornDownFromEitherSide) {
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

INSTANTIATE_TEST_SUITE_P(Settings, TransitScenario, ::testing::ValuesIn(kTransits),
                         [](const ::testing::TestParamInfo<TransitCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace scenario

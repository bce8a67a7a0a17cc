// Refusals through the real program with the Q584 plug-in: a controller that
// refuses a player and then the voice context naming it, a context create
// that fails, and a command the controller leaves unanswered.
#include "tests/e2e/Scenario.h"

namespace scenario {
namespace {

const char* const kNoRejectIn1 = "term:{ ref incoming:1, pdu command:modify:{ dtmf_reject FALSE } }";
const char* const kCreatePlayer =
    "term:{ ref outgoing:512, pdu command:create1:{ type1 player:host:{ iaddr \"127.0.0.1\", port 33279 } } }";
const char* const kVoiceContext =
    "media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:512, stream "
    "output1, gain 32767 } } }";

class RefusalScenario : public Scenario {
 protected:
  // With a prompt beside the program, voice 16.
  void LineNodes(bool prompt = false) {
    AddController();
    if (prompt) {
      fs::create_directories(run_.Bin() / "Voices");
      e2e::WriteFile(run_.Bin() / "Voices" / "0010.g711", "prompt");
    }
    StartQ584(q584e2e::LineNode(5, 1, 1, 2) + q584e2e::LineNode(7, 1, 1, 3));
    EnterMainProgram(1, 2, prompt ? "1310000100" : "1300000000", {"000500", "000700"});
  }
};

// Its player serves a stream: one at a time with the other players.
class PlayerRefusalScenario : public RefusalScenario {};

TEST_F(PlayerRefusalScenario, ARefusedPlayerAndItsFailedVoiceContextLeaveTheNodeUsable) {
  LineNodes(true);
  AnsweredIncomingOn5();
  // The controller refuses the player; it then fails the context naming the
  // player it does not hold.
  C(1).Do("fault refuse create:player 0");
  port()->Send("16050001" "1000");
  Expect({"12800500", "1F160507"}, {{1, {kCreatePlayer, kVoiceContext}}});

  // Nothing of it is left: the next play gets the same reference and context.
  C(1).Do("fault clear");
  port()->Send("16050001" "1000");
  Expect({"12000500"}, {{1, {kCreatePlayer, kVoiceContext, kNoRejectIn1}}});
}

TEST_F(RefusalScenario, AFailedContextCreateAnswersReasonSevenAndTheNextConnectGoesThrough) {
  LineNodes();
  AnsweredIncomingOn5();
  AnsweredOutgoingOn7();
  const char* const create129 =
      "media:{ ref 129, pdu command:create1:{ { ref incoming:1, stream both, gain 32767 }, { ref outgoing:7, stream "
      "both, gain 32767 } } }";
  C(1).Do("fault refuse context-create 4");
  port()->Send("02050007000000");
  Expect({"1F020507"}, {{1, {create129}}});

  C(1).Do("fault clear");
  port()->Send("02050007000000");
  Expect({"0905000700"},
         {{1, {create129, kNoRejectIn1, "term:{ ref outgoing:7, pdu command:modify:{ dtmf_reject FALSE } }"}}});
}

TEST_F(RefusalScenario, ACreateLeftUnansweredLeavesTheNodeIdleAndASecondSeizureGoesThrough) {
  LineNodes();
  const char* const create7 =
      "term:{ ref outgoing:7, pdu command:create1:{ type1 signalling:{ group 0, txMedium tunknown, extended ak:{ slot "
      "1, channel1 3 } } } }";
  C(1).Do("fault ignore create");
  port()->Send("010700");
  Expect({}, {{1, {create7}}});
  port()->Send("190700");  // cmGetNodeStatus: still idle
  Expect({"000700"});

  C(1).Do("fault clear");
  port()->Send("010700");
  Expect({"080700"}, {{1, {create7}}});
}

}  // namespace
}  // namespace scenario

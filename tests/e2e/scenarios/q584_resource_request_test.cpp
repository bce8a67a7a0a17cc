// cmResourceBlockOperation outside the main program, through the real
// program with the Q584 plug-in: sent in one write right behind a restart
// (the controllers being read) or an entry into the loader, it is answered
// by the controller's report as in the main program, and the commands after
// it that the state refuses are refused after that report, in their order.
#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// The controller's boards are known once it has been read (the main
// program): a status request asks each of them.
class ResourceRequestScenario : public Scenario {
 protected:
  void MainProgramWithNode5() {
    AddController();
    StartQ584(q584e2e::LineNode(5, 1, 1, 2));
    EnterMainProgram(1, 1, "1300000000", {"000500"});
    main_ = false;
  }
  // Waits until the last of the messages has come; then all of them.
  Lines TakeThrough(const std::string& last) {
    Lines before;
    EXPECT_TRUE(WaitUntil([&] { return port()->TakeThrough(last, 1, &before); }, kWaitMs))
        << Join(port()->All()) << run_.Log();
    before.push_back(last);
    return before;
  }
};

struct TRequestCase {
  const char* name;
  const char* write;  // the lines sent in one write
  Lines messages;     // every message they cause, in order
};

// 7A00 asks controller 1 for its board BX1 (kSettleAnswer answers it);
// 010500 is a seizure of node 5, refused outside the main program.
const TRequestCase kRequestCases[] = {
    {"DuringTheReadOfARestart",
     "5E\n7A00\n010500",
     {kSettleAnswer, "1F010501", "1B0503010000010001", "1300000000", "000500"}},
    {"InTheLoader", "5F\n7A00\n010500", {"1C05000000", kSettleAnswer, "1F010501"}},
    // A block request is answered by the controller's report on that board.
    {"BlockInTheLoader", "5F\n7A000142583100\n010500", {"1C05000000", "7A00010000000042583100", "1F010501"}},
};

void PrintTo(const TRequestCase& c, std::ostream* out) { *out << c.name; }

class ResourceRequestCase : public ResourceRequestScenario, public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(ResourceRequestCase, IsAnsweredAndTheRefusalsAfterItComeAfterItsAnswer) {
  const TRequestCase& c = GetParam();
  MainProgramWithNode5();
  if (HasFatalFailure()) return;
  port()->Send(c.write);
  EXPECT_EQ(TakeThrough(c.messages.back()), c.messages) << run_.Log();
  // Nothing else comes: msReady is the next message.
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Requests, ResourceRequestCase, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<TRequestCase>& info) { return info.param.name; });

// Before the first read no board is known: a status request is refused
// (reason 6), a block request goes to the controller and is answered.
TEST_F(ResourceRequestScenario, BeforeTheFirstReadAStatusRequestIsRefused) {
  AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  port()->Send("7A05\n7A000142583100\n010500");
  const Lines messages = {"1F7A0506", "7A00010000000042583100", "1F010501"};
  EXPECT_EQ(TakeThrough(messages.back()), messages) << run_.Log();
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

}  // namespace
}  // namespace scenario

// cmResourceBlockOperation through the real program with the Q584 plug-in.
// Outside the main program too (sent in one write right behind a restart,
// the controllers being read, or an entry into the loader) it is answered
// by the controller's report, and the commands after it that the state
// refuses are refused after that report, in their order. A request that
// cannot be asked, or that the controller leaves unanswered, is refused and
// holds nothing behind it for longer than the bound.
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

// The bound on an owed report, shortened for these scenarios: a request is
// refused once its controller has given no report for this long.
constexpr int kReportBoundMs = 2000;

class ReportBoundScenario : public ResourceRequestScenario {
 protected:
  // The main program, the loader behind it when asked; the bound short
  // unless asked to stay.
  void Start(bool loader, bool shortBound = true) {
    if (shortBound) run_.launcher = {"/usr/bin/env", "MUVA_TEST_REPORT_BOUND_MS=" + std::to_string(kReportBoundMs)};
    MainProgramWithNode5();
    if (HasFatalFailure() || !loader) return;
    port()->Send("5F");
    EXPECT_EQ(TakeThrough("1C05000000"), Lines{"1C05000000"}) << run_.Log();
  }
};

struct TUnansweredCase {
  const char* name;
  bool loader;
  const char* fault;  // what the controller leaves unanswered ("" nothing)
  const char* write;  // the lines sent in one write
  Lines messages;     // every message they cause, in order
};

// 7AFF01 (a block request of type 255), 7A03 and 7A04 (status requests of
// types 3 and 4) and 7A0500 ask for a type the protocol does not have:
// nothing goes to the controller, and each is refused with reason 6. A
// request the controller leaves unanswered is refused with reason 7 once
// the bound has passed. Neither holds the commands behind it: 7B, 7C0500,
// 7D and 7E are refused in their turn (reason 1), and cmGetNodeStatus of an
// unknown node (19EE00) is answered by its status in the main program and
// refused in the loader.
const TUnansweredCase kUnansweredCases[] = {
    {"NotSentInTheMainProgram",
     false,
     "",
     "7AFF01\n7B\n19EE00\n7C0500\n7D\n7A03\n7E\n7A04",
     {"1F7AFF06", "1F7B0001", "0FEE00C5", "1F7C0501", "1F7D0001", "1F7A0306", "1F7E0001", "1F7A0406"}},
    {"NotSentInTheLoader",
     true,
     "",
     "7AFF01\n7B\n7C0500\n7D\n7A03\n7E\n7A0500\n19EE00\n0A0500\n1C",
     {"1F7AFF06", "1F7B0001", "1F7C0501", "1F7D0001", "1F7A0306", "1F7E0001", "1F7A0506", "1F19EE01", "1F0A0501",
      "1F1C0001"}},
    {"LeftUnansweredInTheMainProgram",
     false,
     "fault ignore resource-status",
     "7A00\n7B\n19EE00\n7C0500\n7D\n7E",
     {"0FEE00C5", "1F7A0007", "1F7B0001", "1F7C0501", "1F7D0001", "1F7E0001"}},
    {"LeftUnansweredInTheLoader",
     true,
     "fault ignore resource-block",
     "7A000142583100\n7B\n7C0500\n19EE00\n7D\n7E",
     {"1F7A0007", "1F7B0001", "1F7C0501", "1F19EE01", "1F7D0001", "1F7E0001"}},
};

void PrintTo(const TUnansweredCase& c, std::ostream* out) { *out << c.name; }

class UnansweredRequestCase : public ReportBoundScenario, public ::testing::WithParamInterface<TUnansweredCase> {};

TEST_P(UnansweredRequestCase, IsRefusedAndHoldsNothingBehindIt) {
  const TUnansweredCase& c = GetParam();
  Start(c.loader);
  if (HasFatalFailure()) return;
  if (*c.fault != '\0') C(1).Do(c.fault);
  port()->Send(c.write);
  EXPECT_EQ(TakeThrough(c.messages.back()), c.messages) << run_.Log();
  // The request left unanswered is named, with the bound.
  if (*c.fault != '\0') {
    EXPECT_EQ(e2e::CountOf(run_.Log(),
                           "#Q584 SYSTEM# No report from controller 1 on resource type 0, board 'BX1' "
                           "for 2.0 s: cmResourceBlockOperation refused"),
              1u)
        << run_.Log();
  }
  // No lag is left: the next request is answered by its own report.
  C(1).Do("fault clear");
  port()->Send("7A01");
  EXPECT_EQ(TakeThrough("7A01000000000042583100"), Lines{"7A01000000000042583100"}) << run_.Log();
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Requests, UnansweredRequestCase, ::testing::ValuesIn(kUnansweredCases),
                         [](const ::testing::TestParamInfo<TUnansweredCase>& info) { return info.param.name; });

// A request made while a restart reads the controllers, after the last
// controller was asked for its version: the version answer ends the read
// before the report comes. The refusal of the command after the request
// comes after that report, not ahead of it with the restart's messages.
TEST_F(ReportBoundScenario, AtTheEndOfARestartsReadRefusalsWaitForTheReportsBeforeThem) {
  // The report comes 5 s late: within the bound as the program has it.
  Start(false, false);
  if (HasFatalFailure()) return;
  // The read's version answer is the test's to give.
  C(1).Do("fault ignore version");
  port()->Send("5E");
  ASSERT_TRUE(run_.WaitLog("End ACP read [Controller 1].", 2)) << run_.Log();
  // From now on the controller's packets go out 5 s late, in the order it
  // makes them: the version answer first, then the report of the request.
  C(1).Do("delay 5000");
  C(1).Do("version_response");
  port()->Send("7A00\n7B\n1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
  const Lines messages = {"1B0503010000010001", "1300000000", "000500", kSettleAnswer, "1F7B0001"};
  EXPECT_EQ(TakeThrough(messages.back()), messages) << run_.Log();
  C(1).Do("delay 0");
  C(1).Do("fault clear");
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

}  // namespace
}  // namespace scenario

// The record of the commands still waiting for a controller's answer, as a
// plain unit: which of them a restart refuses, once each, and when.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/q584/Uq584codes.h"
#include "plugins/q584/Uq584owed.h"

namespace {

using TCommand = TOwedAnswers::tCommand;
using TResource = TOwedAnswers::tResource;
using TGivenUp = TOwedAnswers::tGivenUp;
using TAnswer = TOwedAnswers::tAnswer;
using Commands = std::vector<TCommand>;
using Strings = std::vector<std::string>;

}  // namespace

void PrintTo(const TOwedAnswers::tGivenUp& g, std::ostream* out) {
  *out << "controller " << g.Resource.Controller << " type " << int{g.Resource.Type} << " '" << g.Resource.Name
       << "' of command " << g.Command.Order << " reason " << int{g.Command.Reason}
       << (g.PassedOver ? " passed over" : " at the bound");
}

namespace {

class OwedAnswers : public ::testing::Test {
 protected:
  // A command queues its entry, as the plug-in does: into the list, then
  // into the record.
  void Queue(const TCommand& command, int32_t node, const tWaitEntry& entry) {
    WaitListAdd((*nodes)[node].WaitList, entry);
    owed.AddWaitEntry(command, node, entry, *nodes);
  }
  Commands Refused() {
    owed.HoldRefusals(*nodes);
    Commands refused;
    for (const TOwedAnswers::tAnswer& a : owed.Due()) refused.push_back(a.Command);
    return refused;
  }

  std::unique_ptr<TNodeTable> nodes = std::make_unique<TNodeTable>();
  TOwedAnswers owed;
  const tWaitEntry in129{129, ckNodes};
  const TCommand connect1{1, cmConnect, 5}, connect2{2, cmConnect, 5}, connect3{3, cmConnect, 6};
};

TEST_F(OwedAnswers, OnlyTheCommandsWhoseEntriesTheListsStillHoldAreRefused) {
  // Context 129 twice for node 5 (its id given out again): the first met.
  Queue(connect1, 5, in129);
  Queue(connect1, 7, in129);
  WaitListDeleteFirst((*nodes)[5].WaitList);
  WaitListDeleteFirst((*nodes)[7].WaitList);
  Queue(connect2, 5, in129);
  Queue(connect2, 7, in129);
  // Node 6's context dropped whole, as a failed context is.
  Queue(connect3, 6, {130, ckNodes});
  WaitListRemoveContext((*nodes)[6].WaitList, 130);
  // Nodes 8 and 9: answered once one of them reports the connection whole.
  Queue({4, cmConnect, 8}, 8, {131, ckNodes});
  Queue({4, cmConnect, 8}, 9, {131, ckNodes});
  WaitListDeleteFirst((*nodes)[9].WaitList);
  // Operator 10 with node 11: answered by the operator's report alone.
  const TCommand oper{5, cmOperConnect, 10};
  Queue(oper, 11, {132, ckOperatorPeer});
  Queue(oper, 10, {132, ckOperator});
  WaitListDeleteFirst((*nodes)[11].WaitList);
  EXPECT_EQ(Refused(), (Commands{connect2, oper}));  // once each
  EXPECT_TRUE(owed.Due().empty());
}

TEST_F(OwedAnswers, ARecordOfManyMetEntriesKeepsThoseStillWaiting) {
  Queue(connect1, 5, in129);
  for (uint64_t order = 2; order < 500; ++order) {
    Queue({order, cmConnect, 6}, 6, {130, ckNodes});
    WaitListDeleteFirst((*nodes)[6].WaitList);
  }
  Queue(connect3, 6, {131, ckNodes});
  EXPECT_EQ(Refused(), (Commands{connect1, connect3}));
}

TEST_F(OwedAnswers, AMessageWaitEndsWithTheFirstMessageNamingItsKey) {
  const TCommand create{1, cmCreateConference, 0}, destroy{2, cmDestroyConference, 3},
      disconnect{3, cmOperConnect, 8};
  owed.AddMessage(create, msConferenceInfo, 2);
  owed.AddMessage(destroy, msConferenceInfo, 3);
  owed.AddMessage(disconnect, msOperConnected, 8);
  const uint8_t gone3[] = {msConferenceInfo, 3 + 128};
  const uint8_t other[] = {msOperConnected, 9, 0};
  owed.Sent(gone3, 2);
  owed.Sent(other, 3);
  EXPECT_EQ(Refused(), (Commands{create, disconnect}));
}

// The reports of resource requests, and the answers held behind them.
class OwedReports : public OwedAnswers {
 protected:
  // A report as the plug-in holds it, marked by a tag of its own.
  static TPortMessage Report(uint8_t tag) {
    TPortMessage m(msResourceBlockOperation);
    m.AddByte(tag);
    return m;
  }
  bool Take(const TResource& resource, uint8_t tag, uint32_t now = 0) {
    return owed.TakeReport(resource, now, Report(tag), "", givenUp);
  }
  // The answers due now: "report <order> <tag>" or "refusal <order> <reason>".
  Strings Due() {
    Strings due;
    for (const TAnswer& a : owed.Due())
      due.push_back(a.Report ? "report " + std::to_string(a.Command.Order) + " " + std::to_string(a.Report->At(1))
                             : "refusal " + std::to_string(a.Command.Order) + " " + std::to_string(a.Command.Reason));
    return due;
  }

  static constexpr uint32_t kBound = 10000;
  // Status requests of boards B1 and B2 of controller 1, B1 of controller 2;
  // refused with reason 7 when given up.
  const TResource b1{1, 0, "B1"}, b2{1, 0, "B2"}, other{2, 0, "B1"};
  const TCommand status1{1, cmResourceBlockOperation, 0, 7}, status3{3, cmResourceBlockOperation, 0, 7};
  std::vector<TGivenUp> givenUp;
};

TEST_F(OwedReports, AnswersComeInTheOrderOfTheirCommandsWhateverOrderTheReportsCome) {
  owed.AddReport(status1, b1, 0);  // a status request of two boards
  owed.AddReport(status1, b2, 0);
  Queue(connect2, 5, in129);
  owed.AddReport(status3, other, 0);
  EXPECT_TRUE(Refused().empty());
  // The other controller answers first: its report waits for the command before it.
  EXPECT_TRUE(Take(other, 30));
  EXPECT_TRUE(Due().empty());
  EXPECT_TRUE(Take(b1, 10));
  EXPECT_EQ(Due(), Strings{"report 1 10"});
  EXPECT_TRUE(Take(b2, 11));
  EXPECT_EQ(Due(), (Strings{"report 1 11", "refusal 2 1", "report 3 30"}));
  // Asked by nobody now.
  EXPECT_FALSE(Take(b1, 12));
  EXPECT_FALSE(Take(other, 31));
  EXPECT_TRUE(givenUp.empty());
}

// A controller answers in the order it was asked: a report of a resource
// asked about later shows that it passed over the requests before it. Of
// two requests for the same resource, the older takes the report.
TEST_F(OwedReports, RequestsPassedOverAreGivenUpAndTheirCommandsRefusedAfterTheirReports) {
  owed.AddReport(status1, b1, 0);
  owed.AddReport(status1, b2, 0);
  owed.AddReport(status3, b1, 0);
  owed.AddReport(status3, b2, 0);
  EXPECT_TRUE(Take(b2, 11));  // B1 of command 1 passed over
  EXPECT_EQ(givenUp, (std::vector<TGivenUp>{{b1, status1, true}}));
  EXPECT_EQ(Due(), (Strings{"report 1 11", "refusal 1 7"}));
  givenUp.clear();
  EXPECT_TRUE(Take(b1, 30));
  EXPECT_TRUE(Take(b2, 31));
  EXPECT_TRUE(givenUp.empty());
  EXPECT_EQ(Due(), (Strings{"report 3 30", "report 3 31"}));
}

// A request the controller leaves unanswered is given up once it has given
// no report for the bound: since the request, and since its last report.
// The refusals held behind it go then, in their order; nothing waits longer.
TEST_F(OwedReports, AReportThatNeverComesIsGivenUpAtTheBoundAndTheAnswersBehindItGo) {
  owed.AddReport(status1, b1, 1000);
  owed.AddReport(status3, b2, 1000);
  Queue(connect2, 5, in129);
  EXPECT_TRUE(Refused().empty());
  const TCommand unknown{4, 123, 0, 1};
  owed.HoldRefusal(unknown);
  EXPECT_TRUE(owed.GiveUp(1000 + kBound - 1, kBound).empty());
  EXPECT_TRUE(Due().empty());
  // B1 answered just before the bound: B2 has its own bound from that report.
  EXPECT_TRUE(Take(b1, 10, 1000 + kBound - 1));
  EXPECT_TRUE(owed.GiveUp(1000 + kBound, kBound).empty());
  EXPECT_EQ(Due(), (Strings{"report 1 10", "refusal 2 1"}));
  EXPECT_TRUE(owed.GiveUp(1000 + 2 * kBound - 2, kBound).empty());
  EXPECT_EQ(owed.GiveUp(1000 + 2 * kBound - 1, kBound), (std::vector<TGivenUp>{{b2, status3, false}}));
  EXPECT_EQ(Due(), (Strings{"refusal 3 7", "refusal 4 1"}));
  // Late, it answers nobody.
  EXPECT_FALSE(Take(b2, 31, 1000 + 3 * kBound));
  EXPECT_TRUE(owed.GiveUp(UINT32_MAX, kBound).empty());
}

// A command of many requests, some of which could not be asked, is refused
// once, after the reports of the others; one whose every request was given
// up, once. The tick count wraps.
TEST_F(OwedReports, ACommandIsRefusedOnceAfterTheReportsThatCame) {
  owed.AddReport(status1, b1, UINT32_MAX - 5);
  owed.AddReport(status1, other, UINT32_MAX - 5);
  const TCommand unasked{1, cmResourceBlockOperation, 0, 6};  // its B2 could not be asked
  owed.HoldRefusal(unasked);
  owed.HoldRefusal(unasked);
  EXPECT_TRUE(Take(other, 30, 2));
  EXPECT_EQ(Due(), Strings{"report 1 30"});  // the oldest command's own
  EXPECT_TRUE(owed.GiveUp(kBound - 7, kBound).empty());
  EXPECT_EQ(owed.GiveUp(kBound - 6, kBound), (std::vector<TGivenUp>{{b1, unasked, false}}));
  EXPECT_EQ(Due(), Strings{"refusal 1 6"});

  owed.AddReport(status3, b1, 0);
  owed.AddReport(status3, b2, 0);
  EXPECT_EQ(owed.GiveUp(kBound, kBound).size(), 2u);
  EXPECT_EQ(Due(), Strings{"refusal 3 7"});
}

// While the bound runs, answers held behind a report are bounded too: past
// 4096, every one goes, oldest first, rather than the memory without end;
// and a link's loss forgets what it owed.
TEST_F(OwedReports, PastTheMostHeldTheAnswersGoOutOfTurnAndALinkLossForgetsThem) {
  owed.AddReport(status1, b1, 0);
  for (uint64_t order = 2; order < 2 + 4096; ++order) {
    owed.HoldRefusal({order, cmSeizure, 5});
    ASSERT_TRUE(owed.Due().empty()) << order;
  }
  owed.HoldRefusal({2 + 4096, cmSeizure, 5});
  EXPECT_EQ(owed.Due().size(), 4097u);
  EXPECT_TRUE(Take(b1, 10));  // still owed, and reported when it comes
  EXPECT_EQ(Due(), Strings{"report 1 10"});

  owed.AddReport(status3, b1, 0);
  Queue(connect3, 6, {130, ckNodes});
  owed.Clear();
  EXPECT_TRUE(Refused().empty());
  EXPECT_FALSE(Take(b1, 11));
  EXPECT_TRUE(owed.GiveUp(kBound, kBound).empty());
}

}  // namespace

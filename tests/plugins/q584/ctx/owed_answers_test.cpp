// The record of the commands still waiting for a controller's answer, as a
// plain unit: which of them a restart refuses, once each, and when.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plugins/q584/Uq584codes.h"
#include "plugins/q584/Uq584owed.h"

namespace {

using TCommand = TOwedAnswers::tCommand;
using Commands = std::vector<TCommand>;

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
    return owed.Due();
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
  EXPECT_TRUE(owed.Due(true).empty());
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

TEST_F(OwedAnswers, ARefusalWaitsForTheControllerAnswersOwedToTheCommandsBeforeIt) {
  const TCommand status{1, cmResourceBlockOperation, 0}, later{3, cmResourceBlockOperation, 0};
  owed.AddControllerAnswers(status, 1, 2);  // a status request of two boards
  Queue(connect2, 5, in129);
  owed.AddControllerAnswers(later, 2, 1);
  EXPECT_TRUE(Refused().empty());
  EXPECT_TRUE(owed.TakeControllerAnswer(1));
  EXPECT_TRUE(owed.Due().empty());
  EXPECT_TRUE(owed.TakeControllerAnswer(1));
  EXPECT_EQ(owed.Due(), Commands{connect2});  // the answer after it still to come
  EXPECT_FALSE(owed.TakeControllerAnswer(1));
  EXPECT_TRUE(owed.TakeControllerAnswer(2));
  EXPECT_FALSE(owed.TakeControllerAnswer(2));
}

TEST_F(OwedAnswers, AllHeldRefusalsGoWhenTheControllerNeverAnswersAndALinkLossForgetsThem) {
  owed.AddControllerAnswers({1, cmResourceBlockOperation, 0}, 1, 1);
  Queue(connect2, 5, in129);
  EXPECT_TRUE(Refused().empty());
  EXPECT_EQ(owed.Due(true), Commands{connect2});

  Queue(connect3, 6, {130, ckNodes});
  owed.Clear();
  EXPECT_TRUE(Refused().empty());
  EXPECT_FALSE(owed.TakeControllerAnswer(1));
}

// Refusals held behind an answer that never comes (outside the main
// program, where most commands are refused) are bounded: past 4096 held,
// every one goes, oldest first.
TEST_F(OwedAnswers, RefusalsHeldBehindAnAnswerThatNeverComesGoOnceTooMany) {
  owed.AddControllerAnswers({1, cmResourceBlockOperation, 0}, 1, 1);
  Commands held;
  for (uint64_t order = 2; order < 2 + 4096; ++order) {
    held.push_back({order, cmSeizure, 5});
    owed.HoldRefusal(held.back());
    EXPECT_TRUE(owed.Due().empty());
  }
  held.push_back({2 + 4096, cmSeizure, 5});
  owed.HoldRefusal(held.back());
  EXPECT_EQ(owed.Due(), held);
  EXPECT_TRUE(owed.TakeControllerAnswer(1));  // still owed, and reported when it comes
}

}  // namespace

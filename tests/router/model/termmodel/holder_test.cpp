// The termination holder: positions, ownership, replacement.
#include <gtest/gtest.h>

#include <vector>

#include "router/model/Umeltarterminations.h"

namespace {

// A termination that notes its deletion.
class Tracked : public TCustomMeltarTermination {
 public:
  // The list is borrowed, and each test declares it before the holder, so it is still there when
  // the holder's destructor deletes the last entries.
  Tracked(int32_t id, std::vector<int32_t>* deleted) : TCustomMeltarTermination(id, 1, refOutgoing), deleted_(deleted) {}
  ~Tracked() override { deleted_->push_back(Id); }

 private:
  std::vector<int32_t>* deleted_;
};

struct Position {
  int32_t controller;
  int32_t id;
};

// Controllers run from 1 to 4 and ids from 0 to 4095. Entries 1/0 and 4/4095 are the two corners
// that are accepted; the loop tries values just outside and the extremes of int32_t.
TEST(TermHolder, PositionsOutsideTheTablesAreRefused) {
  std::vector<int32_t> deleted;
  TTermHolder holder;
  ASSERT_TRUE(holder.SetIncomingTerm(1, 0, new Tracked(1, &deleted)));
  ASSERT_TRUE(holder.SetOutgoingTerm(4, 4095, new Tracked(2, &deleted)));
  for (const Position p : {Position{0, 0}, Position{5, 0}, Position{1, -1}, Position{1, 4096}, Position{-1, 5},
                           Position{INT32_MIN, 0}, Position{1, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << p.controller << "/" << p.id);
    EXPECT_EQ(holder.GetIncomingTerm(p.controller, p.id), nullptr);
    EXPECT_EQ(holder.GetOutgoingTerm(p.controller, p.id), nullptr);
    // A refused store leaves the termination with the caller. Had the holder kept this one, it
    // would later delete a local object.
    Tracked refused(99, &deleted);
    EXPECT_FALSE(holder.SetIncomingTerm(p.controller, p.id, &refused));
    EXPECT_FALSE(holder.SetOutgoingTerm(p.controller, p.id, &refused));
    // Clearing an entry with null goes through the same range check.
    EXPECT_FALSE(holder.SetOutgoingTerm(p.controller, p.id, nullptr));
  }
  EXPECT_EQ(deleted, std::vector<int32_t>(7, 99));  // only the refused locals
  ASSERT_NE(holder.GetIncomingTerm(1, 0), nullptr);
  EXPECT_EQ(holder.GetIncomingTerm(1, 0)->Id, 1);
  ASSERT_NE(holder.GetOutgoingTerm(4, 4095), nullptr);
  EXPECT_EQ(holder.GetOutgoingTerm(4, 4095)->Id, 2);
  EXPECT_EQ(holder.GetIncomingTerm(4, 4095), nullptr);
}

TEST(TermHolder, StoringOverAnEntryDeletesItsOccupant) {
  std::vector<int32_t> deleted;
  TTermHolder holder;
  holder.SetOutgoingTerm(2, 7, new Tracked(1, &deleted));
  holder.SetOutgoingTerm(2, 7, new Tracked(2, &deleted));
  EXPECT_EQ(deleted, std::vector<int32_t>{1});
  EXPECT_EQ(holder.GetOutgoingTerm(2, 7)->Id, 2);
  // Null is a valid value to store: it deletes the occupant, empties the entry and counts as a
  // success.
  EXPECT_TRUE(holder.SetOutgoingTerm(2, 7, nullptr));
  EXPECT_EQ(deleted, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(holder.GetOutgoingTerm(2, 7), nullptr);
}

// Replacing deletes the occupant, so the same pointer has to be recognised first; otherwise the
// entry would point to a deleted termination.
TEST(TermHolder, StoringTheOccupantAgainKeepsIt) {
  std::vector<int32_t> deleted;
  TTermHolder holder;
  auto* term = new Tracked(1, &deleted);
  holder.SetIncomingTerm(3, 3, term);
  EXPECT_TRUE(holder.SetIncomingTerm(3, 3, term));
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(holder.GetIncomingTerm(3, 3), term);
}

TEST(TermHolder, TheTwoTablesAreApart) {
  std::vector<int32_t> deleted;
  TTermHolder holder;
  holder.SetIncomingTerm(2, 5, new Tracked(1, &deleted));
  holder.SetOutgoingTerm(2, 5, new Tracked(2, &deleted));
  EXPECT_EQ(holder.GetIncomingTerm(2, 5)->Id, 1);
  EXPECT_EQ(holder.GetOutgoingTerm(2, 5)->Id, 2);
  holder.SetIncomingTerm(2, 5, nullptr);
  EXPECT_EQ(holder.GetOutgoingTerm(2, 5)->Id, 2);
}

// The ids are numbered in the expected order of deletion, not of storing. Within controller 1 the
// incoming entry at 4095 goes before the outgoing one at 0, so the table counts before the
// position.
TEST(TermHolder, ClearDeletesByControllerIncomingFirst) {
  std::vector<int32_t> deleted;
  {
    TTermHolder holder;
    holder.Clear();
    holder.SetOutgoingTerm(1, 0, new Tracked(2, &deleted));
    holder.SetIncomingTerm(1, 4095, new Tracked(1, &deleted));
    holder.SetIncomingTerm(2, 0, new Tracked(3, &deleted));
    holder.SetOutgoingTerm(4, 4095, new Tracked(4, &deleted));
    holder.Clear();
    EXPECT_EQ(deleted, (std::vector<int32_t>{1, 2, 3, 4}));
    // Clear empties the entries as well, so that the destructor does not delete the same
    // terminations again.
    for (const Position p : {Position{1, 0}, Position{1, 4095}, Position{2, 0}, Position{4, 4095}}) {
      EXPECT_EQ(holder.GetIncomingTerm(p.controller, p.id), nullptr);
      EXPECT_EQ(holder.GetOutgoingTerm(p.controller, p.id), nullptr);
    }
    holder.SetIncomingTerm(3, 1, new Tracked(5, &deleted));
  }
  EXPECT_EQ(deleted.back(), 5);  // the destructor deletes what is still held
}

// The dispatcher applies a reply only to the termination whose serial is the
// reply's seq: a termination stored over another has a serial of its own, so
// a late reply for the old one reaches nothing.
TEST(TermHolder, AReplacedTerminationDoesNotTakeTheRepliesOfItsPredecessor) {
  std::vector<TTermEventCode> events;
  // The notifier refers to the local event list, so it has to be taken out before the test ends.
  TermEventNotifier = [&events](TCustomMeltarTermination*, TTermEventCode code, bool) { events.push_back(code); };
  TTermHolder holder;
  auto deliverRelease = [&holder](int32_t seq) {
    TCustomMeltarTermination* term = holder.GetOutgoingTerm(1, 9);
    if (term != nullptr && term->Serial == seq) term->OnReleaseReply(tTermReplyResult{1, 0});
  };
  TermSerialCounter = TermSerialLimit - 1;  // the first serial is the last one before the wrap
  holder.SetOutgoingTerm(1, 9, new TSignallingMeltarTermination(9, 1, refOutgoing));
  const int32_t first = holder.GetOutgoingTerm(1, 9)->Serial;
  deliverRelease(first);
  EXPECT_EQ(events.size(), 1u);
  holder.SetOutgoingTerm(1, 9, new TSignallingMeltarTermination(9, 1, refOutgoing));
  // The counter was at TermSerialLimit - 1, so the second termination gets 0 after the wrap. Its
  // predecessor's serial no longer matches, and the late reply below raises no event, leaving the
  // count at 1.
  EXPECT_EQ(holder.GetOutgoingTerm(1, 9)->Serial, 0);
  deliverRelease(first);
  EXPECT_EQ(events.size(), 1u);
  deliverRelease(0);
  EXPECT_EQ(events.size(), 2u);
  TermEventNotifier = nullptr;
}

}  // namespace

// The context holder: keyed by controller and context id, owning its contexts.
#include <vector>

#include "ContextTestUtil.h"

namespace {

// Ids in the order of destruction. It outlives the single test, which is why SetUp empties it.
std::vector<int32_t> deleted;

class TRecordedContext : public TMeltarContext {
 public:
  using TMeltarContext::TMeltarContext;
  // ContextId can still be read here, as the base part is destroyed only after this body. The
  // override also makes sure that a delete through the base pointer arrives here.
  ~TRecordedContext() override { deleted.push_back(ContextId); }
};

class ContextHolderTest : public ::testing::Test {
 protected:
  void SetUp() override { deleted.clear(); }
};

TEST_F(ContextHolderTest, FindsByControllerAndContextId) {
  TContextHolder holder;
  auto* a = new TRecordedContext(130, 1);
  auto* b = new TRecordedContext(130, 2);
  // Controller 11 with context 30 and controller 1 with context 130 read the same when their
  // digits are joined, so the key must keep the two numbers apart.
  auto* c = new TRecordedContext(30, 11);  // 11=30 is not 1=130
  ASSERT_TRUE(holder.Add(1, 130, a));
  ASSERT_TRUE(holder.Add(2, 130, b));
  ASSERT_TRUE(holder.Add(11, 30, c));
  EXPECT_EQ(holder.Find(1, 130), a);
  EXPECT_EQ(holder.Find(2, 130), b);
  EXPECT_EQ(holder.Find(11, 30), c);
  EXPECT_EQ(holder.Find(1, 30), nullptr);
  EXPECT_EQ(holder.Find(3, 130), nullptr);
  EXPECT_EQ(holder.GetCount(), 3);
  EXPECT_EQ(holder.GetContext(0), a);
  EXPECT_EQ(holder.GetContext(2), c);
  EXPECT_EQ(holder.GetContext(3), nullptr);
  EXPECT_EQ(holder.GetContext(-1), nullptr);
}

TEST_F(ContextHolderTest, RefusedAddLeavesTheContextWithTheCaller) {
  TContextHolder holder;
  auto* first = new TRecordedContext(130, 1);
  ASSERT_TRUE(holder.Add(1, 130, first));
  // On the stack, since a refused context stays with the caller; a holder that took or deleted it
  // would fail here.
  TRecordedContext second(130, 1);
  EXPECT_FALSE(holder.Add(1, 130, &second));
  EXPECT_FALSE(holder.Add(1, 131, nullptr));
  EXPECT_EQ(holder.GetCount(), 1);
  EXPECT_EQ(holder.Find(1, 130), first);
  // Checked while second is still alive, as its own destructor adds an entry at the end of the
  // test.
  EXPECT_TRUE(deleted.empty());
}

TEST_F(ContextHolderTest, RemoveDeletesOnlyThatContext) {
  TContextHolder holder;
  ASSERT_TRUE(holder.Add(1, 1, new TRecordedContext(1, 1)));
  ASSERT_TRUE(holder.Add(1, 2, new TRecordedContext(2, 1)));
  ASSERT_TRUE(holder.Add(1, 3, new TRecordedContext(3, 1)));
  EXPECT_TRUE(holder.Remove(1, 2));
  EXPECT_EQ(deleted, std::vector<int32_t>{2});
  // Removing a key that is gone, or one of another controller, reports false and deletes nothing.
  EXPECT_FALSE(holder.Remove(1, 2));
  EXPECT_FALSE(holder.Remove(2, 1));
  EXPECT_EQ(holder.GetCount(), 2);
  // The later entry moves up, so indexes do not stay valid across a Remove.
  EXPECT_EQ(holder.GetContext(1)->ContextId, 3);
  // The key is free again.
  EXPECT_TRUE(holder.Add(1, 2, new TRecordedContext(2, 1)));
}

TEST_F(ContextHolderTest, ClearAndDestructorDeleteFirstEntryFirst) {
  {
    TContextHolder holder;
    holder.Clear();
    // The ids are unsorted, so the expected order can only be that of adding and not that of the
    // keys.
    for (int32_t id : {7, 3, 9}) {
      auto* c = new TRecordedContext(id, 1);
      // The member belongs to the context once added and must be released along with it.
      ASSERT_TRUE(c->AddMember(new tContextMember));
      ASSERT_TRUE(holder.Add(1, id, c));
    }
    holder.Clear();
    EXPECT_EQ(deleted, (std::vector<int32_t>{7, 3, 9}));
    EXPECT_EQ(holder.GetCount(), 0);
    EXPECT_EQ(holder.Find(1, 7), nullptr);
    // Forgets the deletions made by Clear, so the check after the block sees those of the
    // destructor alone.
    deleted.clear();
    ASSERT_TRUE(holder.Add(2, 5, new TRecordedContext(5, 2)));
    ASSERT_TRUE(holder.Add(2, 4, new TRecordedContext(4, 2)));
  }
  EXPECT_EQ(deleted, (std::vector<int32_t>{5, 4}));
}

}  // namespace

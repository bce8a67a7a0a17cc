// The context id registrator and the wait list, as plain units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/q584/Uq584contextids.h"

namespace {

enum TOp { Conf, Ctx, Free, Clear };
struct TStep {
  TOp op;
  int32_t arg;       // id for Free
  int32_t expected;  // id handed out, or 1/0 for FreeID
};

void RunSteps(TContextIDRegistrator& r, const std::vector<TStep>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const TStep& s = steps[i];
    int32_t got = 0;
    switch (s.op) {
      case Conf: got = r.AllocateConferenceID(); break;
      case Ctx: got = r.AllocateContextID(); break;
      case Free: got = r.FreeID(s.arg) ? 1 : 0; break;
      case Clear: r.Clear(); got = s.expected; break;
    }
    EXPECT_EQ(got, s.expected) << "step " << i;
  }
}

}  // namespace

TEST(ContextIdRegistrator, AllocateReleaseReuseAndStrayIds) {
  TContextIDRegistrator r;
  RunSteps(r, {
             {Ctx, 0, 129}, {Ctx, 0, 130}, {Ctx, 0, 131},  // connections start above the conferences
             {Conf, 0, 1}, {Conf, 0, 2},                   // conferences apart from them
             {Free, 130, 1}, {Ctx, 0, 130},                // a freed id comes back before a larger one
             {Free, 1, 1}, {Free, 1, 0}, {Conf, 0, 1},     // a second free of the same id: false
             {Free, 200, 0},                               // never handed out
             {Free, 0, 0}, {Free, -1, 0}, {Free, 2048, 0}, {Free, 70000, 0},
             {Ctx, 0, 132},                                // the strays changed nothing
             {Clear, 0, 0}, {Ctx, 0, 129}, {Conf, 0, 1},
         });
  EXPECT_TRUE(r.InUse(129));
  EXPECT_FALSE(r.InUse(130));
}

TEST(ContextIdRegistrator, Exhaustion) {
  TContextIDRegistrator r;
  for (int32_t id = 1; id <= 128; ++id) ASSERT_EQ(r.AllocateConferenceID(), id);
  EXPECT_EQ(r.AllocateConferenceID(), -1);
  for (int32_t id = 129; id <= 2047; ++id) ASSERT_EQ(r.AllocateContextID(), id);
  EXPECT_EQ(r.AllocateContextID(), -1);
  // Full either way: one free id each is handed out again, and only that one.
  RunSteps(r, {{Free, 77, 1}, {Free, 2047, 1}, {Free, 500, 1}, {Conf, 0, 77}, {Conf, 0, -1},
          {Ctx, 0, 500}, {Ctx, 0, 2047}, {Ctx, 0, -1}});
}

TEST(WaitList, EntriesInOrderRemovalByContextAndBytes) {
  std::string list;
  tWaitEntry e;
  EXPECT_FALSE(WaitListFirst(list, e));
  EXPECT_FALSE(WaitListLast(list, e));
  WaitListDeleteFirst(list);  // nothing to remove
  EXPECT_TRUE(list.empty());

  WaitListAdd(list, {130, ckNodes});
  WaitListAddEmpty(list);
  WaitListAdd(list, {0x0102, ckConference});
  WaitListAdd(list, {130, ckOperator});
  // Id low byte first, then the kind.
  EXPECT_EQ(list, std::string("\x82\x00\x02" "\x00\x00\x00" "\x02\x01\x03" "\x82\x00\x01", 12));
  EXPECT_EQ(WaitListCount(list), 4);
  ASSERT_TRUE(WaitListFirst(list, e));
  EXPECT_EQ(e, (tWaitEntry{130, ckNodes}));
  ASSERT_TRUE(WaitListLast(list, e));
  EXPECT_EQ(e, (tWaitEntry{130, ckOperator}));

  // Every entry of the context goes, newest first; the others keep their order.
  EXPECT_EQ(WaitListRemoveContext(list, 130), (std::vector<TContextKind>{ckOperator, ckNodes}));
  EXPECT_EQ(WaitListRemoveContext(list, 999), std::vector<TContextKind>{});
  ASSERT_TRUE(WaitListFirst(list, e));
  EXPECT_TRUE(e.IsEmpty());
  WaitListDeleteFirst(list);
  ASSERT_TRUE(WaitListFirst(list, e));
  EXPECT_EQ(e, (tWaitEntry{0x0102, ckConference}));
  WaitListDeleteFirst(list);
  EXPECT_TRUE(list.empty());

  // Less than one entry is no entry, and an append starts on a whole entry.
  list = std::string("\x05\x00", 2);
  EXPECT_FALSE(WaitListFirst(list, e));
  WaitListAdd(list, {7, ckVoice});
  EXPECT_EQ(list, std::string("\x07\x00\x04", 3));
}

// A context's kind lies in its Tag as its byte; any other Tag, the model's
// -1 of an untagged context or one a byte cannot hold, is no kind.
TEST(ContextKind, KeptInTheTag) {
  TMeltarContext context(129, 1);
  EXPECT_EQ(ContextKindOf(context), ckNone);
  SetContextKind(context, ckOperatorPeer);
  EXPECT_EQ(context.Tag, 5);
  EXPECT_EQ(ContextKindOf(context), ckOperatorPeer);
  for (int32_t tag : {-1, 256 + 2, -256 + 3}) {
    context.Tag = tag;
    EXPECT_EQ(ContextKindOf(context), ckNone) << tag;
  }
}

TEST(NodeFlags, SetClearTest) {
  uint32_t flags = 0;
  SetNodeFlag(flags, nfLeftVoice | nfAnsweredFromNodes, true);
  EXPECT_EQ(flags, 5u);
  EXPECT_EQ(TestNodeFlag(flags, nfAnsweredFromNodes | nfAnsweredFromVoice), 4u);
  SetNodeFlag(flags, nfLeftVoice, false);
  EXPECT_EQ(flags, 4u);
}

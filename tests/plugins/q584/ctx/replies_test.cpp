// The create and destroy replies of the plug-in's contexts, raised by real
// contexts through the event notifier.
#include "tests/plugins/q584/ctx/Q584CtxFixture.h"

namespace {

struct TFailCase {
  const char* name;
  TContextKind kind;
  TContextKind kindA, kindB;  // wait entries of nodes 1 and 2 for the context
  Bytes refusal;         // empty: none
};

}  // namespace

// A failed create of a connection or voice context: the waiting nodes lose
// their entries, only the first of them refuses its command, the id is free
// again and the context is gone.
TEST_F(Q584CtxTest, CreateFailureByKind) {
  const TFailCase cases[] = {
      {"nodes", ckNodes, ckNodes, ckNodes, Hex("1F 02 01 07")},
      {"operator", ckOperator, ckOperatorPeer, ckOperator, Hex("1F 0A 02 07")},
      {"voice", ckVoice, ckVoice, ckNone, Hex("1F 16 01 07")},
  };
  for (const TFailCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.Forget();
    termRequests.clear();
    Configure(1, nsOnline);
    Configure(2, nsOnline);
    Node(1).WaitList.clear();
    Node(2).WaitList.clear();
    const int32_t id = q->ContextIDs.AllocateContextID();
    ASSERT_EQ(id, 129);
    TMeltarContext* context = Context(id, c.kind);
    TSignallingMeltarTermination player(600, Ctl, refOutgoing);
    player.ReleaseCause = 16;
    if (c.kind == ckVoice) context->Player = &player;
    Term(1);
    context->AddTermination(Term(2));
    WaitEmpty(1);
    Wait(1, id, c.kindA);
    if (c.kindB != ckNone) Wait(2, id, c.kindB);
    Wait(2, 300, ckNodes);  // another context's entry stays

    context->OnCreateReply(Reply(false));

    EXPECT_TRUE(world.Logged("#VRQ SYSTEM# >> FAIL to create 129 context for Q584 [node count wait to connect 1]"));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{c.refusal}));
    EXPECT_EQ(Node(1).WaitList, std::string(3, '\0'));
    EXPECT_EQ(Node(2).WaitList, std::string("\x2C\x01\x02", 3));
    EXPECT_FALSE(Held(id));
    EXPECT_FALSE(q->ContextIDs.InUse(id));
    if (c.kind == ckVoice) {
      ASSERT_EQ(termRequests.size(), 1u);
      EXPECT_EQ(termRequests[0].term, &player);
      EXPECT_EQ(termRequests[0].code, trcRelease);
      EXPECT_EQ(termRequests[0].cause, 0);
    } else {
      EXPECT_TRUE(termRequests.empty());
    }
  }
}

TEST_F(Q584CtxTest, CreateReplyOfConference) {
  Configure(3, nsOnline);
  Configure(4, nsOnline);
  const int32_t id = q->ContextIDs.AllocateConferenceID();  // conference 0
  ASSERT_EQ(id, 1);
  TMeltarContext* context = Context(5, ckConference);  // conference 4
  context->AddTermination(Term(3));
  context->AddTermination(Term(4));
  Context(id, ckConference);

  // Success reports the conference with its members.
  context->OnCreateReply(Reply(true));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("10 04 03 00 04 00")}));
  EXPECT_EQ(context->State, csCreated);
  ASSERT_TRUE(Held(5));

  // Failure reports it gone and refuses nothing; the id is free again.
  world.Forget();
  Wait(3, id, ckConference);
  world.contexts.Find(Ctl, id)->OnCreateReply(Reply(false));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("10 80")}));
  EXPECT_TRUE(Node(3).WaitList.empty());
  EXPECT_FALSE(Held(id));
  EXPECT_EQ(q->ContextIDs.AllocateConferenceID(), 1);
}

TEST_F(Q584CtxTest, CreateSuccessOfConnectionSendsNothing) {
  Configure(1, nsOnline);
  TMeltarContext* context = Context(q->ContextIDs.AllocateContextID(), ckNodes);
  Wait(1, 129, ckNodes);
  context->OnCreateReply(Reply(true));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Held(129));
  EXPECT_EQ(WaitListCount(Node(1).WaitList), 1);
}

TEST_F(Q584CtxTest, DestroyReply) {
  Configure(1, nsOnline);
  Configure(2, nsOnline);
  const int32_t conn = q->ContextIDs.AllocateContextID();
  const int32_t conf = q->ContextIDs.AllocateConferenceID();
  TMeltarContext* connection = Context(conn, ckNodes);
  TMeltarContext* conference = Context(conf, ckConference);
  bool sent = false;
  connection->RequestDestroy(sent);
  conference->RequestDestroy(sent);

  // A failed destroy changes nothing.
  Wait(2, conn, ckNodes);
  connection->OnDestroyReply(Reply(false));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Held(conn));

  // A connection destroyed before its nodes joined refuses the command once.
  Wait(1, conn, ckNodes);
  connection->OnDestroyReply(Reply(true));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("1F 02 01 07")}));
  EXPECT_TRUE(Node(1).WaitList.empty());
  EXPECT_TRUE(Node(2).WaitList.empty());
  EXPECT_FALSE(Held(conn));
  EXPECT_FALSE(q->ContextIDs.InUse(conn));

  // A conference is reported gone, its waiting members are not refused.
  world.Forget();
  Wait(2, conf, ckConference);
  conference->OnDestroyReply(Reply(true));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("10 80")}));
  EXPECT_TRUE(Node(2).WaitList.empty());
  EXPECT_FALSE(Held(conf));
  EXPECT_FALSE(q->ContextIDs.InUse(conf));
}

TEST_F(Q584CtxTest, QueryAddAndAbortChangeNothing) {
  Configure(1, nsOnline);
  TMeltarContext* context = Context(q->ContextIDs.AllocateContextID(), ckNodes);
  Wait(1, 129, ckNodes);
  context->OnQueryReply(false);
  context->OnAddReply(Reply(false));
  context->OnAbort(3);
  context->OnAbort(0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Held(129));
  EXPECT_TRUE(q->ContextIDs.InUse(129));
  EXPECT_EQ(WaitListCount(Node(1).WaitList), 1);
}

// Only the holder's own object is deleted when a reply names a context it
// does not hold.
TEST_F(Q584CtxTest, ReplyOfContextNotHeld) {
  const int32_t id = q->ContextIDs.AllocateContextID();
  TMeltarContext* held = Context(id, ckNodes);
  TMeltarContext stray(id, Ctl);
  SetContextKind(stray, ckNodes);
  stray.OnCreateReply(Reply(false));
  EXPECT_EQ(world.contexts.Find(Ctl, id), held);
  EXPECT_TRUE(q->ContextIDs.InUse(id));
}

TEST_F(Q584CtxTest, FailureInStateZeroSendsNoRefusal) {
  q->SetState(ppsNoHardware);
  world.Forget();
  Configure(1, nsOnline);
  TMeltarContext* context = Context(q->ContextIDs.AllocateContextID(), ckNodes);
  Wait(1, 129, ckNodes);
  context->OnCreateReply(Reply(false));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Node(1).WaitList.empty());
}

// Leaving the main program drops every context, and with them their ids:
// no destroy reply will reach the plug-in for them.
TEST_F(Q584CtxTest, LeavingTheMainProgramFreesEveryId) {
  Context(q->ContextIDs.AllocateContextID(), ckNodes);
  Context(q->ContextIDs.AllocateConferenceID(), ckConference);
  q->SetState(ppsLoader);
  EXPECT_EQ(world.contexts.GetCount(), 0);
  EXPECT_EQ(q->ContextIDs.AllocateContextID(), 129);
  EXPECT_EQ(q->ContextIDs.AllocateConferenceID(), 1);
}

// A lost controller link frees them as well.
TEST_F(Q584CtxTest, LinkLossFreesEveryId) {
  Context(q->ContextIDs.AllocateContextID(), ckNodes);
  Context(q->ContextIDs.AllocateConferenceID(), ckConference);
  q->ProcessControllerLink(1, false, false);
  EXPECT_EQ(q->ContextIDs.AllocateContextID(), 129);
  EXPECT_EQ(q->ContextIDs.AllocateConferenceID(), 1);
}

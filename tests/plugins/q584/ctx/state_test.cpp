// The terminations' context reports matched against the nodes' wait lists.
#include "tests/plugins/q584/ctx/Q584CtxFixture.h"

using Sends = std::vector<Bytes>;

// Both nodes wait for connection 129; the connection is reported once both
// members are in and the reporting termination has a media stream.
TEST_F(Q584CtxTest, TwoNodeConnectionCompletes) {
  Configure(1, nsOnline);
  Configure(2, nsOnline);
  TCustomMeltarTermination* a = Term(1);
  TCustomMeltarTermination* b = Term(2);
  TMeltarContext* context = Context(129, ckNodes);
  Wait(1, 129, ckNodes);
  Wait(2, 129, ckNodes);

  q->ProcessContextState(a, 1, 129);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(context->GetMemberCount(), 1);
  EXPECT_EQ(Node(1).ConnectionKind, ckNodes);
  EXPECT_EQ(Node(1).ContextId, 129);
  EXPECT_EQ(WaitListCount(Node(1).WaitList), 1);  // not complete yet: the entry stays
  EXPECT_TRUE(world.Logged("#Q584 SYSTEM(DEBUG CONN)# GetFirstWaitConnectionElement [WE 129 0 2]"));
  EXPECT_TRUE(world.Logged("#Q584 SYSTEM(DEBUG CONN)# GetFirstWaitConnectionElement <Context=129>"));

  q->ProcessContextState(b, 2, 129);
  EXPECT_EQ(Sent(), (Sends{Hex("09 01 00 02 00")}));
  EXPECT_TRUE(Node(2).WaitList.empty());

  // The first node's next report consumes its entry and reports again.
  q->ProcessContextState(a, 1, 129);
  EXPECT_EQ(Sent(), (Sends{Hex("09 01 00 02 00"), Hex("09 01 00 02 00")}));
  EXPECT_TRUE(Node(1).WaitList.empty());
  EXPECT_EQ(context->GetMemberCount(), 2);
  EXPECT_TRUE(q->Modem.empty());
}

TEST_F(Q584CtxTest, WithoutMediaStreamTheConnectionWaits) {
  Configure(1, nsOnline);
  Configure(2, nsOnline);
  Context(129, ckNodes)->AddTermination(Term(1));
  Wait(2, 129, ckNodes);
  q->ProcessContextState(Term(2, streamNeither), 2, 129);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(WaitListCount(Node(2).WaitList), 1);
}

// Repeated entries for the context are consumed by one complete report, each
// with its message; a fax node announces its modem connection once first.
TEST_F(Q584CtxTest, RepeatedEntriesAndFaxMode) {
  Configure(1, nsOnline);
  Configure(2, nsOnline);
  Context(129, ckNodes)->AddTermination(Term(1));
  Node(2).FaxMode = TFaxMode::Receive;
  Wait(2, 129, ckNodes);
  Wait(2, 129, ckNodes);
  Wait(2, 140, ckNodes);
  q->ProcessContextState(Term(2), 2, 129);
  EXPECT_EQ(q->Modem, (std::vector<std::string>{"2 4 none"}));
  EXPECT_EQ(Sent(), (Sends{Hex("09 01 00 02 00"), Hex("09 01 00 02 00")}));
  EXPECT_EQ(Node(2).WaitList, std::string("\x8C\x00\x02", 3));
}

TEST_F(Q584CtxTest, OperatorConnection) {
  Configure(1, nsOnline);  // the other node
  Configure(2, nsOnline);  // the operator
  Context(129, ckOperator);
  Wait(1, 129, ckOperatorPeer);
  Wait(2, 129, ckOperator);
  TCustomMeltarTermination* a = Term(1);
  TCustomMeltarTermination* b = Term(2);
  q->ProcessContextState(b, 2, 129);
  q->ProcessContextState(a, 1, 129);  // complete on the operator's peer: no message
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Node(1).WaitList.empty());
  EXPECT_EQ(Node(1).ConnectionKind, ckOperatorPeer);
  q->ProcessContextState(b, 2, 129);
  EXPECT_EQ(Sent(), (Sends{Hex("0A 02 00 01 00")}));
  EXPECT_TRUE(Node(2).WaitList.empty());
  EXPECT_EQ(Node(2).ConnectionKind, ckOperator);
}

TEST_F(Q584CtxTest, ConferenceJoinReportsAtOnceAndMovesBetweenConferences) {
  Configure(3, nsOnline);
  Configure(4, nsOnline);
  TMeltarContext* first = Context(5, ckConference);   // conference 4
  TMeltarContext* second = Context(6, ckConference);  // conference 5
  TCustomMeltarTermination* t3 = Term(3);
  first->AddTermination(Term(4));
  Wait(3, 5, ckConference);
  q->ProcessContextState(t3, 3, 5);
  EXPECT_EQ(Sent(), (Sends{Hex("10 04 04 00 03 00")}));
  EXPECT_TRUE(Node(3).WaitList.empty());

  // Joining the next conference takes the member out of the present one.
  world.Forget();
  Wait(3, 6, ckConference);
  q->ProcessContextState(t3, 3, 6);
  EXPECT_EQ(Sent(), (Sends{Hex("10 04 04 00"), Hex("10 05 03 00")}));
  EXPECT_EQ(first->GetMemberCount(), 1);
  EXPECT_EQ(second->GetMemberCount(), 1);
  EXPECT_EQ(Node(3).ContextId, 6);
}

TEST_F(Q584CtxTest, VoiceConnection) {
  Configure(3, nsOnline);
  TMeltarContext* context = Context(600, ckVoice);
  auto* player = new tContextMember;
  player->TermId = 600;
  player->RefKind = refOutgoing;
  player->Stream = streamBoth;
  Wait(3, 600, ckVoice);
  TCustomMeltarTermination* t = Term(3);
  q->ProcessContextState(t, 3, 600);  // alone in it: waits
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(context->AddMember(player));
  q->ProcessContextState(t, 3, 600);
  EXPECT_EQ(Sent(), (Sends{Hex("12 00 03 00")}));
  EXPECT_TRUE(Node(3).WaitList.empty());
  EXPECT_EQ(Node(3).ConnectionKind, ckVoice);
}

TEST_F(Q584CtxTest, LostContext) {
  Configure(1, nsOnline);
  Node(1).ConnectionKind = ckNodes;
  Node(1).ContextId = 150;
  Wait(1, 140, ckNodes);
  Wait(1, 141, ckNodes);
  q->ProcessContextState(Term(1), 1, 140);
  EXPECT_TRUE(world.Logged(Critical("ProcessContextState", "LOST RESOURCE CONTEXT \xE2\x84\x96" "140", 0)));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Node(1).ConnectionKind, ckNone);
  EXPECT_EQ(Node(1).ContextId, 0);
  EXPECT_EQ(Node(1).WaitList, std::string("\x8D\x00\x02", 3));
}

// An expected leave of each kind of context, followed by further leaves.
TEST_F(Q584CtxTest, ExpectedLeaves) {
  struct TCase {
    const char* name;
    TContextKind kind;  // ckNone: the node's context is not held
    uint32_t flags;
    Sends sent;
    uint32_t flagsAfter;
  };
  const Bytes status = Hex("00 05 00");  // node 5 idle: msOffline
  const TCase cases[] = {
      {"nodes", ckNodes, 0, {status, status}, 0},
      {"nodes, answered from it", ckNodes, nfAnsweredFromNodes, {status}, 0},
      {"conference", ckConference, 0, {Hex("10 09 06 00"), status, status}, 0},
      {"voice", ckVoice, 0, {Hex("12 02 05 00"), status}, 0},
      {"voice, released", ckVoice, nfLeftVoice | nfAnsweredFromVoice, {Hex("12 02 05 00"), status, status}, 0},
      {"no such context", ckNone, 0, {status, status}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.Forget();
    world.contexts.Clear();
    Configure(5, nsIdle);
    Configure(6, nsOnline);
    TCustomMeltarTermination* t = Term(5);
    if (c.kind != ckNone) {
      TMeltarContext* context = Context(10, c.kind);
      context->AddTermination(t);
      context->AddTermination(Term(6));
    }
    tNodeTableElement& node = Node(5);
    node.ConnectionKind = c.kind;
    node.ContextId = 10;
    node.Flags = c.flags;
    node.WaitList.clear();
    WaitEmpty(5);
    WaitEmpty(5);
    Wait(5, 129, ckNodes);
    q->ProcessContextState(t, 5, 0);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(node.Flags, c.flagsAfter);
    EXPECT_EQ(node.ConnectionKind, ckNone);
    EXPECT_EQ(node.ContextId, 0);
    EXPECT_EQ(node.WaitList, std::string("\x81\x00\x02", 3));
    if (c.kind != ckNone) {
      EXPECT_EQ(world.contexts.Find(Ctl, 10)->GetMemberCount(), c.kind == ckConference ? 1 : 2);
    }
  }
}

// A termination that reports no context while its node is in one it did
// not expect to leave.
TEST_F(Q584CtxTest, UnexpectedLeaves) {
  struct TCase {
    const char* name;
    TContextKind kind;
    uint16_t type;
    Sends sent;
  };
  const TCase cases[] = {
      {"operator, permanent", ckOperator, NodeTypeRtpB001, {Hex("0A 05 00")}},
      {"operator, line", ckOperator, NodeTypeAnalogLine, {}},
      {"nodes", ckNodes, NodeTypeAnalogLine, {Hex("00 05 00")}},
      {"conference: no node status", ckConference, NodeTypeAnalogLine, {Hex("10 09 06 00")}},
      {"voice", ckVoice, NodeTypeAnalogLine, {Hex("12 02 05 00")}},
      {"operator's peer", ckOperatorPeer, NodeTypeAnalogLine, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.Forget();
    world.contexts.Clear();
    Configure(5, nsIdle, c.type);
    Configure(6, nsOnline);
    TCustomMeltarTermination* t = Term(5);
    TMeltarContext* context = Context(10, c.kind);
    context->AddTermination(t);
    context->AddTermination(Term(6));
    Node(5).ConnectionKind = c.kind;
    Node(5).ContextId = 10;
    q->ProcessContextState(t, 5, 0);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(Node(5).ConnectionKind, ckNone);
    EXPECT_EQ(Node(5).ContextId, 0);
    EXPECT_EQ(context->GetMemberCount(), c.kind == ckConference ? 1 : 2);
  }
  EXPECT_TRUE(termRequests.empty());
}

// A permanent node out of every context it was not in the middle of joining
// or leaving has its termination released, once.
TEST_F(Q584CtxTest, PermanentNodeWithoutConnectionIsReleased) {
  Configure(5, nsOnline, NodeTypeRtpB001);
  TCustomMeltarTermination* t = Term(5);
  Node(5).ContextId = 10;
  q->ProcessContextState(t, 5, 0);
  ASSERT_EQ(termRequests.size(), 1u);
  EXPECT_EQ(termRequests[0].term, t);
  EXPECT_EQ(termRequests[0].code, trcRelease);
  EXPECT_EQ(termRequests[0].cause, 16);
  Node(5).ContextId = 10;
  q->ProcessContextState(t, 5, 0);  // the release went out already
  EXPECT_EQ(termRequests.size(), 1u);

  // A line node is left alone.
  Configure(6, nsOnline);
  Node(6).ContextId = 10;
  q->ProcessContextState(Term(6), 6, 0);
  EXPECT_EQ(termRequests.size(), 1u);
  EXPECT_TRUE(Sent().empty());
}

// Reports that match nothing change nothing.
TEST_F(Q584CtxTest, UnmatchedReports) {
  Configure(1, nsOnline);
  TCustomMeltarTermination* t = Term(1);
  Context(129, ckNodes);
  Wait(1, 129, ckNodes);
  q->ProcessContextState(t, 1, 130);  // not the expected context
  q->ProcessContextState(t, 1, 0);    // no context while in none
  q->ProcessContextState(t, 512, 129);
  q->ProcessContextState(nullptr, 1, 129);
  Configure(2, nsOnline);
  Node(2).Descriptor.reset();
  q->ProcessContextState(t, 2, 129);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(WaitListCount(Node(1).WaitList), 1);
  EXPECT_EQ(Node(1).ContextId, 0);
  EXPECT_EQ(world.contexts.Find(Ctl, 129)->GetMemberCount(), 0);
}

TEST_F(Q584CtxTest, NodeOfMemberAndDropAcrossNodes) {
  Configure(7, nsOnline);
  Term(7);
  EXPECT_EQ(q->GetNodeByMember(Ctl, 107, refIncoming), 7);
  EXPECT_EQ(q->GetNodeByMember(Ctl, 108, refIncoming), -1);
  EXPECT_EQ(q->GetNodeByMember(Ctl, 42, refOutgoing), 42);

  // Only the node with the lower number refuses; entries of other contexts
  // and empty entries stay; nodes without descriptor are not scanned.
  Configure(3, nsOnline);
  Wait(7, 129, ckNodes);
  Wait(3, 131, ckNodes);
  WaitEmpty(3);
  Wait(3, 129, ckNodes);
  Node(9).WaitList = std::string("\x81\x00\x02", 3);
  q->DropContextFromWaitLists(129, true);
  EXPECT_EQ(Sent(), (Sends{Hex("1F 02 03 07")}));
  EXPECT_EQ(Node(3).WaitList, std::string("\x83\x00\x02\x00\x00\x00", 6));
  EXPECT_TRUE(Node(7).WaitList.empty());
  EXPECT_EQ(Node(9).WaitList.size(), 3u);
  q->DropContextFromWaitLists(0, true);
  EXPECT_EQ(Node(3).WaitList.size(), 6u);
  EXPECT_EQ(Sent().size(), 1u);
}

// The plug-in's status messages go out through its own send closure.
TEST_F(Q584CtxTest, StatusCommandsAnswerWithTheirMessages) {
  Configure(5, nsIdle);
  Node(5).LockMode = static_cast<TLockMode>(1);
  for (const char* command : {"19 05 00", "48", "09 05 00"}) {
    const Bytes bytes = Hex(command);
    q->ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  EXPECT_EQ(Sent(), (Sends{Hex("00 05 00"), Hex("12 04"), Hex("15 05 00 01")}));
}

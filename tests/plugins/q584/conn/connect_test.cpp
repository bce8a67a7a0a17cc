// cmConnect and cmOperConnect: the two-member context requested with the
// members' streams, the wait entries queued, and the refusals.
#include "Q584ConnFixture.h"

namespace {

struct StreamCase {
  const char* command;
  const char* request;  // the create as the sender saw it
  const char* waitsA;
  const char* waitsC;
};

class Q584ConnStreams : public Q584Conn, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Q584ConnStreams, ConnectionStreamsByMode) {
  const StreamCase& c = GetParam();
  Node(5, NodeTypeAnalogLine, nsOnline);
  Node(6, NodeTypeAnalogLine, nsOnline);
  Node(7, NodeTypeRtpB001, nsOnline);
  Hold(5, 40);
  Hold(6, 41);
  Hold(7, 42);
  Command(c.command);
  EXPECT_EQ(contextRequests, V{c.request});
  const bool oper = c.command[1] == 'A';
  EXPECT_EQ(Waits(5), c.waitsA);
  EXPECT_EQ(Waits(oper ? 7 : 6), c.waitsC);
  TMeltarContext* context = w.contexts.Find(1, 129);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetMemberCount(), 0);  // members come back with the reports
  EXPECT_TRUE(q->ContextIDs.InUse(129));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(termRequests.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, Q584ConnStreams, ::testing::ValuesIn(std::vector<StreamCase>{
      // cmConnect 5, 6: node 1 always stream 3, node 2 stream 1 for mode 1 only.
      {"02 05 00 06 00", "0 129 tag 2 [40 s3] [41 s3]", "81 00 02", "81 00 02"},
      {"02 05 00 06 00 01", "0 129 tag 2 [40 s3] [41 s1]", "81 00 02", "81 00 02"},
      {"02 05 00 06 00 02", "0 129 tag 2 [40 s3] [41 s3]", "81 00 02", "81 00 02"},
      // cmOperConnect 7 (operator), 5: the operator gets stream 3 for mode 1.
      {"0A 07 00 05 00 01", "0 129 tag 1 [40 s3] [42 s3]", "81 00 05", "81 00 01"},
      {"0A 07 00 05 00 00", "0 129 tag 1 [40 s3] [42 s1]", "81 00 05", "81 00 01"},
      {"0A 07 00 05 00", "0 129 tag 1 [40 s3] [42 s1]", "81 00 05", "81 00 01"},
}));

TEST_F(Q584Conn, ConnectLogsAndSeizesAnIdleNode) {
  Node(5, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Node(6, NodeTypeAnalogLine, nsIdle);  // no termination yet: seized
  Command("02 05 00 06 00 01");
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmConnect <Node1=5>,<Node2=6>,<mode=1>"));
  EXPECT_EQ(termRequests, V{"0 6"});  // the new outgoing termination's create
  ASSERT_NE(w.terms.GetOutgoingTerm(1, 6), nullptr);
  EXPECT_EQ(contextRequests, V{"0 129 tag 2 [40 s3] [6 s1]"});
  EXPECT_EQ(Waits(6), "81 00 02");
}

TEST_F(Q584Conn, Refusals) {
  Node(5, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Node(6, NodeTypeAnalogLine, nsOnline);  // no termination
  Node(7, NodeTypeRtpB001, nsOnline);
  Hold(7, 42);
  Node(8, NodeTypeAnalogLine, nsOnline);
  Hold(8, 43);
  Command("02 05 00 09 00");     // node 9 has no descriptor
  Command("0A 08 00 05 00");     // operator 8 is not of a permanent type
  Command("0A 07 00 09 00");     // the other node has no descriptor
  Command("0A 07 00 06 00 01");  // the other node has no usable termination
  Command("0A 08 00");           // disconnect form, operator not permanent
  Command("02 05 00 05 00");     // a node with itself
  Command("0A 07 00 07 00");
  EXPECT_EQ(Sent(), (V{"1F 02 05 04", "1F 0A 08 04", "1F 0A 07 04", "1F 0A 07 06", "1F 0A 08 04", "1F 02 05 06",
                       "1F 0A 07 06"}));
  EXPECT_EQ(Waits(5), "");
  EXPECT_EQ(Waits(7), "");
  EXPECT_TRUE(contextRequests.empty());
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmOperConnect <Oper=8>,<Node2=5>,<mode=0>"));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmOperDisconnect <Oper=8>"));

  // No context id free.
  w.Forget();
  while (q->ContextIDs.AllocateContextID() >= 0) {
  }
  Command("02 05 00 08 00");
  Command("0A 07 00 05 00");
  EXPECT_EQ(Sent(), (V{"1F 02 05 06", "1F 0A 07 06"}));
  EXPECT_TRUE(contextRequests.empty());
  EXPECT_EQ(w.contexts.GetCount(), 0);
}

TEST_F(Q584Conn, UnsentCreateReportsBothNodesAndForgetsTheContext) {
  Node(5, NodeTypeAnalogLine, nsOnline);
  Node(6, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Hold(6, 41);
  contextSent = false;
  Command("02 05 00 06 00");
  EXPECT_EQ(contextRequests.size(), 1u);
  EXPECT_EQ(w.contexts.GetCount(), 0);
  EXPECT_FALSE(q->ContextIDs.InUse(129));
  EXPECT_EQ(Waits(5), "");
  EXPECT_EQ(Waits(6), "");
  EXPECT_EQ(Sent(), (V{"02 05 00", "02 06 00"}));  // the node status of each
}

TEST_F(Q584Conn, TerminationNotToBeHadReportsBothNodes) {
  Node(5, NodeTypeAnalogLine, nsAnswered);  // answered, termination lost
  Node(6, NodeTypeAnalogLine, nsOnline);
  Hold(6, 41);
  Command("02 05 00 06 00");
  EXPECT_TRUE(w.Logged(
      "CRITICAL ERROR HAPPENED [Method 'ActivateTermByNode', MSG 'LOST RESOURCE NODE №5', ErrPoint 0]"));
  EXPECT_EQ(Sent(), (V{"05 05 00", "02 06 00"}));
  EXPECT_TRUE(contextRequests.empty());
  EXPECT_EQ(q->ContextIDs.AllocateContextID(), 129);  // none was taken
}

TEST_F(Q584Conn, ReconnectingAConnectedPairRebuildsIt) {
  Node(5, NodeTypeAnalogLine, nsOnline);
  Node(6, NodeTypeAnalogLine, nsOnline);
  Hold(5, 40);
  Hold(6, 41);
  ASSERT_EQ(q->ContextIDs.AllocateContextID(), 129);
  Context(129, ckNodes);
  for (int n : {5, 6}) {
    q->Nodes[n].ConnectionKind = ckNodes;
    q->Nodes[n].ContextId = 129;
  }
  Command("02 05 00 06 00");
  // One destroy (the second does not go out), then the new context.
  EXPECT_EQ(contextRequests, (V{"1 129 tag 2", "0 130 tag 2 [40 s3] [41 s3]"}));
  EXPECT_EQ(Waits(5), "00 00 00 82 00 02");
  EXPECT_EQ(Waits(6), "82 00 02");
  EXPECT_EQ(q->Nodes[6].ConnectionKind, ckNone);
  EXPECT_EQ(q->Nodes[6].ContextId, 0);
}

TEST_F(Q584Conn, OperDisconnect) {
  Node(7, NodeTypeRtpB001, nsOnline);
  Hold(7, 42);
  Command("0A 07 00");  // in no connection: answered at once
  EXPECT_EQ(Sent(), V{"0A 07 00"});
  Context(200, ckOperator);
  q->Nodes[7].ContextId = 200;
  w.Forget();
  Command("0A 07 00");
  EXPECT_EQ(contextRequests, V{"1 200 tag 1"});
  EXPECT_TRUE(Sent().empty());  // answered with the destroy reply
}

}  // namespace

namespace {

// The terminations' reports of the new context complete the connection.
TEST_F(Q584Conn, ReportsCompleteTheConnection) {
  Node(5, NodeTypeAnalogLine, nsOnline);
  Node(6, NodeTypeAnalogLine, nsOnline);
  // Outgoing terminations carry their node's number as id.
  TCustomMeltarTermination* a = Hold(5, 5);
  TCustomMeltarTermination* c = Hold(6, 6);
  Command("02 05 00 06 00 01");
  a->MediaStream = streamBoth;  // as the reports give them
  c->MediaStream = streamInput;
  q->ProcessContextState(a, 5, 129);
  EXPECT_TRUE(Sent().empty());
  q->ProcessContextState(c, 6, 129);
  EXPECT_EQ(Sent(), V{"09 05 00 06 00 01"});  // node 6 listens only
  EXPECT_EQ(Waits(6), "");
  EXPECT_EQ(w.contexts.Find(1, 129)->GetMemberCount(), 2);
}

}  // namespace

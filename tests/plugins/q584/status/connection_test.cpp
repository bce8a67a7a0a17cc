// msConnected and msOperConnected from the contexts of the model: node order,
// listen-only connections, the states that may be reported, and contexts
// whose members the model no longer backs.
#include "Q584StatusFixture.h"

namespace {

// Pins down how two-member contexts become connection messages for nodes and operators.
// ConnectionTest and OperTest each build a valid context, and the tests then spoil one part of it,
// such as a stream, a node state or a termination, and compare the captured octets and log.
// SendNodeStatus starts from a node's table entry and finds the context through it, while the
// other senders are handed the context directly. Error points are numbered separately per sender:
// too many terminations is point 1 for SendConnectedByContext and point 0 for
// SendOperConnectedByContext.
const char* const Connected = "SendConnectedByContext";
const char* const OperConnected = "SendOperConnectedByContext";

// Node 5 (incoming termination 100) and node 300 (outgoing termination 300)
// in context 7 of kind 2.
class ConnectionTest : public Q584StatusTest {
 protected:
  // Table entries and context must agree for SendNodeStatus to find the connection: both nodes
  // carry context id 7, and the members lead back to nodes 5 and 300. Node 5 comes from the
  // PluginTag of termination 100, node 300 from the termination id itself.
  TMeltarContext* Build(TMediaStream stream5, TMediaStream stream300, TNodeState state5 = nsAnswered,
                        TNodeState state300 = nsOnline) {
    Connect(5, state5, 7);
    Connect(300, state300, 7);
    TMeltarContext* context = Context(7, ckNodes);
    context->AddTermination(Incoming(100, 5, stream5));
    context->AddTermination(Outgoing(300, stream300));
    return context;
  }
};

// Nodes go out low octet first, so 300 = 0x012C is 0x2C, 0x01. Mode 0 appears in the log but adds
// no octet; a listen-only connection appends a 1.
TEST_F(ConnectionTest, AnsweredNodeInAConnectionReportsTheConnection) {
  Build(streamBoth, streamBoth);
  Q584Status::SendNodeStatus(Env(), 5);
  ExpectSent({9, 5, 0, 0x2C, 0x01}, "#Q584 SYSTEM# >> msConnected <Node=5,NodeTo=300,Mode=0>");
  // The other node reports the same connection, in member order.
  Reset();
  Q584Status::SendNodeStatus(Env(), 300);
  ExpectSent({9, 5, 0, 0x2C, 0x01}, "#Q584 SYSTEM# >> msConnected <Node=5,NodeTo=300,Mode=0>");
}

TEST_F(ConnectionTest, ListenOnlyPutsTheNodeWithBothDirectionsFirst) {
  // Node 5 is the first member but has the input stream only, so the pair is swapped to 300, 5.
  // GetConnectionNodes must return the swapped order too.
  TMeltarContext* context = Build(streamInput, streamBoth);
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectSent({9, 0x2C, 0x01, 5, 0, 1}, "#Q584 SYSTEM# >> msConnected <Node=300,NodeTo=5,Mode=1>");

  int32_t node = -1, other = -1;
  bool listenOnly = false;
  EXPECT_TRUE(Q584Status::GetConnectionNodes(Env(), context, node, listenOnly, other));
  EXPECT_EQ(node, 300);
  EXPECT_EQ(other, 5);
  EXPECT_TRUE(listenOnly);
}

TEST_F(ConnectionTest, SecondMemberListeningKeepsTheOrder) {
  // A listening node in an incoming-call state may still be reported.
  TMeltarContext* context = Build(streamBoth, streamInput, nsAnswered, nsIncomingCall);
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectSent({9, 5, 0, 0x2C, 0x01, 1}, "#Q584 SYSTEM# >> msConnected <Node=5,NodeTo=300,Mode=1>");
}

// Finding the connection and sending it apply different state rules. Because the connection is
// found, no msAnswer replaces it when the send is dropped, and the node reports nothing at all.
TEST_F(ConnectionTest, BothWaysNeedBothNodesTalking) {
  // Found as the node's connection (state 4 is allowed there), but not sent.
  Build(streamBoth, streamBoth, nsAnswered, nsIncomingCall);
  Q584Status::SendNodeStatus(Env(), 5);
  ExpectNothing({"#Q584 SYSTEM# >> IGNORE STATE CONNECTED F2 (Node=300,Status=4)"});

  // Left unset because just the return value matters when the call fails.
  int32_t node, other;
  bool listenOnly;
  EXPECT_FALSE(Q584Status::GetConnectionNodes(Env(), contexts.Find(1, 7), node, listenOnly, other));
}

TEST_F(ConnectionTest, ListenOnlyNeedsTalkingOrCalledNodes) {
  // The listener, node 5, is busy. F3 is the listen-only state check, as F2 is the one for
  // connections with both directions.
  TMeltarContext* context = Build(streamInput, streamBoth, nsBusy, nsOnline);
  Q584Status::SendConnectedByContext(Env(), context);
  // After the swap node 300 comes first; node 5 is the one in the wrong state.
  ExpectNothing({"#Q584 SYSTEM# >> IGNORE STATE CONNECTED F3 (Node=5,Status=5)"});
}

TEST_F(ConnectionTest, StreamsThatAreNotAConnectionAreIgnored) {
  TMeltarContext* context = Build(streamBoth, streamOutput);
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectNothing({"#Q584 SYSTEM# >> IGNORE STATE CONNECTED F1 (TS_1=3,TS_2=2)"});

  // An outgoing member whose termination is gone counts with stream 0.
  Reset();
  // The outgoing member still yields node 300 through its id, so the missing termination shows up
  // as stream 0 and not as a missing node.
  terms.SetOutgoingTerm(Ctl, 300, nullptr);
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectNothing({"#Q584 SYSTEM# >> IGNORE STATE CONNECTED F1 (TS_1=3,TS_2=0)"});
}

// Each change stops the context from counting as node 5's connection, so its own state, answered,
// is reported instead. Compare the busy node here with the incoming-call state above, which still
// counts as connected.
TEST_F(ConnectionTest, NodeStatusFallsBackWhenTheContextIsNotATwoNodeConnection) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture and reach the model through the
    // fixture passed in.
    void (*spoil)(ConnectionTest&);
  };
  const Case cases[] = {
      {"conference", [](ConnectionTest& t) { SetContextKind(*t.contexts.Find(1, 7), ckConference); }},
      {"other node not connected", [](ConnectionTest& t) { t.nodes[300].ConnectionKind = ckOperator; }},
      {"other node busy", [](ConnectionTest& t) { t.nodes[300].State = nsBusy; }},
      {"no context id", [](ConnectionTest& t) { t.nodes[5].ContextId = 0; }},
      {"node not a member", [](ConnectionTest& t) { t.terms.GetIncomingTerm(1, 100)->PluginTag = 6; }},
      {"termination gone", [](ConnectionTest& t) { t.terms.SetIncomingTerm(1, 100, nullptr); }},
      {"third member", [](ConnectionTest& t) { Member(t.contexts.Find(1, 7), 8, refOutgoing); }},
  };
  for (const Case& c : cases) {
    // The node table is not cleared: Build rewrites the state, connection kind and context id of
    // nodes 5 and 300, which undoes the previous case's change.
    contexts.Clear();
    terms.Clear();
    Reset();
    Build(streamBoth, streamBoth);
    c.spoil(*this);
    Q584Status::SendNodeStatus(Env(), 5);
    ExpectSent({5, 5, 0}, "#Q584 SYSTEM# >> msAnswer <Node=5>");
    // An ASSERT inside ExpectSent leaves that helper only, so the loop checks for failure itself
    // and stops with the name of the case.
    if (HasFailure()) FAIL() << c.name;
  }
}

TEST_F(ConnectionTest, InconsistentContextsAreNeverSent) {
  TMeltarContext* context = Build(streamBoth, streamBoth);
  Q584Status::SendConnectedByContext(Env(), nullptr);
  ExpectNothing({Critical(Connected, "msConnected - NO object", 0)});

  Reset();
  // Losing the first member's termination gives point 3; the swapped context below loses the
  // second one's and gives point 2.
  terms.SetIncomingTerm(Ctl, 100, nullptr);
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectNothing({Critical(Connected, "msConnected - NO 'node'", 3)});

  // The second member's termination missing: point 2.
  Reset();
  TMeltarContext* swapped = Context(8, ckNodes);
  swapped->AddTermination(terms.GetOutgoingTerm(Ctl, 300));
  Member(swapped, 101, refIncoming);
  Q584Status::SendConnectedByContext(Env(), swapped);
  ExpectNothing({Critical(Connected, "msConnected - NO 'node'", 2)});

  Reset();
  // Termination 100 is still missing, yet only the member count is logged, so it is checked before
  // the nodes are resolved.
  Member(context, 8, refOutgoing);
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectNothing({Critical(Connected, "msConnected - too much terminations", 1)});

  Reset();
  // One member is not an error: nothing is sent or logged.
  TMeltarContext* single = Context(9, ckNodes);
  single->AddTermination(terms.GetOutgoingTerm(Ctl, 300));
  Q584Status::SendConnectedByContext(Env(), single);
  ExpectNothing();
}

TEST_F(ConnectionTest, NodeFromTheModelAbove511IsRefused) {
  TMeltarContext* context = Build(streamBoth, streamBoth);
  // 512 is one above the highest node, 511. The sender logs the refusal and GetConnectionNodes
  // returns false for the same context.
  terms.GetIncomingTerm(Ctl, 100)->PluginTag = 512;
  Q584Status::SendConnectedByContext(Env(), context);
  ExpectNothing({Critical(Connected, "BAD VALUE 'node'", 4)});

  int32_t node, other;
  bool listenOnly;
  EXPECT_FALSE(Q584Status::GetConnectionNodes(Env(), context, node, listenOnly, other));
}

// Operator 3 (incoming termination 40) with node 12 (outgoing termination 12).
class OperTest : public Q584StatusTest {
 protected:
  // The flag changes the member order only; operator 3 and node 12 keep the same terminations, so
  // both orders must give the same message.
  TMeltarContext* Build(bool operFirst = true) {
    Configure(3, nsOnline, NodeTypeBriOperator);
    Configure(12, nsOnline);
    TMeltarContext* context = Context(20, ckOperator);
    TCustomMeltarTermination* oper = Incoming(40, 3, streamBoth);
    TCustomMeltarTermination* node = Outgoing(12, streamBoth);
    context->AddTermination(operFirst ? oper : node);
    context->AddTermination(operFirst ? node : oper);
    return context;
  }
};

TEST_F(OperTest, NamesTheNodeThatIsNotTheOperator) {
  Q584Status::SendOperConnectedByContext(Env(), Build(true), 3);
  ExpectSent({10, 3, 0, 12, 0}, "#Q584 SYSTEM# >> msOperConnected <Oper=3,NodeTo=12,Mode=0>");
  contexts.Clear();
  Reset();
  Q584Status::SendOperConnectedByContext(Env(), Build(false), 3);
  ExpectSent({10, 3, 0, 12, 0}, "#Q584 SYSTEM# >> msOperConnected <Oper=3,NodeTo=12,Mode=0>");
}

// A null context means disconnect, sent as the operator's number without a second node. Other node
// types and nodes that are not configured are skipped without a log line.
TEST_F(OperTest, DisconnectIsReportedForPermanentOperatorsOnly) {
  Configure(300, nsOnline, NodeTypeRtpB001);
  Q584Status::SendOperConnectedByContext(Env(), nullptr, 300);
  ExpectSent({10, 0x2C, 0x01}, "#Q584 SYSTEM# >> msOperConnected <Oper=300,Mode=Disconnect>");

  // (0xE031 & 7) = 1: a BRI operator channel counts as permanent.
  Reset();
  Configure(3, nsOnline, NodeTypeBriOperator);
  Q584Status::SendOperConnectedByContext(Env(), nullptr, 3);
  ExpectSent({10, 3, 0}, "#Q584 SYSTEM# >> msOperConnected <Oper=3,Mode=Disconnect>");

  Reset();
  Configure(3, nsOnline, NodeTypeAnalogLine);
  Q584Status::SendOperConnectedByContext(Env(), nullptr, 3);
  Q584Status::SendOperConnectedByContext(Env(), nullptr, 4);  // not configured
  ExpectNothing();
}

TEST_F(OperTest, VanishedTerminationIsReplacedByItsId) {
  TMeltarContext* context = Build(false);
  terms.SetIncomingTerm(Ctl, 40, nullptr);  // the operator's; its id stands in
  Q584Status::SendOperConnectedByContext(Env(), context, 3);
  ExpectSent({10, 3, 0, 40, 0}, "#Q584 SYSTEM# >> msOperConnected <Oper=3,NodeTo=40,Mode=0>");
  EXPECT_EQ(cap.lines.front(), Critical(OperConnected, "msOperConnected - NO 'node'", 2));
}

TEST_F(OperTest, OutOfRangeNodesAndCrowdedContextsAreRefused) {
  TMeltarContext* context = Build(true);
  // A stand-in id that cannot be a node is not sent.
  auto* far = new TSignallingMeltarTermination(4000, Ctl, refIncoming);
  terms.SetIncomingTerm(Ctl, 4000, far);
  TMeltarContext* farContext = Context(21, ckOperator);
  farContext->AddTermination(terms.GetIncomingTerm(Ctl, 40));
  farContext->AddTermination(far);
  terms.SetIncomingTerm(Ctl, 4000, nullptr);
  Q584Status::SendOperConnectedByContext(Env(), farContext, 3);
  ExpectNothing({Critical(OperConnected, "msOperConnected - NO 'node'", 2),
                 Critical(OperConnected, "BAD VALUE 'node'", 4)});

  Reset();
  // The operator argument has the same limit of 511, with or without a context. Unlike the
  // unconfigured node 4, which is skipped silently, 512 is logged.
  Q584Status::SendOperConnectedByContext(Env(), context, 512);
  Q584Status::SendOperConnectedByContext(Env(), nullptr, 512);
  ExpectNothing({Critical(OperConnected, "BAD VALUE 'node'", 4), Critical(OperConnected, "BAD VALUE 'node'", 4)});

  Reset();
  // A third member is refused even though the operator and node 12 are both intact.
  Member(context, 13, refOutgoing);
  Q584Status::SendOperConnectedByContext(Env(), context, 3);
  ExpectNothing({Critical(OperConnected, "msOperConnected - too much terminations", 0)});
}

}  // namespace

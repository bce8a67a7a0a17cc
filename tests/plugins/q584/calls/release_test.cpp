// cmFree, cmLockIncomingCall, cmDisconnect, cmBlocking and cmHold: requests
// made, node states changed, messages sent.
#include "tests/common/Q584CallsFixture.h"

namespace {

TEST_F(Q584Calls, FreeAlertsTheIncomingTermOnly) {
  Node(5, NodeTypeAnalogLine, nsIncomingCall);
  auto* incoming = Hold(5, TNodeTermTable::Incoming, 40);
  // A command is its code, the node number with the low byte first, then any parameters: 08 is
  // cmFree and 05 00 is node 5.
  Command("08 05 00");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Term, incoming);
  EXPECT_EQ(requests[0].Code, trcActivate);
  EXPECT_EQ(requests[0].Activate, activateAlerting);
  // Alerting is only requested here, so the node stays in its incoming call state.
  EXPECT_EQ(q->Nodes[5].State, nsIncomingCall);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmFree <Node=5>"));

  // Outgoing table only, and no descriptor: reason 7.
  requests.clear();
  Node(6, NodeTypeAnalogLine, nsIdle);
  Hold(6, TNodeTermTable::Outgoing, 6);
  Command("08 06 00");
  Command("08 07 00");
  // A refusal is 1F, the refused command's code, the low byte of the node number and a reason.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1F 08 06 07", "1F 08 07 07"}));
  EXPECT_TRUE(requests.empty());
}

TEST_F(Q584Calls, LockIncomingCallSetsAndReportsTheMode) {
  tNodeTableElement& e = Node(0x105, NodeTypeAnalogLine, nsIdle);
  // Node 0x105 travels as 05 01, and the log shows it in decimal as 261. The last byte is the mode
  // to set.
  Command("09 05 01 01");
  EXPECT_EQ(Underlying(e.LockMode), 1);
  Command("09 05 01");  // no mode byte: the current mode only
  Command("09 06 00 01");  // not configured
  // The second report repeats mode 1, which the first command stored. The unconfigured node gets
  // two messages, the refusal with reason 6 and then a mode report with the value 2.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"15 05 01 01", "15 05 01 01", "1F 09 06 06", "15 06 00 02"}));
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmLockIncomingCall <Node=261, Reason=1>"));
}

// One row of the disconnect table: the node's type and state and whether it holds a termination,
// the command, then the expected request, the state afterwards and the messages sent.
struct DisconnectCase {
  const char* name;
  uint16_t type;
  TNodeState state;
  bool term;
  std::string command;
  TTermRequestCode code;  // ignored without termination
  int32_t cause;
  TNodeState after;
  std::vector<std::string> sent;
};

class Disconnect : public Q584Calls, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(Disconnect, RequestStateAndStatus) {
  const DisconnectCase& c = GetParam();
  Node(5, c.type, c.state);
  if (c.term) Hold(5, TNodeTermTable::Outgoing, 5);
  Command(c.command);
  if (c.term) {
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Code, c.code);
    // A cause belongs to a release only. The other request in the table is the unblock, which is
    // recognised by its Block field instead.
    if (c.code == trcRelease) EXPECT_EQ(requests[0].Cause, c.cause);
    else EXPECT_EQ(requests[0].Block, 1);
  } else {
    EXPECT_TRUE(requests.empty());
  }
  EXPECT_EQ(q->Nodes[5].State, c.after);
  EXPECT_EQ(Sent(), c.sent);
}

using V = std::vector<std::string>;
// Without a fourth byte the cause is 16; 1F gives 31. A status message starts with a code for the
// node's state, followed by the node number: 00 idle, 06 busy, 0F out of service. The last of
// these adds a status byte, here C6, which is 198.
INSTANTIATE_TEST_SUITE_P(
    Cases, Disconnect,
    ::testing::Values(
        // State 9 has no status message.
        DisconnectCase{"DefaultCause16", NodeTypeAnalogLine, nsOnline, true, "03 05 00", trcRelease, 16,
                       nsReleaseRequested, V{}},
        DisconnectCase{"GivenCause", NodeTypeAnalogLine, nsBusy, true, "03 05 00 1F", trcRelease, 31,
                       nsReleaseRequested, V{}},
        DisconnectCase{"OutOfServiceKeepsState", NodeTypeAnalogLine, nsOutOfService, true, "03 05 00", trcRelease,
                       16, nsOutOfService, V{"0F 05 00 C6"}},
        DisconnectCase{"BlockedUnblocksToIdle", NodeTypeAnalogLine, nsBlocked, true, "03 05 00", trcUnblock, 0,
                       nsIdle, V{"00 05 00"}},
        DisconnectCase{"PermanentKeepsStateSilently", NodeTypeRtpC001, nsOnline, true, "03 05 00", trcRelease, 16,
                       nsOnline, V{}},
        DisconnectCase{"NoTermReportsState", NodeTypeAnalogLine, nsBusy, false, "03 05 00", trcRelease, 0, nsBusy,
                       V{"06 05 00"}},
        DisconnectCase{"NoTermBlockedSilent", NodeTypeAnalogLine, nsBlocked, false, "03 05 00", trcRelease, 0,
                       nsBlocked, V{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q584Calls, DisconnectOfUnconfiguredNodeDoesNothing) {
  Command("03 05 00");
  EXPECT_TRUE(w.sent.empty());
  // The log line is written even for a node that isn't configured, and already shows the default
  // cause 16.
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmDisconnect <Node=5, Reason=16>"));
}

TEST_F(Q584Calls, BlockingBlocksNodesWithTermination) {
  Node(5, NodeTypeAnalogLine, nsIdle);
  Hold(5, TNodeTermTable::Outgoing, 5);
  Command("0C 05 00");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, trcBlock);
  EXPECT_EQ(requests[0].Block, 1);
  // The state changes together with the request, without waiting for a reply, and the status 0C 05
  // 00 reports it at once.
  EXPECT_EQ(q->Nodes[5].State, nsBlocked);
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmBlocking <Node=5>"));

  // No termination: the current status only; permanent: no state change, no
  // message; unconfigured: nothing.
  Node(6, NodeTypeAnalogLine, nsIdle);
  Command("0C 06 00");
  Node(7, NodeTypeRtpC001, nsOnline);
  Hold(7, TNodeTermTable::Outgoing, 7);
  Command("0C 07 00");
  Command("0C 08 00");
  EXPECT_EQ(q->Nodes[6].State, nsIdle);
  EXPECT_EQ(q->Nodes[7].State, nsOnline);
  EXPECT_EQ(Sent(), (V{"0C 05 00", "00 06 00"}));
  // The second request is for permanent node 7: its termination is blocked too, although the node
  // keeps its state and nothing is reported. Nodes 6 and 8 have no termination and add none.
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(Q584Calls, HoldLeavesTheConnectionOfBothNodes) {
  // Both nodes are online, hold a termination streaming both ways and name context 200, so the
  // hold of one can find the other through the context.
  for (int32_t n : {10, 11}) {
    Node(n, NodeTypeAnalogLine, nsOnline);
    q->Nodes[n].ContextId = 200;
    q->Nodes[n].ConnectionKind = ckNodes;
    Hold(n, TNodeTermTable::Outgoing, n)->MediaStream = streamBoth;
  }
  TMeltarContext* context = Context(200, ckNodes);
  context->AddTermination(w.terms.GetOutgoingTerm(1, 10));
  context->AddTermination(w.terms.GetOutgoingTerm(1, 11));
  Command("04 0B 00");
  // An entry is the request code and the context id. One destroy of context 200 ends the
  // connection for both nodes.
  EXPECT_EQ(contextRequests, V{"1 200"});
  // A wait entry has three bytes: the context id with the low byte first, then the kind. All zeros
  // means that the node is to end up in no context. Node 10 gets one as well, because the destroy
  // takes it out too.
  EXPECT_EQ(Waits(11), "00 00 00");
  EXPECT_EQ(Waits(10), "00 00 00");
  EXPECT_TRUE(requests.empty());  // the call stays up
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmHold <Node=11>"));

  // Again before the leave is reported: the pending empty entry names no
  // context, so no second destroy, one more empty entry.
  Command("04 0B 00");
  EXPECT_EQ(contextRequests, V{"1 200"});
  EXPECT_EQ(Waits(11), "00 00 00 00 00 00");
}

TEST_F(Q584Calls, HoldByContextKind) {
  // Voice connection: flag 1, one wait entry.
  tNodeTableElement& v = Node(20, NodeTypeAnalogLine, nsOnline);
  Hold(20, TNodeTermTable::Outgoing, 20);
  v.ContextId = 300;
  Context(300, ckVoice);
  Command("04 14 00");
  // Flag 1 marks a hold that leaves a voice context; a seizure that answers an incoming call out
  // of a voice context sets flag 2 instead.
  EXPECT_EQ(v.Flags, 1u);
  EXPECT_EQ(Waits(20), "00 00 00");

  // Conference: the conference unit removes the node (number = id - 1).
  tNodeTableElement& c = Node(21, NodeTypeAnalogLine, nsOnline);
  Hold(21, TNodeTermTable::Outgoing, 21);
  c.ContextId = 8;
  Context(8, ckConference);
  Command("04 15 00");
  // Context 8 is conference unit 7, so the entry reads unit 7, node 21. The conference goes on
  // without the node: the context requests checked further down hold no destroy for context 8.
  EXPECT_EQ(q->ConfLeaves, V{"7 21"});
  EXPECT_EQ(Waits(21), "00 00 00");

  // A pending join names the context: it is what the node leaves.
  tNodeTableElement& p = Node(22, NodeTypeAnalogLine, nsOnline);
  Hold(22, TNodeTermTable::Outgoing, 22);
  // 2D 01 read low byte first is 0x012D, or 301. The node's ContextId isn't set, so the wait entry
  // alone leads to the context.
  p.WaitList = std::string("\x2D\x01\x02", 3);  // context 301, kind 2
  Context(301, ckNodes);
  Command("04 16 00");
  // The list was not cleared since the voice case, hence its request for context 300 comes first.
  EXPECT_EQ(contextRequests, (V{"1 300", "1 301"}));
  // The pending join stays in the list and the leave is appended behind it, so the entries keep
  // the order in which their requests were made.
  EXPECT_EQ(Waits(22), "2D 01 02 00 00 00");

  // A stale wait entry: one more empty entry; no context at all: the status.
  tNodeTableElement& s = Node(23, NodeTypeAnalogLine, nsOnline);
  Hold(23, TNodeTermTable::Outgoing, 23);
  // The entry names context 302 (0x012E), which the test never creates.
  s.WaitList = std::string("\x2E\x01\x02", 3);
  Node(24, NodeTypeAnalogLine, nsOnline);
  Hold(24, TNodeTermTable::Outgoing, 24);
  Command("04 17 00");
  Command("04 18 00");
  EXPECT_EQ(Waits(23), "2E 01 02 00 00 00");
  // Node 24 (0x18) has a termination but neither a wait entry nor a context id, so there is
  // nothing to leave and its online status is sent.
  EXPECT_EQ(Sent(), V{"02 18 00"});
}

TEST_F(Q584Calls, GetNodeContextByWaitListAndContextId) {
  tNodeTableElement& e = Node(5, NodeTypeAnalogLine, nsOnline);
  int32_t id = 0;
  TContextKind kind = static_cast<TContextKind>(9);
  EXPECT_EQ(q->GetNodeContext(5, id, kind), nullptr);
  // An id of -1 means that the node has neither a wait entry nor a current context. This differs
  // from the 0 below, where the newest wait entry is an empty one.
  EXPECT_EQ(id, -1);
  TMeltarContext* current = Context(140, ckNodes);
  e.ContextId = 140;
  EXPECT_EQ(q->GetNodeContext(5, id, kind), current);
  EXPECT_EQ(id, 140);
  EXPECT_EQ(kind, ckNodes);
  // The newest wait entry wins over the current context.
  TMeltarContext* pending = Context(141, ckVoice);
  // The oldest entry comes first: context 140 with kind 2, then context 141 with kind 1. The
  // length 6 is given because the bytes contain zeros, at the first of which a plain literal would
  // end.
  e.WaitList = std::string("\x8C\x00\x02\x8D\x00\x01", 6);
  EXPECT_EQ(q->GetNodeContext(5, id, kind), pending);
  EXPECT_EQ(id, 141);
  EXPECT_EQ(kind, ckOperator);  // the kind the entry expects
  // A pending leave is now the newest entry. It hides the older entry for context 141 as well as
  // the current context 140, so a caller sees the node as already out of both.
  e.WaitList += std::string(3, '\0');
  EXPECT_EQ(q->GetNodeContext(5, id, kind), nullptr);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(kind, ckNone);
}

}  // namespace

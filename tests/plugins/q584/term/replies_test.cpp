// Replies to the node's termination commands and the controller's abort: the
// node's state and status code, what the control program hears, and the
// termination leaving its holder.
#include "tests/plugins/q584/term/Q584TermFixture.h"

namespace {

using Q584Replies = Q584TermTest;

// A failed create reports a line error, drops the termination and leaves the node out of service,
// unless its hardware is still there, in which case a second message brings it back at once.
// Errors turn into status codes: 1 gives 200 (C8), 0 gives 194 (C2), 2 gives 201 (C9), 3 gives 20
// (14), 18 gives 202 (CA).
TEST_F(Q584Replies, CreateReply) {
  struct tCase {
    const char* name;
    uint16_t type;
    tTermReplyResult result;
    TNodeState state;
    TNodeState after;
    // Compared for failed replies only; the 0 in the success rows says nothing about the node.
    int32_t status;
    std::vector<std::string> bytes;
    bool termKept;
  };
  const std::vector<tCase> cases = {
      {"success: ready for the number", NodeTypeAnalogLine, Ok(), nsIdle, nsReadyForNumber, 0, {"08 07 00"}, true},
      {"success in another state: no message", NodeTypeAnalogLine, Ok(), nsAnswered, nsAnswered, 0, {}, true},
      {"notExists, line gone", NodeTypeAnalogLine, Fail(1), nsIdle, nsOutOfService, 200, {"0F 07 00 C8"}, false},
      {"insufficientResources", NodeTypeAnalogLine, Fail(0), nsIdle, nsOutOfService, 194, {"0F 07 00 C2"}, false},
      {"badReference", NodeTypeAnalogLine, Fail(2), nsIdle, nsOutOfService, 201, {"0F 07 00 C9"}, false},
      {"nonApplicableOperation", NodeTypeAnalogLine, Fail(3), nsIdle, nsOutOfService, 20, {"0F 07 00 14"}, false},
      {"error 18", NodeTypeAnalogLine, Fail(18), nsIdle, nsOutOfService, 202, {"0F 07 00 CA"}, false},
      {"error 19 keeps the status code", NodeTypeAnalogLine, Fail(19), nsIdle, nsOutOfService, 55, {"0F 07 00 37"},
       false},
      {"failure, hardware still there: back at once", NodeTypeIpSignalling, Fail(1), nsIdle, nsIdle, 0,
       {"0F 07 00 C8", "00 07 00"}, false},
      {"failure of a permanent node, hardware there: online", NodeTypeRtpB001, Fail(1), nsOnline, nsOnline, 0,
       {"0F 07 00 C8", "02 07 00"}, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    terms.Clear();
    Configure(7, c.type, c.state);
    // Has to follow Configure, which zeroes the code. The row for error 19 finds this 55 again as
    // 37 in its message.
    Node(7).StatusCode = 55;
    Node(7).WaitList = "abc";
    TSignallingMeltarTermination* term = NodeTerm(7);
    // Set to active so that the change to inactive on success can be seen.
    term->State = termStateActive;
    Forget();
    // Goes through the model and the notifier, the path of a real reply, instead of calling the
    // plug-in directly.
    term->OnCreateReply(c.result);
    EXPECT_EQ(sent, c.bytes);
    EXPECT_EQ(Node(7).State, c.after);
    if (!c.result.Success) { EXPECT_EQ(Node(7).StatusCode, c.status); }
    EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 7) != nullptr, c.termKept);
    // The termination is read only if the holder still has it; in the other rows the pointer must
    // not be followed any more.
    if (c.termKept) {
      EXPECT_EQ(term->State, termStateInactive);
    } else {
      EXPECT_EQ(Node(7).TermId, -1);
      EXPECT_EQ(Node(7).TermTable, TNodeTermTable::None);
    }
    if (c.after == nsIdle && !c.result.Success) { EXPECT_TRUE(Node(7).WaitList.empty()); }
    EXPECT_TRUE(requests.empty());
  }
}

// The fax mode must be set before the reply, since the reply itself triggers the activation, here
// with variant 3.
TEST_F(Q584Replies, CreatedFaxTerminationIsActivatedForTheFax) {
  Configure(7, NodeTypeModem, nsIdle);
  Node(7).FaxMode = TFaxMode::Receive;
  auto* term = NodeTerm<TModemMeltarTermination>(7);
  term->OnCreateReply(Ok());
  EXPECT_EQ(sent, std::vector<std::string>{"08 07 00"});
  EXPECT_EQ(requests, std::vector<std::string>{"out 7 activate 3"});
}

TEST_F(Q584Replies, FailedFaxTerminationEndsTheFaxOperation) {
  Configure(7, NodeTypeModem, nsIdle);
  Node(7).FaxMode = TFaxMode::Transmit;
  Node(7).FaxFileName = "/x";
  NodeTerm<TModemMeltarTermination>(7)->OnCreateReply(Fail(1));
  // The recording override catches these two calls, so their order and mode values are checked
  // without a modem message on the wire.
  EXPECT_EQ(q->Calls, (std::vector<std::string>{"SendModemOperation 7 4", "SendModemOperation 7 3"}));
  EXPECT_EQ(Node(7).FaxMode, TFaxMode::Off);
  EXPECT_TRUE(Node(7).FaxFileName.empty());
}

// The reply to a release frees the node: connection, context id and wait list are cleared and the
// termination leaves its holder. The four parts use different nodes, so none depends on what the
// one before left behind.
TEST_F(Q584Replies, ReleaseReply) {
  // Two nodes joined in context 5; the released one lets the context go.
  Configure(7, NodeTypeAnalogLine, nsAnswered);
  Node(7).ConnectionKind = ckNodes;
  Node(7).ContextId = 5;
  Node(7).WaitList = "abc";
  auto* context = new TMeltarContext(5, Ctl);
  context->State = csCreated;
  // Filed under the id that the node holds in ContextId; the number is what ties the two together.
  contexts.Add(Ctl, 5, context);
  NodeTerm(7)->OnReleaseReply(Ok());
  EXPECT_EQ(requests, std::vector<std::string>{"context 5 destroy"});
  EXPECT_EQ(sent, std::vector<std::string>{"00 07 00"});
  EXPECT_EQ(Node(7).State, nsIdle);
  EXPECT_EQ(Node(7).ConnectionKind, ckNone);
  EXPECT_EQ(Node(7).ContextId, 0);
  EXPECT_TRUE(Node(7).WaitList.empty());
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 7), nullptr);

  // A permanent node goes online without a word; a node out of service stays.
  Forget();
  Configure(8, NodeTypeRtpB001, nsAnswered);
  NodeTerm(8)->OnReleaseReply(Ok());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Node(8).State, nsOnline);
  Configure(9, NodeTypeAnalogLine, nsOutOfService);
  // The stored code is repeated to the control program: 198 is C6.
  Node(9).StatusCode = 198;
  NodeTerm(9)->OnReleaseReply(Ok());
  EXPECT_EQ(Node(9).State, nsOutOfService);
  EXPECT_EQ(sent, std::vector<std::string>{"0F 09 00 C6"});

  // A failed release puts the node out of service.
  Forget();
  Configure(10, NodeTypeAnalogLine, nsAnswered);
  // The same translation as for a failed create: error 2 gives 201, which is C9.
  NodeTerm(10)->OnReleaseReply(Fail(2));
  EXPECT_EQ(sent, std::vector<std::string>{"0F 0A 00 C9"});
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 10), nullptr);
}

// Unlike the context of two nodes, a conference outlives the release: no destroy request goes out
// and node 8 remains as its one member.
TEST_F(Q584Replies, ReleaseInAConferenceLeavesTheConference) {
  Configure(7, NodeTypeAnalogLine, nsOnline);
  Configure(8, NodeTypeAnalogLine, nsOnline);
  for (int32_t n : {7, 8}) {
    Node(n).ConnectionKind = ckConference;
    Node(n).ContextId = 0x105;  // conference 4
  }
  TSignallingMeltarTermination* term = NodeTerm(7);
  NodeTerm(8);
  auto* context = new TMeltarContext(0x105, Ctl);
  SetContextKind(*context, ckConference);
  contexts.Add(Ctl, 0x105, context);
  // Both terminations must be members first, or the count of 1 after the release would prove
  // nothing.
  context->AddTermination(term);
  context->AddTermination(terms.GetOutgoingTerm(Ctl, 8));
  term->OnReleaseReply(Ok());
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(context->GetMemberCount(), 1);
  ASSERT_EQ(sent.size(), 2u);
  // Only the message number and the conference are fixed here: context 0x105 appears as conference
  // 4. The bytes after them are left open.
  EXPECT_EQ(sent[0].substr(0, 5), "10 04");
  EXPECT_EQ(sent[1], "00 07 00");
}

// A success and a failure with error 3 both leave the node answered, and only the latter leaves a
// log line. Another error takes the node out of service and removes its termination, so the order
// matters: the failure with error 1 has to come last.
TEST_F(Q584Replies, ActivateReply) {
  Configure(7, NodeTypeAnalogLine, nsAnswered);
  TSignallingMeltarTermination* term = NodeTerm(7);
  term->OnActivateReply(Ok());
  term->OnActivateReply(Fail(3));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Node(7).State, nsAnswered);
  EXPECT_EQ(lines, std::vector<std::string>{"#Q584 SYSTEM# Info: Ignore Fail Responce with "
                                            "<TermErrNonApplicableOperation> (ToDo: FIX it in hardware)"});
  term->OnActivateReply(Fail(1));
  EXPECT_EQ(Node(7).State, nsOutOfService);
  EXPECT_EQ(Node(7).StatusCode, 200);
  EXPECT_EQ(sent, std::vector<std::string>{"0F 07 00 C8"});
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 7), nullptr);
}

// Each row runs twice on the same termination, first with a successful reply and then with a
// failed one. This works because success leaves the termination in its holder.
TEST_F(Q584Replies, BlockAndUnblockReplies) {
  struct tCase {
    const char* name;
    TTermEventCode code;
    uint16_t type;
    TNodeState state;
    TNodeState after;
    std::string bytes;
  };
  // The row out of service ends in 00 because Configure has just zeroed the status code.
  const std::vector<tCase> cases = {
      {"block", tecBlockReply, NodeTypeAnalogLine, nsIdle, nsBlocked, "0C 07 00"},
      {"block out of service", tecBlockReply, NodeTypeAnalogLine, nsOutOfService, nsOutOfService, "0F 07 00 00"},
      {"block permanent", tecBlockReply, NodeTypeRtpB001, nsIdle, nsOnline, "02 07 00"},
      {"unblock", tecUnblockReply, NodeTypeAnalogLine, nsBlocked, nsIdle, "00 07 00"},
      {"unblock permanent", tecUnblockReply, NodeTypeRtpB001, nsBlocked, nsOnline, "02 07 00"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(7, c.type, c.state);
    Node(7).WaitList = "abc";
    TSignallingMeltarTermination* term = NodeTerm(7);
    Forget();
    q->DispatchTermEvent(term, c.code, true);
    EXPECT_EQ(Node(7).State, c.after);
    EXPECT_EQ(sent, std::vector<std::string>{c.bytes});
    if (c.code == tecUnblockReply && c.after == nsIdle) { EXPECT_TRUE(Node(7).WaitList.empty()); }
    Forget();
    q->DispatchTermEvent(term, c.code, false);
    // Holds for the permanent type too, which a failed create in the test above brings back
    // online.
    EXPECT_EQ(Node(7).State, nsOutOfService);
    EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 7), nullptr);
  }
}

// An abort sends busy with the reason, then the idle message, and frees the node and its
// termination.
TEST_F(Q584Replies, AbortSendsBusyThenTheIdleNode) {
  Configure(7, NodeTypeAnalogLine, nsAnswered);
  Node(7).ConnectionKind = ckNodes;
  Node(7).ContextId = 5;
  auto* context = new TMeltarContext(5, Ctl);
  context->State = csCreated;
  contexts.Add(Ctl, 5, context);
  TSignallingMeltarTermination* term = NodeTerm(7);
  // The message has room for one byte of the cause: 0x1234 is cut to 34, which the log shows as
  // 52.
  term->ReleaseCause = 0x1234;
  q->DispatchTermEvent(term, tecAbort, false);
  EXPECT_EQ(requests, std::vector<std::string>{"context 5 destroy"});
  EXPECT_EQ(sent, (std::vector<std::string>{"06 07 00 34", "00 07 00"}));
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> msBusy <Node=7,REASON=52>"));
  EXPECT_EQ(Node(7).State, nsIdle);
  EXPECT_EQ(Node(7).ConnectionKind, ckNone);
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 7), nullptr);

  // Through the model, an incoming call's abort frees its incoming entry.
  Forget();
  Configure(8, NodeTypeAnalogLine, nsIncomingCall);
  TSignallingMeltarTermination* call = IncomingCall(30, extFXS);
  // The id of an incoming call is not a node number, so the tag leads from call 30 to node 8,
  // while the id and table in the node entry lead back.
  call->PluginTag = 8;
  Node(8).TermId = 30;
  Node(8).TermTable = TNodeTermTable::Incoming;
  tTermAbortInfo info;
  info.Normal = 1;
  info.Cause = 16;
  call->OnAbort(info);
  // Leaves out the reason byte, which this half does not pin down; front and back show that busy
  // comes first and idle last.
  EXPECT_EQ(sent.front().substr(0, 8), "06 08 00");
  EXPECT_EQ(sent.back(), "00 08 00");
  EXPECT_EQ(terms.GetIncomingTerm(Ctl, 30), nullptr);
}

// Three terminations that lead to no usable node each get all seven events. Every event must give
// exactly one critical line and touch neither the wire nor the model.
TEST_F(Q584Replies, EventsOfTerminationsWithoutNodeAreLoggedAndDropped) {
  struct tCase {
    TTermEventCode code;
    bool flag;
    const char* method;
    const char* message;
    int point;
  };
  const std::vector<tCase> cases = {
      {tecCreateReply, true, "ProcessTerm_create", "UNKNOWN RESOURCE EVENT 'CREATE'", 0},
      {tecReleaseReply, true, "ProcessTerm_release", "UNKNOWN RESOURCE EVENT 'release'", 0},
      {tecActivateReply, false, "ProcessTerm_activate", "UNKNOWN RESOURCE EVENT 'activate'", 0},
      {tecBlockReply, true, "ProcessTerm_block", "UNKNOWN RESOURCE EVENT 'block'", 0},
      {tecUnblockReply, true, "ProcessTerm_unblock", "UNKNOWN RESOURCE EVENT 'unblock'", 0},
      {tecInfo, true, "ProcessTerm_info", "UNKNOWN RESOURCE EVENT 'INFO'", 0},
      {tecAbort, true, "ProcessTerm_abort", "UNKNOWN RESOURCE EVENT 'abort'", 0},
  };
  Configure(3, NodeTypeAnalogLine, nsAnswered);
  q->Nodes[3].Descriptor.reset();  // a node entry without descriptor
  // Outgoing ids beyond the table, of a node without descriptor; an incoming
  // call that no node took.
  auto* far = new TSignallingMeltarTermination(600, Ctl, refOutgoing);
  // Filed by hand, because NodeTerm would use 600 as an index into the node table.
  terms.SetOutgoingTerm(Ctl, 600, far);
  auto* bare = new TSignallingMeltarTermination(3, Ctl, refOutgoing);
  terms.SetOutgoingTerm(Ctl, 3, bare);
  // Its tag is still -1, so there is no node to look up, although its id 30 would be a valid node
  // number.
  TSignallingMeltarTermination* untaken = IncomingCall(30, extFXS);
  for (TCustomMeltarTermination* term : std::vector<TCustomMeltarTermination*>{far, bare, untaken}) {
    for (const tCase& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " of " + std::to_string(term->Id));
      Forget();
      q->DispatchTermEvent(term, c.code, c.flag);
      EXPECT_EQ(lines, std::vector<std::string>{Critical(c.method, c.message, c.point)});
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(requests.empty());
    }
  }
  // Dropping an event also means keeping the termination: even the release and abort events leave
  // these in their holders.
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 600), far);
  EXPECT_EQ(terms.GetIncomingTerm(Ctl, 30), untaken);
}

}  // namespace

// Call progress, digits, modem and fax signals, and the player's events.
#include "tests/plugins/q584/term/Q584TermFixture.h"

namespace {

using Q584Signals = Q584TermTest;

// Runs one info event per row against node 7 and compares the node's new state with the exact
// messages sent. The row decides by three inputs: the node's state before, whether the termination
// is active, and its call state. From nsReadyForNumber, for example, an active termination leads
// to nsAnswered, while an inactive one that is alerting leads to nsFree.
TEST_F(Q584Signals, CallProgressOfAnOutgoingCall) {
  struct tCase {
    const char* name;
    TNodeState state;
    TTermState termState;
    TCallState callState;
    TNodeState after;
    // An empty list is an expectation too: nothing may be sent. The row "answered, alerting again"
    // changes the state without a message.
    std::vector<std::string> bytes;
  };
  const std::vector<tCase> cases = {
      {"ready for number, answered", nsReadyForNumber, termStateActive, callStateProceeding, nsAnswered, {"05 07 00"}},
      {"ready for number, alerting", nsReadyForNumber, termStateInactive, callStateAlerting, nsFree, {"04 07 00"}},
      {"ready for number, still proceeding", nsReadyForNumber, termStateInactive, callStateProceeding, nsReadyForNumber, {}},
      {"free, answered", nsFree, termStateActive, callStateAlerting, nsAnswered, {"05 07 00"}},
      {"free, not yet", nsFree, termStateInactive, callStateAlerting, nsFree, {}},
      {"answered, alerting again", nsAnswered, termStateActive, callStateAlerting, nsFree, {}},
      {"idle: nothing", nsIdle, termStateActive, callStateAlerting, nsIdle, {}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round uses node 7 again, so the terminations of the round before are cleared first.
    terms.Clear();
    Configure(7, NodeTypeAnalogLine, c.state);
    TSignallingMeltarTermination* term = NodeTerm(7);
    term->State = c.termState;
    term->CallState = c.callState;
    term->ContextRef = 9;
    // Forget() has to follow the setup and precede the event, because sent is compared as a whole.
    Forget();
    q->DispatchTermEvent(term, tecInfo, true);
    EXPECT_EQ(Node(7).State, c.after);
    EXPECT_EQ(sent, c.bytes);
    EXPECT_TRUE(q->Calls.empty());
    // The node number follows the message code with its low byte first, so 05 07 00 is message 05
    // for node 7, the one logged as msAnswer.
    if (c.bytes == std::vector<std::string>{"05 07 00"}) {
      EXPECT_TRUE(Logged("#Q584 SYSTEM# >> msAnswer <Node=7>"));
    }
  }
}

// The same event is dispatched twice. Before the termination's State is set to active it must send
// nothing; afterwards the node goes online and 02 08 00 goes out for node 8.
TEST_F(Q584Signals, IncomingCallGoesOnlineWhenActive) {
  Configure(8, NodeTypeAnalogLine, nsIncomingCall);
  TSignallingMeltarTermination* call = IncomingCall(30, extFXS);
  // The link is made in both directions: the termination carries the node number in PluginTag, and
  // the node carries the termination's id and table. The two numbers differ here, 8 and 30, so
  // mixing them up would show.
  call->PluginTag = 8;
  Node(8).TermId = 30;
  Node(8).TermTable = TNodeTermTable::Incoming;
  q->DispatchTermEvent(call, tecInfo, true);
  EXPECT_TRUE(sent.empty());
  call->State = termStateActive;
  q->DispatchTermEvent(call, tecInfo, true);
  EXPECT_EQ(Node(8).State, nsOnline);
  EXPECT_EQ(sent, std::vector<std::string>{"02 08 00"});
}

// A modem node goes from nsFree to nsAnswered like a line, but what is checked here is the
// recorded SendModemOperation call with operation 1.
TEST_F(Q584Signals, ModemAnswerAsksForTheModemOperation) {
  Configure(7, NodeTypeModem, nsFree);
  auto* term = NodeTerm<TModemMeltarTermination>(7);
  term->State = termStateActive;
  q->DispatchTermEvent(term, tecInfo, true);
  EXPECT_EQ(Node(7).State, nsAnswered);
  EXPECT_EQ(q->Calls, std::vector<std::string>{"SendModemOperation 7 1"});
}

// The termination names context 5 throughout. What changes between the first two events is whether
// the context list still holds it, and the release is asked for only once it does not.
TEST_F(Q584Signals, UnusedPermanentTerminationIsDropped) {
  Configure(7, NodeTypeRtpB001, nsOnline);
  Node(7).ContextId = 5;
  contexts.Add(Ctl, 5, new TMeltarContext(5, Ctl));
  TSignallingMeltarTermination* term = NodeTerm(7);
  term->ContextRef = 5;
  q->DispatchTermEvent(term, tecInfo, true);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(requests.empty()) << requests.front();
  contexts.Remove(Ctl, 5);
  q->DispatchTermEvent(term, tecInfo, true);
  EXPECT_EQ(requests, std::vector<std::string>{"out 7 release cause 16"});
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> Drop unused GARN termination <Node=7>"));
  // Once the release went out it is not asked for again.
  q->DispatchTermEvent(term, tecInfo, true);
  // The requests were not forgotten in between, so a count of 1 means the third event added none.
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Q584Signals, LostPayloadFallsBackToThePreviousOne) {
  Configure(7, NodeTypeIpSignalling, nsAnswered);
  TSignallingMeltarTermination* term = NodeTerm(7);
  // With 255 as the current payload and 18 as the previous one, the plug-in asks for a mode change
  // whose variants text is the previous payload, "18".
  term->CurrentPayload = 255;
  term->PreviousPayload = 18;
  q->DispatchTermEvent(term, tecInfo, true);
  EXPECT_EQ(requests, std::vector<std::string>{"out 7 modify 4"});
  EXPECT_EQ(term->RequestMode.Mode, requestModeVariants);
  EXPECT_EQ(term->RequestMode.Variants, "18");
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> Try to switch in priveous voice mode for node 7"));
}

TEST_F(Q584Signals, DtmfDigits) {
  Configure(7, NodeTypeAnalogLine, nsAnswered);
  TSignallingMeltarTermination* term = NodeTerm(7);
  term->ProceedingKind = procDtmfDigit;
  // The digit code travels as one byte at the end of the message: 27 is 1B in hex. Duration and
  // pause appear in the log line but not in the message.
  term->DigitCode = 27;
  term->ToneDuration = 80;
  term->TonePause = 40;
  q->DispatchTermEvent(term, tecProceeding, true);
  EXPECT_EQ(sent, std::vector<std::string>{"01 07 00 1B"});
  // The whole log is compared, so the order of the two lines counts and a further line would fail
  // the test.
  EXPECT_EQ(lines, (std::vector<std::string>{"#Q584 SYSTEM# >> Receive proceeding SIGNAL[TermRef=7, TermProceedingType=0]",
                                             "#Q584 SYSTEM# >> msNumber <Node=7,Digit=27,Duration=80,Pause=40>"}));
  Forget();
  // An unknown code is logged as critical and no message leaves, in contrast to code 27 above.
  term->DigitCode = 33;
  q->DispatchTermEvent(term, tecProceeding, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(lines.back(), Critical("ProcessTerm_proceeding", "UNKNOWN DTMF SIGNAL='33'", 0));
  // A digit from a modem is no digit.
  Forget();
  Configure(8, NodeTypeModem, nsAnswered);
  auto* modem = NodeTerm<TModemMeltarTermination>(8);
  modem->ProceedingKind = procDtmfDigit;
  q->DispatchTermEvent(modem, tecProceeding, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(lines.back(), Critical("ProcessTerm_proceeding", "DTMF SIGNAL FROM UNKNOWN TERMTYPE", 0));
}

// A digit heard on the line is passed on as a modify request to the other member of its context
// when that one is an IP node. Code 26 becomes the symbol "0", and the duration and pause are
// copied to the IP termination.
TEST_F(Q584Signals, DtmfDigitIsRelayedToTheIpSideOfTheConnection) {
  Configure(7, NodeTypeAnalogLine, nsAnswered);
  Configure(8, NodeTypeIpSignalling, nsAnswered);
  Configure(9, NodeTypeAnalogLine, nsAnswered);
  // Both sides of the connection are needed: the nodes name context 5 here, and the context gets
  // the two terminations as members below.
  for (int32_t n : {7, 8}) Node(n).ContextId = 5;
  TSignallingMeltarTermination* line = NodeTerm(7);
  TSignallingMeltarTermination* ip = NodeTerm(8);
  auto* context = new TMeltarContext(5, Ctl);
  contexts.Add(Ctl, 5, context);
  context->AddTermination(line);
  context->AddTermination(ip);
  line->ProceedingKind = procDtmfDigit;
  line->DigitCode = 26;
  line->ToneDuration = 90;
  line->TonePause = 50;
  q->DispatchTermEvent(line, tecProceeding, true);
  // The request goes to termination 8, not to 7 where the digit was received.
  EXPECT_EQ(requests, std::vector<std::string>{"out 8 modify 3"});
  EXPECT_EQ(ip->ToneDigits, "0");
  EXPECT_EQ(ip->ToneDuration, 90);
  EXPECT_EQ(ip->TonePause, 50);
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> Try re-send DTMF Signal [Node=8,Symbol=0,Duration=90,Pause=50]"));
  // Two line nodes: no relay.
  Forget();
  Node(9).ContextId = 6;
  // Node 7 now names context 6, while nothing here takes its termination out of context 5. The
  // digit and its timing are left as they were, so only the connection differs.
  Node(7).ContextId = 6;
  auto* lines2 = new TMeltarContext(6, Ctl);
  contexts.Add(Ctl, 6, lines2);
  lines2->AddTermination(line);
  lines2->AddTermination(NodeTerm(9));
  q->DispatchTermEvent(line, tecProceeding, true);
  EXPECT_TRUE(requests.empty());
}

TEST_F(Q584Signals, ModemAuthenticationAndAccounting) {
  tNodeDescriptor& d = Configure(7, NodeTypeModem, nsAnswered);
  // Sixteen bytes in a row hold four addresses of four bytes each, in the order remote, netmask,
  // gateway, DNS. Bytes 4 to 7, for example, give the netmask 255.255.255.0.
  const uint8_t addresses[16] = {10, 0, 0, 2, 255, 255, 255, 0, 10, 0, 0, 1, 8, 8, 4, 4};
  for (int i = 0; i < 16; ++i) d.Bytes[ndoModemRemote + i] = addresses[i];
  DWord(d, ndoModemMtu, 1500);
  auto* modem = NodeTerm<TModemMeltarTermination>(7);
  modem->ProceedingKind = procModemAuth;
  q->DispatchTermEvent(modem, tecProceeding, true);
  EXPECT_EQ(modem->RemoteAddr, "10.0.0.2");
  EXPECT_EQ(modem->Netmask, "255.255.255.0");
  EXPECT_EQ(modem->Gateway, "10.0.0.1");
  EXPECT_EQ(modem->Dns, "8.8.4.4");
  EXPECT_EQ(modem->Mtu, 1500);
  EXPECT_EQ(q->Calls, std::vector<std::string>{"SendModemOperation 7 0"});
  // With the authorise byte not yet set, the signal fills in the addresses and reports operation
  // 0, but the modem is not activated.
  EXPECT_TRUE(requests.empty());
  // The same signal is dispatched again with only this byte changed, and now the activate request
  // goes out.
  d.Bytes[ndoModemAuthorise] = 1;
  q->DispatchTermEvent(modem, tecProceeding, true);
  EXPECT_EQ(requests, std::vector<std::string>{"out 7 activate 0"});
  modem->ProceedingKind = procModemAccounting;
  q->DispatchTermEvent(modem, tecProceeding, true);
  // Earlier calls are still in the list, so only the last one is looked at.
  EXPECT_EQ(q->Calls.back(), "SendModemOperation 7 2");

  // From a line, or for a modem of no node: logged only.
  Forget();
  Configure(8, NodeTypeAnalogLine, nsAnswered);
  TSignallingMeltarTermination* line = NodeTerm(8);
  line->ProceedingKind = procModemAccounting;
  q->DispatchTermEvent(line, tecProceeding, true);
  EXPECT_EQ(lines.back(), Critical("ProcessTerm_proceeding", "MODEM SIGNAL FROM NONMODEM TERMINATION", 3));
  // Termination 700 is put into the table directly, without configuring a node for it, which leads
  // to the UNKNOWN RESOURCE branch.
  auto* stray = new TModemMeltarTermination(700, Ctl, refOutgoing);
  terms.SetOutgoingTerm(Ctl, 700, stray);
  stray->ProceedingKind = procModemAuth;
  q->DispatchTermEvent(stray, tecProceeding, true);
  EXPECT_EQ(lines.back(), Critical("ProcessTerm_proceeding", "UNKNOWN RESOURCE", 4));
  // Forget() ran before the line's signal, so these two checks cover both refused signals.
  EXPECT_TRUE(q->Calls.empty());
  EXPECT_TRUE(requests.empty());
}

// A request mode signal is accepted by a modify request on the same termination. A number signal
// only leaves a critical log line.
TEST_F(Q584Signals, RequestModeAndNumberSignals) {
  Configure(7, NodeTypeIpSignalling, nsAnswered);
  TSignallingMeltarTermination* term = NodeTerm(7);
  term->ProceedingKind = procRequestMode;
  q->DispatchTermEvent(term, tecProceeding, true);
  EXPECT_EQ(requests, std::vector<std::string>{"out 7 modify 5"});
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> Try to accept RequestMode Signal for 7"));
  term->ProceedingKind = procNumber;
  q->DispatchTermEvent(term, tecProceeding, true);
  EXPECT_EQ(lines.back(), Critical("ProcessTerm_proceeding", "UNSUPPORTED NUMBER SIGNAL", 1));
}

// Sets up a line and an IP node in one connection with a "ced" tone waiting on the line. Join()
// dispatches nothing itself: it returns the line's termination so that the test can send the event
// or change the tone first.
class Q584T38 : public Q584TermTest {
 public:
  // Node 7 (line) and node 8 (IP) joined in context 5, members in the order given.
  TSignallingMeltarTermination* Join(bool lineFirst) {
    Configure(7, NodeTypeAnalogLine, nsAnswered);
    Configure(8, NodeTypeIpSignalling, nsAnswered);
    for (int32_t n : {7, 8}) {
      // The kind of connection is set on both nodes here and on the context below, so the two
      // descriptions agree.
      Node(n).ConnectionKind = ckNodes;
      Node(n).ContextId = 5;
    }
    TSignallingMeltarTermination* line = NodeTerm(7);
    TSignallingMeltarTermination* ip = NodeTerm(8);
    line->MediaStream = streamBoth;
    ip->MediaStream = streamBoth;
    auto* context = new TMeltarContext(5, Ctl);
    SetContextKind(*context, ckNodes);
    contexts.Add(Ctl, 5, context);
    // The order of these two calls is the one thing the tests vary through lineFirst, since the
    // outcome depends on which member came first.
    context->AddTermination(lineFirst ? line : ip);
    context->AddTermination(lineFirst ? ip : line);
    line->ProceedingKind = procFaxTone;
    line->FaxTone = "ced";
    return line;
  }
};

TEST_F(Q584T38, CedOnTheSecondNodeSwitchesTheIpSide) {
  TSignallingMeltarTermination* line = Join(false);
  q->DispatchTermEvent(line, tecProceeding, true);
  EXPECT_EQ(requests, std::vector<std::string>{"out 8 modify 4"});
  // The switch is requested on the IP termination through its variants text, although the tone was
  // received on node 7.
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 8)->RequestMode.Variants, "11,12");
  EXPECT_TRUE(Logged("#Q584 SYSTEM# >> Try to switch in t.38 for node 8 while node 7 receive CED"));
  // CNG is not the answering tone.
  Forget();
  // The connection stays as it was, so the missing request can only come from the changed tone.
  line->FaxTone = "cng";
  q->DispatchTermEvent(line, tecProceeding, true);
  EXPECT_TRUE(requests.empty());
}

// Nodes, streams and tone match the test above. Only the member order differs, and with the line
// as first member no switch is requested.
TEST_F(Q584T38, CedOnTheFirstNodeChangesNothing) {
  TSignallingMeltarTermination* line = Join(true);
  q->DispatchTermEvent(line, tecProceeding, true);
  EXPECT_TRUE(requests.empty());
}

// Takes one player through its reports in sequence: joining a context, naming an unknown one,
// leaving, and a failed create. The steps build on each other, as the player and context 5 are
// carried from one to the next.
TEST_F(Q584Signals, PlayerEvents) {
  auto* player = new TPlayerMeltarTermination(600, Ctl, true, refOutgoing);
  player->Kind = termKindPlayer;
  // This is the node the player plays to. It returns as 07 00 in the messages, whereas 600 is the
  // id of the player's own termination.
  player->PluginValue = 7;
  player->ContextRef = 5;
  terms.SetOutgoingTerm(Ctl, 600, player);
  auto* context = new TMeltarContext(5, Ctl);
  context->State = csCreated;
  contexts.Add(Ctl, 5, context);
  auto* member = new tContextMember;
  // Node 7 is the first member, so the player's info brings the context to the two members that
  // the voice message needs.
  member->TermId = 7;
  ASSERT_TRUE(context->AddMember(member));

  // Info: the player joins its context; two members with a stream: voice on.
  player->MediaStream = streamOutput;
  q->DispatchTermEvent(player, tecInfo, true);
  EXPECT_NE(context->FindMember(600, refOutgoing), nullptr);
  EXPECT_EQ(sent, std::vector<std::string>{"12 00 07 00"});
  // Info naming a context that does not exist.
  Forget();
  player->ContextRef = 6;
  q->DispatchTermEvent(player, tecInfo, true);
  EXPECT_EQ(lines, std::vector<std::string>{Critical("ProcessTerm_info", "UNKNOWN RESOURCE EVENT 'INFO'", 1)});
  // Left its context, prompts on the board: released.
  Forget();
  player->ContextRef = 0;
  q->VoiceHoldMode = vhmExternal;
  q->DispatchTermEvent(player, tecInfo, true);
  EXPECT_EQ(requests, std::vector<std::string>{"out 600 release cause 0"});

  // A failed create: context destroyed, the failure told, the player gone.
  Forget();
  // Points the player back at the existing context 5, so that the failed create has a context to
  // destroy.
  player->ContextRef = 5;
  q->DispatchTermEvent(player, tecCreateReply, false);
  EXPECT_EQ(requests, std::vector<std::string>{"context 5 destroy"});
  // The second byte tells the outcome: 80 for the failed play, where the successful one above had
  // 00.
  EXPECT_EQ(sent, std::vector<std::string>{"12 80 07 00"});
  EXPECT_EQ(q->Calls, std::vector<std::string>{"FreeVoiceReference 600"});
  // The player is looked up by its id, because the local pointer must not be used after the failed
  // create has removed it.
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 600), nullptr);
}

// A player serving its prompts itself that reports no context is released
// once its voice context is gone or going, whether or not a board ever read
// its stream; while the context stands (its state before it joins) it stays.
TEST_F(Q584Signals, APlayerOutOfItsContextIsReleasedWhetherOrNotABoardReadIt) {
  // Gone means that no context is added to the list at all; the other two values differ in the
  // State the context is given.
  enum Voice { Standing, DestroySent, Gone };
  struct Case {
    const char* what;
    Voice context;
    // Marks a player whose release was already requested. The last row expects no second request.
    bool releaseSent;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"the context stands", Standing, false, {}},
      {"the context is being destroyed", DestroySent, false, {"out 600 release cause 0"}},
      {"the context is gone", Gone, false, {"out 600 release cause 0"}},
      {"released already", Gone, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* player = new TPlayerMeltarTermination(600, Ctl, false, refOutgoing);
    player->PluginValue = 7;
    player->ReleaseSent = c.releaseSent ? 1 : 0;
    terms.SetOutgoingTerm(Ctl, 600, player);
    if (c.context != Gone) {
      auto* context = new TMeltarContext(5, Ctl);
      SetContextKind(*context, ckVoice);
      // The player reports context 0, so this pointer is what ties the standing context to it.
      context->Player = player;
      context->State = c.context == Standing ? csCreated : csDestroySent;
      contexts.Add(Ctl, 5, context);
    }
    Forget();
    player->ContextRef = 0;
    player->MediaStream = streamOutput;
    q->DispatchTermEvent(player, tecInfo, true);
    EXPECT_EQ(requests, c.requests);
    EXPECT_TRUE(sent.empty());
    // The context goes before the player it points to, and ids 5 and 600 are free again for the
    // next case.
    contexts.Clear();
    terms.SetOutgoingTerm(Ctl, 600, nullptr);
  }
}

}  // namespace

namespace {

// The node waits for context 9, and the termination's info then names that context. The report
// must end the wait by filling in the node's context and connection kind and making the
// termination a member.
TEST_F(Q584Signals, InfoHandsTheContextReportOnToTheWaitList) {
  Configure(7, NodeTypeAnalogLine, nsAnswered);
  TSignallingMeltarTermination* term = NodeTerm(7);
  term->MediaStream = streamBoth;
  auto* context = new TMeltarContext(9, Ctl);
  SetContextKind(*context, ckNodes);
  contexts.Add(Ctl, 9, context);
  tWaitEntry entry;
  entry.ContextId = 9;
  entry.Kind = ckNodes;
  // The entry is queued before the info is dispatched, because the event is what looks for a
  // waiting connection. The test does not set the node's ContextId itself.
  q->AddWaitConnectionElement(7, entry);
  term->ContextRef = 9;
  q->DispatchTermEvent(term, tecInfo, true);
  EXPECT_EQ(Node(7).ContextId, 9);
  EXPECT_EQ(Node(7).ConnectionKind, ckNodes);
  EXPECT_NE(context->FindMember(7, refOutgoing), nullptr);
}

}  // namespace

namespace {

// A failed info frees the node's termination: nothing of it is touched after.
TEST_F(Q584Signals, FailedInfoPutsTheNodeOutOfServiceAndLeavesTheTerminationAlone) {
  Configure(7, NodeTypeIpSignalling, nsAnswered);
  TSignallingMeltarTermination* term = NodeTerm(7);
  term->AbortError = 1;
  // These payload values make a successful info ask for the previous payload, as in
  // LostPayloadFallsBackToThePreviousOne. The empty request list at the end shows that a failed
  // info does not get that far.
  term->CurrentPayload = 255;
  term->PreviousPayload = 18;
  q->DispatchTermEvent(term, tecInfo, false);
  EXPECT_EQ(Node(7).State, nsOutOfService);
  EXPECT_EQ(Node(7).StatusCode, 200);
  // The status code is the last byte: 200 is C8 in hex.
  EXPECT_EQ(sent, std::vector<std::string>{"0F 07 00 C8"});
  // From the failed info on, term points to a freed object, so the check goes through the table.
  EXPECT_EQ(terms.GetOutgoingTerm(Ctl, 7), nullptr);
  EXPECT_TRUE(requests.empty());
}

}  // namespace

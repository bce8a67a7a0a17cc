// cmSeizure: the termination an idle node's type makes, the answer of an
// incoming call, and what other states and types get instead.
#include "tests/common/Q584CallsFixture.h"

namespace {

// The create went out: stored under the node in the outgoing table.
TEST_F(Q584Calls, SeizureOfIdleLineCreatesSignallingTermWithStoredNumbers) {
  for (uint16_t type : {NodeTypeAnalogLineDtmf, NodeTypeAnalogLine}) {
    // Both passes use node 7, so the requests of the first are dropped to let the count below
    // cover one seizure.
    requests.clear();
    tNodeTableElement& e = Node(7, type, nsIdle);
    Put16(7, ndoBoardSlot, 3);
    Put16(7, ndoLine, 9);
    Put16(7, ndoEchoCanceller, 1);
    // The numbers must be stored before the seizure, which copies them into the termination. 02 04
    // are called digits, A1 A2 calling digits, and 52 53 put the nibbles 2 and 3 together as
    // category 0x23.
    Command("06 07 00 02 04 A1 A2 52 53 28 21 91");
    Command("01 07 00");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Code, trcCreate);
    EXPECT_EQ(requests[0].Echo, 1);  // set before the create of a call
    auto* t = dynamic_cast<TSignallingMeltarTermination*>(w.terms.GetOutgoingTerm(1, 7));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, requests[0].Term);
    EXPECT_EQ(t->DtmfDetect, type == NodeTypeAnalogLineDtmf ? 1 : 0);
    // An analog line is addressed by its board slot and line, passed on as the two extended
    // parameters.
    EXPECT_EQ(t->ExtendedKind, extFXS);
    EXPECT_EQ(t->ExtendedParam1, 3);
    EXPECT_EQ(t->ExtendedParam2, 9);
    EXPECT_EQ(t->CalledNumber, "24");
    EXPECT_EQ(t->CallerNumber, "12");
    EXPECT_EQ(t->CallerCategory, 0x23);
    // Storing numbers also puts the called category back to -1, so that is what the new
    // termination receives.
    EXPECT_EQ(t->CalledCategory, -1);
    EXPECT_EQ(t->Group, 0);
    EXPECT_EQ(t->TxMedium, 0);
    // 0x28 0x21 made the called record ISDN; 0x91 then made both SS7.
    EXPECT_EQ(t->CalledType.Kind, numberKindSs7);
    EXPECT_EQ(t->CalledType.Ss7Nature, 1);
    // The high nibble of 0x21 is the ISDN type, 2 for national. It survives the later change of
    // kind to SS7, because each kind keeps its own fields in the record.
    EXPECT_EQ(t->CalledType.IsdnType, isdnTypeNational);
    EXPECT_EQ(t->CallerType.Kind, numberKindSs7);
    EXPECT_EQ(t->CallerType.Ss7Plan, 1);
    EXPECT_EQ(e.TermTable, TNodeTermTable::Outgoing);
    EXPECT_EQ(e.TermId, 7);
    // The seizure only asks for the termination. The node is already tied to it by table and id
    // while its state still says idle.
    EXPECT_EQ(e.State, nsIdle);  // the create reply changes it
    EXPECT_TRUE(w.sent.empty());
    EXPECT_TRUE(w.Logged("#Q584 SYSTEM# << cmSeizure <Node=7>"));
  }
}

TEST_F(Q584Calls, SeizureOfIdleTrunkTakesGroupTimeslotAndDtmfParameters) {
  tNodeTableElement& e = Node(300, NodeTypeTrunkDtmf, nsIdle);
  e.SignallingGroup = 12;
  Put16(300, ndoTrunk, 4);
  // Timeslots count from 1 in the descriptor and from 0 in the termination: 17 becomes 16 here,
  // and 1 becomes 0 for node 301.
  Put16(300, ndoTimeslot, 17);
  Put8(300, ndoTrunkFlags, 1);
  // Four 16-bit values follow each other, 40 to 43. The first is checked as the twist and the last
  // as the silence, which covers both ends of the block.
  for (int i = 0; i < 4; ++i) Put16(300, ndoDtmfParams + 2 * i, static_cast<uint16_t>(40 + i));
  // 2C 01 is 0x012C, node 300.
  Command("01 2C 01");
  auto* t = dynamic_cast<TSignallingMeltarTermination*>(w.terms.GetOutgoingTerm(1, 300));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ExtendedKind, extTrunk);
  EXPECT_EQ(t->ExtendedParam1, 4);
  EXPECT_EQ(t->ExtendedParam2, 16);
  EXPECT_EQ(t->Group, 12);
  EXPECT_EQ(t->TxMedium, 1);
  EXPECT_EQ(t->DtmfDetect, 1);
  EXPECT_EQ(t->DtmfParamsSet, 1);
  EXPECT_EQ(t->DtmfTwist, 40);
  EXPECT_EQ(t->DtmfSilence, 43);
  EXPECT_EQ(t->EchoCancel, 0);

  // Without DTMF detection the parameters stay at their defaults.
  w.terms.Clear();
  Node(301, NodeTypeTrunk, nsIdle);
  Put16(301, ndoTimeslot, 1);
  // The same trunk flag is set as for node 300, so the missing DTMF parameters come from the node
  // type alone.
  Put8(301, ndoTrunkFlags, 1);
  Command("01 2D 01");
  t = dynamic_cast<TSignallingMeltarTermination*>(w.terms.GetOutgoingTerm(1, 301));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ExtendedParam2, 0);
  EXPECT_EQ(t->DtmfParamsSet, 0);
  EXPECT_EQ(t->DtmfTwist, 2);
}

TEST_F(Q584Calls, SeizureOfIdleIpNodeAddsPeerGroupAndCapabilities) {
  tNodeTableElement& e = Node(20, NodeTypeIpSignalling, nsIdle);
  e.SignallingGroup = 5;
  // Only the three digits are copied, without a terminator: the number ends at the zero bytes
  // behind them in the array.
  std::memcpy(e.CalledNumber, "777", 3);
  Put8(20, ndoIpFlags, 1);
  // Here an address takes one byte per octet, unlike the permanent RTP descriptor with its 32-bit
  // words. The octet 200 also checks that the bytes are read as unsigned.
  const uint8_t peer[4] = {10, 1, 2, 200};
  std::memcpy(e.Descriptor->Bytes + ndoIpPeerAddress, peer, 4);
  // A group in the descriptor takes precedence over the node's own: 9 replaces 5.
  Put32(20, ndoIpGroup, 9);
  Put8(20, ndoIpRtpFlags, 1);
  const uint8_t caps[4] = {192, 168, 0, 7};
  std::memcpy(e.Descriptor->Bytes + ndoIpRtpAddress, caps, 4);
  Put16(20, ndoIpRtpPort, 4000);
  Put8(20, ndoIpCapabilities, 3);
  const int8_t payloads[6] = {8, 0, -1, 18, 4, 5};
  std::memcpy(e.Descriptor->Bytes + ndoIpPayloadTypes, payloads, 6);
  Command("01 14 00");
  auto* t = dynamic_cast<TSignallingMeltarTermination*>(w.terms.GetOutgoingTerm(1, 20));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ExtendedKind, extH323);
  // With the peer flag set, the called number is joined to the peer address by an "@".
  EXPECT_EQ(t->CalledNumber, "777@10.1.2.200");
  EXPECT_EQ(t->Group, 9);
  EXPECT_EQ(t->TxMedium, 1);
  tHostAddress address;
  std::array<int32_t, 6> got{};
  uint8_t capsByte = 0;
  EXPECT_EQ(t->GetRtpCapabilities(address, got, capsByte), 1);
  // The first four payload types come back as stored, with the -1 in third place keeping its
  // position. The last two read -1 although the descriptor holds 4 and 5.
  EXPECT_EQ(got, (std::array<int32_t, 6>{8, 0, -1, 18, -1, -1}));
  EXPECT_EQ(capsByte, 3);
  EXPECT_EQ(address.Address, "192.168.0.7");
  EXPECT_EQ(address.Port, 4000);

  // Group 0 in the descriptor keeps the node's group; no peer flag, no "@".
  w.terms.Clear();
  tNodeTableElement& f = Node(21, NodeTypeIpSignallingDtmf, nsIdle);
  f.SignallingGroup = 5;
  Command("01 15 00");
  t = dynamic_cast<TSignallingMeltarTermination*>(w.terms.GetOutgoingTerm(1, 21));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Group, 5);
  // With no stored number and no peer flag the called number stays empty, without a stray "@".
  EXPECT_EQ(t->CalledNumber, "");
  EXPECT_EQ(t->DtmfDetect, 1);
  EXPECT_EQ(t->RtpCapsPresent, 0);
}

TEST_F(Q584Calls, SeizureOfIdleModemNodeCreatesModemTerm) {
  tNodeTableElement& e = Node(40, NodeTypeModem, nsIdle);
  // For a modem node the stored numbers become the called and caller ids. The fax direction and
  // file are taken from the node itself, not from its descriptor.
  std::memcpy(e.CalledNumber, "555", 3);
  std::memcpy(e.CallingNumber, "101", 3);
  e.FaxMode = TFaxMode::Transmit;
  e.FaxFileName = "/fax/1";
  Command("01 28 00");
  auto* t = dynamic_cast<TModemMeltarTermination*>(w.terms.GetOutgoingTerm(1, 40));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->CalledId, "555");
  EXPECT_EQ(t->CallerId, "101");
  EXPECT_EQ(t->FaxDirection, faxTransmit);
  EXPECT_EQ(t->FaxFile, "/fax/1");
}

// One row of the refusal table. The type is only used when the node is configured.
struct RefusedSeizure {
  const char* name;
  bool configured;
  uint16_t type;
  std::string answer;
};

class SeizureRefused : public Q584Calls, public ::testing::WithParamInterface<RefusedSeizure> {};

TEST_P(SeizureRefused, AnswersItsReasonAndMakesNothing) {
  const RefusedSeizure& c = GetParam();
  if (c.configured) Node(5, c.type, nsIdle);
  Command("01 05 00");
  EXPECT_EQ(Sent(), std::vector<std::string>{c.answer});
  EXPECT_TRUE(requests.empty());
  // A refused seizure must leave the node without a termination, since a leftover table value
  // would make it look as if it held one.
  EXPECT_EQ(q->Nodes[5].TermTable, TNodeTermTable::None);
}

// The last byte of the answer is the reason: 4 for a node that isn't configured, 1 for a type that
// can't make a call. The numbering depends on the command, as cmStoreNumber and cmLockIncomingCall
// answer 6 for an unconfigured node.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeizureRefused,
    ::testing::Values(RefusedSeizure{"Unconfigured", false, 0, "1F 01 05 04"},
                      RefusedSeizure{"SignallingOfOtherFamily", true, 0xD075, "1F 01 05 01"},
                      RefusedSeizure{"ModemLikeButNotModem", true, 0xB006, "1F 01 05 01"},
                      RefusedSeizure{"LowNibbleCannotCall", true, 0x1073, "1F 01 05 01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q584Calls, SeizureWhoseCreateIsNotSentLeavesNothingBehind) {
  termSent = false;
  tNodeTableElement& e = Node(6, NodeTypeAnalogLine, nsIdle);
  Command("01 06 00");
  // The sender records the attempt and then reports it as not sent. The new termination is dropped
  // again, and the client gets no message about it.
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(w.terms.GetOutgoingTerm(1, 6), nullptr);
  EXPECT_EQ(e.TermTable, TNodeTermTable::None);
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(Q584Calls, SeizureOfOnlinePermanentNodeOnlyReportsIt) {
  Node(9, NodeTypeRtpB001, nsOnline);
  Hold(9, TNodeTermTable::Outgoing, 9);
  Command("01 09 00");
  // 02 is the online status. The permanent node already has its termination, so neither a request
  // nor a change of context follows.
  EXPECT_EQ(Sent(), std::vector<std::string>{"02 09 00"});
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(contextRequests.empty());
}

TEST_F(Q584Calls, SeizureInOtherStatesReleasesTheConnection) {
  // A node ready for its number in a two-node connection with node 11.
  for (int32_t n : {10, 11}) {
    // This is the same pair as in the hold test except for the state: there both nodes are online
    // and both get a wait entry, here only the seized one does.
    Node(n, NodeTypeAnalogLine, nsReadyForNumber);
    q->Nodes[n].ContextId = 200;
    q->Nodes[n].ConnectionKind = ckNodes;
    Hold(n, TNodeTermTable::Outgoing, n)->MediaStream = streamBoth;
  }
  TMeltarContext* context = Context(200, ckNodes);
  context->AddTermination(w.terms.GetOutgoingTerm(1, 10));
  context->AddTermination(w.terms.GetOutgoingTerm(1, 11));
  Command("01 0A 00");
  EXPECT_EQ(contextRequests, std::vector<std::string>{"1 200"});
  EXPECT_EQ(Waits(10), "00 00 00");
  EXPECT_EQ(Waits(11), "");  // the pair is not talking: its other node is not known
  // Only the connection is given up. The termination gets no request, so the call itself stays.
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(w.sent.empty());

  // Without a termination the node only reports itself.
  Node(12, NodeTypeAnalogLine, nsBusy);
  Command("01 0C 00");
  EXPECT_EQ(Sent(), std::vector<std::string>{"06 0C 00"});
}

TEST_F(Q584Calls, SeizureOfIncomingCallAnswersAndLeavesTheOldContext) {
  tNodeTableElement& e = Node(30, NodeTypeTrunkDtmf, nsIncomingCall);
  // The flag and the first DTMF parameter are set in the descriptor so that the answer can be seen
  // to apply them to a termination that already exists.
  Put8(30, ndoTrunkFlags, 1);
  Put16(30, ndoDtmfParams, 11);
  auto* term = Hold(30, TNodeTermTable::Incoming, 77);
  // Detection starts switched off, so the 1 found later must come from the seizure, which sets it
  // by the node type.
  term->DtmfDetect = 0;
  e.ContextId = 150;
  e.ConnectionKind = ckNodes;
  Context(150, ckNodes);
  Command("01 1E 00");
  // The old context 150 is left as part of the answer: one destroy request, and one empty wait
  // entry for the node.
  EXPECT_EQ(contextRequests, std::vector<std::string>{"1 150"});
  EXPECT_EQ(Waits(30), "00 00 00");
  // Flag 4 marks an answer out of a node connection. The voice case below gives 2 in the same
  // place.
  EXPECT_EQ(e.Flags, 4u);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, trcActivate);
  EXPECT_EQ(requests[0].Activate, activateAnswer);
  // The call is answered on the incoming termination already held, whose id 77 differs from the
  // node number, and no create is requested.
  EXPECT_EQ(requests[0].Term, term);
  EXPECT_EQ(term->DtmfDetect, 1);
  EXPECT_EQ(term->DtmfParamsSet, 1);
  EXPECT_EQ(term->DtmfTwist, 11);
  // The answer is only requested at this point, so the node still counts as having an incoming
  // call.
  EXPECT_EQ(e.State, nsIncomingCall);
  EXPECT_TRUE(w.sent.empty());

  // A voice context marks flag 2.
  tNodeTableElement& v = Node(31, NodeTypeAnalogLine, nsIncomingCall);
  Hold(31, TNodeTermTable::Incoming, 78);
  v.ContextId = 151;
  v.ConnectionKind = ckVoice;
  Context(151, ckVoice);
  Command("01 1F 00");
  EXPECT_EQ(v.Flags, 2u);
}

TEST_F(Q584Calls, SeizureOfIncomingCallWithoutTerminationIsLoggedOnly) {
  Node(32, NodeTypeAnalogLine, nsIncomingCall);
  // The node carries a termination id, but no termination is held for it. The lookup fails, and
  // the critical log entry is the only trace: no refusal, no status and no request.
  q->Nodes[32].TermId = 90;
  Command("01 20 00");
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(w.Logged(
      "CRITICAL ERROR HAPPENED [Method 'Q584ProsessSeizure', MSG 'LOST RESOURCE NODE №32', ErrPoint 0]"));
}

}  // namespace

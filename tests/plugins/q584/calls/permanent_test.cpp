// The terminations of permanent nodes: BRI operator channels and RTP legs
// made from the descriptor, the held one reused.
#include "tests/common/Q584CallsFixture.h"

namespace {

// Each descriptor field gets its own value, so a termination field filled from the wrong offset
// shows up as a wrong number below.
TEST_F(Q584Calls, PermanentRtpLegFromTheDescriptor) {
  Node(50, NodeTypeRtpC101Dtmf, nsOnline);
  Put16(50, ndoEchoCanceller, 1);
  Put8(50, ndoRtpPayload, 8);
  for (int i = 0; i < 4; ++i) Put32(50, ndoRtpDestAddress + 4 * i, 10 + i);
  Put16(50, ndoRtpDestPort, 5004);
  // 0x3F sets the six low flag bits. With them set, the optional fields written here reach the
  // termination; the next test fills some of the same fields without writing flags and finds them
  // left out.
  Put8(50, ndoRtpFlags, 0x3F);
  for (int i = 0; i < 4; ++i) Put32(50, ndoRtpSourceAddress + 4 * i, 20 + i);
  Put16(50, ndoRtpSourcePort, 6000);
  Put32(50, ndoRtpJitterStart, 40);
  Put32(50, ndoRtpJitterMax, 120);
  Put32(50, ndoRtpPacketisation, 2);
  Put32(50, ndoRtpValue58, 7);
  // VAD and the echo canceller are on/off values in the termination: the 5 here and the 9 below
  // both arrive as 1.
  Put8(50, ndoRtpVad, 5);
  Put8(50, ndoRtpEchoSuppressor, 0);
  Put8(50, ndoRtpEchoCanceller, 9);
  auto* t = dynamic_cast<TRTPMeltarTermination*>(q->CreatePermanentTerm(50));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(w.terms.GetOutgoingTerm(1, 50), t);
  EXPECT_EQ(q->Nodes[50].TermTable, TNodeTermTable::Outgoing);
  EXPECT_EQ(q->Nodes[50].TermId, 50);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, trcCreate);
  EXPECT_EQ(requests[0].Echo, 0);  // echo only after the create
  EXPECT_EQ(t->EchoCancel, 1);
  EXPECT_EQ(t->Payload, 8);
  EXPECT_EQ(t->DestAddress, "10.11.12.13");
  EXPECT_EQ(t->DestPort, 5004);
  EXPECT_EQ(t->SourceAddress, "20.21.22.23");
  EXPECT_EQ(t->SourcePort, 6000);
  EXPECT_EQ(t->JitterSet, 1);
  EXPECT_EQ(t->JitterStart, 40);
  EXPECT_EQ(t->JitterMax, 120);
  EXPECT_EQ(t->PacketFactor, 2);
  EXPECT_EQ(t->CRateSet, 1);
  EXPECT_EQ(t->CRate, 7);
  EXPECT_EQ(t->Vad, 1);
  EXPECT_EQ(t->EchoSet, 1);
  EXPECT_EQ(t->EchoSuppressor, 0);
  EXPECT_EQ(t->EchoCanceller, 1);
  EXPECT_EQ(t->DtmfDetect, 1);
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(Q584Calls, PermanentRtpLegWithoutOptions) {
  Node(51, NodeTypeRtpB001, nsOnline);
  Put16(51, ndoRtpDestPort, 7000);
  // This address word, the packetisation and the VAD byte are filled on purpose while the flags
  // byte is not written: a value without its flag must not reach the termination.
  Put32(51, ndoRtpSourceAddress, 99);
  Put32(51, ndoRtpPacketisation, 4);
  Put8(51, ndoRtpVad, 1);
  auto* t = dynamic_cast<TRTPMeltarTermination*>(q->CreatePermanentTerm(51));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->DestAddress, "0.0.0.0");
  EXPECT_EQ(t->SourceAddress, "");
  EXPECT_EQ(t->SourcePort, 0);
  EXPECT_EQ(t->JitterSet, 0);
  EXPECT_EQ(t->PacketFactor, 0);
  EXPECT_EQ(t->Vad, 0);
  EXPECT_EQ(t->EchoSet, 0);
  EXPECT_EQ(t->DtmfDetect, 0);
}

TEST_F(Q584Calls, PermanentBriOperatorChannel) {
  for (uint16_t type : {NodeTypeBriOperator, NodeTypeBriOperatorDtmf}) {
    Node(60, type, nsOnline);
    // The second pass uses node 60 again. Resetting the table makes the node stop pointing at the
    // first pass's termination, which has the same class but the other DtmfDetect value.
    q->Nodes[60].TermTable = TNodeTermTable::None;
    Put16(60, ndoBoardSlot, 2);
    Put16(60, ndoLine, 1);
    auto* t = dynamic_cast<TBRIOperMeltarTermination*>(q->CreatePermanentTerm(60));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Slot, 2);
    EXPECT_EQ(t->Channel, 1);
    EXPECT_EQ(t->DtmfDetect, type == NodeTypeBriOperatorDtmf ? 1 : 0);
  }
}

TEST_F(Q584Calls, PermanentTermIsReusedUntilItsReleaseWentOut) {
  Node(52, NodeTypeRtpC001, nsOnline);
  TCustomMeltarTermination* first = q->CreatePermanentTerm(52);
  ASSERT_NE(first, nullptr);
  // The descriptor changes between the two calls, which shows that a reused termination takes its
  // settings from the descriptor again without a second create request.
  Put16(52, ndoEchoCanceller, 1);
  EXPECT_EQ(q->CreatePermanentTerm(52), first);
  EXPECT_EQ(first->EchoCancel, 1);  // refreshed
  EXPECT_EQ(requests.size(), 1u);

  // Once the release has gone out the held termination can't be reused. The second create request
  // proves that a new one was made, and it takes the old one's place under node 52.
  first->ReleaseSent = 1;
  TCustomMeltarTermination* second = q->CreatePermanentTerm(52);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(w.terms.GetOutgoingTerm(1, 52), second);
}

TEST_F(Q584Calls, PermanentTermWhoseCreateIsNotSentIsNone) {
  termSent = false;
  Node(53, NodeTypeRtpC001, nsOnline);
  EXPECT_EQ(q->CreatePermanentTerm(53), nullptr);
  EXPECT_EQ(w.terms.GetOutgoingTerm(1, 53), nullptr);
  EXPECT_EQ(q->Nodes[53].TermTable, TNodeTermTable::None);
  EXPECT_EQ(q->CreatePermanentTerm(54), nullptr);  // not configured: no request
  // The single request is the attempt for node 53: the sender records it even though it reports it
  // as not sent.
  EXPECT_EQ(requests.size(), 1u);
}

// A controller the holder has no place for: the termination is not kept
// half-owned.
TEST_F(Q584Calls, TermForControllerOutsideTheHolderIsDropped) {
  // The last argument is the controller number. The seizure of node 55 (0x37) does get as far as
  // its create request, but with no place to keep the termination the node must end up pointing at
  // none.
  Node(55, NodeTypeAnalogLine, nsIdle, 7);
  Command("01 37 00");
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(q->Nodes[55].TermTable, TNodeTermTable::None);
  Node(56, NodeTypeRtpC001, nsOnline, 7);
  EXPECT_EQ(q->CreatePermanentTerm(56), nullptr);
  EXPECT_EQ(q->Nodes[56].TermTable, TNodeTermTable::None);
}

}  // namespace

// Member lists: keys, ownership, the spare list for requests on some members
// only, and detaching one member.
#include <cstring>
#include <stdexcept>

#include "ContextTestUtil.h"
#include "protocol/TermModule.h"
#include "protocol/asn1runtime.h"

namespace {

TEST_F(ContextTest, NewContextIsEmpty) {
  TMeltarContext c(2047, 4);
  EXPECT_EQ(c.ContextId, 2047);
  EXPECT_EQ(c.Controller, 4);
  EXPECT_EQ(c.State, csNone);
  EXPECT_EQ(c.Tag, -1);
  EXPECT_EQ(c.Player, nullptr);
  EXPECT_EQ(c.GetMemberCount(), 0);
  EXPECT_EQ(c.GetMember(0), nullptr);
}

// AddTermination makes a record of its own from the termination and copies the values in: changing
// line.MediaStream later does not reach the member. Both terminations have id 17 and still get in,
// because their reference kinds differ.
TEST_F(ContextTest, AddTerminationTakesIdKindAndMediaStream) {
  TSignallingMeltarTermination line(17, 1, refIncoming);
  line.MediaStream = streamOutput;
  line.Stream = streamInput;  // the termination's own stream is not the member's
  TRTPMeltarTermination rtp(17, 1, refOutgoing);
  rtp.MediaStream = streamBoth;
  TMeltarContext c(130, 1);
  ASSERT_TRUE(c.AddTermination(&line));
  ASSERT_TRUE(c.AddTermination(&rtp));
  ASSERT_EQ(c.GetMemberCount(), 2);
  const tContextMember* m = c.GetMember(0);
  EXPECT_EQ(m->TermId, 17);
  EXPECT_EQ(m->RefKind, refIncoming);
  EXPECT_EQ(m->Stream, streamOutput);
  EXPECT_EQ(m->Gain, 0x7FFF);
  EXPECT_EQ(m->Enabled, 1);
  EXPECT_EQ(m->ErrorMark, 0);
  EXPECT_EQ(m->Params, nullptr);
  EXPECT_EQ(c.GetMember(1)->RefKind, refOutgoing);
  EXPECT_EQ(c.GetMember(1)->Stream, streamBoth);

  // Already a member: refused, list unchanged (the new record is freed).
  line.MediaStream = streamInput;
  EXPECT_FALSE(c.AddTermination(&line));
  EXPECT_FALSE(c.AddTermination(nullptr));
  ASSERT_EQ(c.GetMemberCount(), 2);
  // The refused add neither replaces the record nor updates it: the pointer is the same and the
  // stream is still the one taken at the first add.
  EXPECT_EQ(c.GetMember(0), m);
  EXPECT_EQ(m->Stream, streamOutput);
}

// The model never fills a member's parameters; a block that holds a text of
// its own goes with the record, its parts too (the leak check holds it).
TEST_F(ContextTest, AMembersParametersGoWithTheRecord) {
  TMeltarContext c(130, 1);
  tContextMember* member = NewMember(5, refIncoming);
  // Params owns the block once it is reset to it. Block and text both come from Value_Alloc, so
  // freeing the parameters can release the two in the same way.
  member->Params.reset(static_cast<TermParams*>(Value_Alloc(sizeof(TermParams))));
  char* text = static_cast<char*>(Value_Alloc(5));
  std::memcpy(text, "V10.", 4);
  member->Params->tdm.board = text;
  member->Params->tdm_present = 1;
  ASSERT_TRUE(c.AddMember(member));
  c.ClearMembers();
  EXPECT_EQ(c.GetMemberCount(), 0);
}

TEST_F(ContextTest, MembersAreKeyedByIdAndReferenceKind) {
  TMeltarContext c(130, 1);
  tContextMember* in5 = NewMember(5, refIncoming);
  tContextMember* out5 = NewMember(5, refOutgoing);
  // Id 51 holds the digits of 5 and of 1, so a lookup that matched only part of an id would answer
  // with the wrong record below.
  tContextMember* in51 = NewMember(51, refIncoming);
  ASSERT_TRUE(c.AddMember(in5));
  ASSERT_TRUE(c.AddMember(out5));
  ASSERT_TRUE(c.AddMember(in51));
  EXPECT_EQ(c.FindMember(5, refIncoming), in5);
  EXPECT_EQ(c.FindMember(5, refOutgoing), out5);
  EXPECT_EQ(c.FindMember(51, refIncoming), in51);
  EXPECT_EQ(c.FindMember(51, refOutgoing), nullptr);
  EXPECT_EQ(c.FindMember(1, refIncoming), nullptr);

  tContextMember* dup = NewMember(5, refOutgoing);
  EXPECT_FALSE(c.AddMember(dup));  // the caller keeps a refused record
  delete dup;
  EXPECT_FALSE(c.AddMember(nullptr));

  EXPECT_EQ(c.GetMember(-1), nullptr);
  EXPECT_EQ(c.GetMember(3), nullptr);
  // Removing frees the record, so in5 must not be used from here on. The second call finds the key
  // gone, and 51 was only ever added as incoming.
  EXPECT_TRUE(c.RemoveMember(5, refIncoming));
  EXPECT_FALSE(c.RemoveMember(5, refIncoming));
  EXPECT_FALSE(c.RemoveMember(51, refOutgoing));
  ASSERT_EQ(c.GetMemberCount(), 2);
  // The members behind the removed one move up and keep their order: out5 goes from index 1 to 0,
  // in51 from 2 to 1.
  EXPECT_EQ(c.GetMember(0), out5);
  EXPECT_EQ(c.GetMember(1), in51);
  // A removed key can be added again.
  EXPECT_TRUE(c.AddMember(NewMember(5, refIncoming)));
  c.ClearMembers();
  EXPECT_EQ(c.GetMemberCount(), 0);
  EXPECT_EQ(c.FindMember(5, refOutgoing), nullptr);
}

TEST_F(ContextTest, RequestForSomeMembersGoesThroughTheSpareList) {
  TMeltarContext c(130, 1);
  ASSERT_TRUE(c.AddMember(NewMember(1, refIncoming)));
  ASSERT_TRUE(c.AddMember(NewMember(2, refOutgoing)));
  // From here until the swap, the member calls and RequestAdd work on the spare list, so members 1
  // and 2 are out of reach but kept.
  c.UseSpareList();
  EXPECT_EQ(c.GetMemberCount(), 0);
  ASSERT_TRUE(c.AddMember(NewMember(3, refOutgoing, streamInput)));
  bool sent = false;
  c.RequestAdd(sent);
  EXPECT_TRUE(sent);
  // The swap must come before the clear, so that member 3 is what goes and the full list of 1 and
  // 2 stays.
  c.SwapMemberLists();
  c.ClearSpareList();
  ASSERT_EQ(requests.size(), 1u);
  // The fields are termination id, reference kind, stream and error mark.
  const std::vector<tSentMember> subset = {{3, refOutgoing, streamInput, 0}};
  EXPECT_EQ(requests[0].Members, subset);
  ASSERT_EQ(c.GetMemberCount(), 2);
  EXPECT_NE(c.FindMember(1, refIncoming), nullptr);
  EXPECT_EQ(c.FindMember(3, refOutgoing), nullptr);
  c.UseSpareList();  // the spare list was emptied
  EXPECT_EQ(c.GetMemberCount(), 0);
  c.SwapMemberLists();
  EXPECT_EQ(c.GetMemberCount(), 2);
}

TEST_F(ContextTest, ContextFreesRecordsOfBothLists) {
  // Left in the middle of a subset request: the leak check sees every record.
  auto* c = new TMeltarContext(130, 1);
  ASSERT_TRUE(c->AddMember(NewMember(1, refIncoming)));
  // The spare list is current when the context dies, so the destructor has to free the current
  // list and the other one, one record in each.
  c->UseSpareList();
  ASSERT_TRUE(c->AddMember(NewMember(2, refIncoming)));
  delete c;
}

// RequestDetach sends an ordinary add command with context id 0 and a member list of just this
// member, its stream set to streamNeither. It borrows the context's own id and list for that, so
// both have to be put back after the sender returns.
TEST_F(ContextTest, DetachSendsTheMemberAloneUnderContextZero) {
  TMeltarContext c(130, 1);
  ASSERT_TRUE(c.AddMember(NewMember(5, refIncoming)));
  tContextMember* m = NewMember(9, refOutgoing, streamBoth);
  ASSERT_TRUE(c.AddMember(m));
  ASSERT_TRUE(c.AddMember(NewMember(12, refIncoming)));
  c.State = csCreated;
  bool sent = false;
  c.RequestDetach(m, sent);
  EXPECT_TRUE(sent);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, crcAdd);
  EXPECT_EQ(requests[0].ContextId, 0);
  const std::vector<tSentMember> alone = {{9, refOutgoing, streamNeither, 0}};
  EXPECT_EQ(requests[0].Members, alone);
  // Afterwards: same members, the context id back, the member at stream 0.
  EXPECT_EQ(c.ContextId, 130);
  EXPECT_EQ(c.State, csCreated);
  ASSERT_EQ(c.GetMemberCount(), 3);
  EXPECT_EQ(c.GetMember(1), m);
  EXPECT_EQ(m->Stream, streamNeither);
  EXPECT_EQ(c.GetMember(0)->Stream, streamBoth);
}

TEST_F(ContextTest, DetachLeavesTheSpareListAsItWas) {
  TMeltarContext c(130, 1);
  tContextMember* m = NewMember(9, refOutgoing);
  ASSERT_TRUE(c.AddMember(m));
  c.UseSpareList();
  ASSERT_TRUE(c.AddMember(NewMember(40, refIncoming)));
  c.SwapMemberLists();  // spare list: 40, member list: 9
  bool sent = false;
  c.RequestDetach(m, sent);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Members.size(), 1u);
  EXPECT_EQ(requests[0].Members[0].TermId, 9);
  c.UseSpareList();
  ASSERT_EQ(c.GetMemberCount(), 1);
  EXPECT_EQ(c.GetMember(0)->TermId, 40);
  c.SwapMemberLists();
  EXPECT_EQ(c.GetMember(0), m);
}

TEST_F(ContextTest, DetachWithoutSenderOrMemberChangesNothing) {
  TMeltarContext c(130, 1);
  tContextMember* m = NewMember(9, refOutgoing, streamBoth);
  ASSERT_TRUE(c.AddMember(m));
  bool sent = true;
  c.RequestDetach(nullptr, sent);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(requests.empty());
  ContextRequestSender = nullptr;
  sent = true;
  c.RequestDetach(m, sent);
  EXPECT_FALSE(sent);
  // Without a sender the stream is not touched, unlike with a sender that reports the command as
  // not sent, where it ends at streamNeither.
  EXPECT_EQ(m->Stream, streamBoth);
  EXPECT_EQ(c.ContextId, 130);
}

TEST_F(ContextTest, DetachOverADownLinkStillLeavesStreamZero) {
  // This sender still records the request but reports it as not sent.
  InstallSender(false);
  TMeltarContext c(130, 1);
  tContextMember* m = NewMember(9, refOutgoing, streamBoth);
  ASSERT_TRUE(c.AddMember(m));
  bool sent = true;
  c.RequestDetach(m, sent);
  EXPECT_FALSE(sent);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(m->Stream, streamNeither);
  EXPECT_EQ(c.ContextId, 130);
  EXPECT_EQ(c.GetMemberCount(), 1);
}

TEST_F(ContextTest, DetachRestoresListAndIdWhenTheSenderThrows) {
  TMeltarContext c(130, 1);
  tContextMember* m = NewMember(9, refOutgoing);
  ASSERT_TRUE(c.AddMember(NewMember(5, refIncoming)));
  ASSERT_TRUE(c.AddMember(m));
  // The exception leaves through RequestDetach to the caller. Without the restore on that way out
  // the context would keep id 0 and a list holding only member 9.
  onSend = [](TMeltarContext*) { throw std::runtime_error("encoder"); };
  bool sent = false;
  EXPECT_THROW(c.RequestDetach(m, sent), std::runtime_error);
  EXPECT_EQ(c.ContextId, 130);
  ASSERT_EQ(c.GetMemberCount(), 2);
  EXPECT_EQ(c.GetMember(1), m);
}

}  // namespace

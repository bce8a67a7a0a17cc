// The generated value operations (through the descriptor-driven engine):
// release of whole messages, assignment across CHOICE alternatives,
// consuming and non-consuming comparison, and the list operations. Leaks and
// double frees are caught by the sanitizers.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/MessageModule.h"
#include "tests/common/ProtocolTestUtil.h"

namespace {

bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

ContextUnit Member(int32_t number, const char* board) {
  ContextUnit u{};
  u.ref.index = TermReference_incoming;
  u.ref.incoming = number;
  u.stream = static_cast<Stream>(3);
  if (board != nullptr) {
    u.params_present = 1;
    u.params.tdm_present = 1;
    u.params.tdm.board = Text(board);
    u.params.tdm.board_present = 1;
  }
  return u;
}

Message BoardSignal() {
  Message m{};
  m.protocolIdentifier = RouterIdentifier();
  m.seq = 41;
  m.body.index = MessageBody_acp;
  m.body.acp.index = AcpPDU_signal1;
  AcpSignal& s = m.body.acp.signal1;
  s.index = AcpSignal_board;
  s.board.name = Text("board1");
  s.board.host.iaddr = Text("10.0.0.1");
  s.board.host.port = 5000;
  s.board.driver_version.version = Text("1.2");
  s.board.driver_version.date = Text("2024");
  return m;
}

Message LinkSignal() {
  Message m{};
  m.seq = 42;
  m.body.index = MessageBody_acp;
  m.body.acp.index = AcpPDU_signal1;
  m.body.acp.signal1.index = AcpSignal_link;
  m.body.acp.signal1.link.group = Words(&yASN1_LinkInfo_INLINE_0, {5, 6, 7});
  return m;
}

Message MediaQueryResult() {
  Message m{};
  m.seq = 43;
  m.body.index = MessageBody_media;
  m.body.media.ref = 9;
  m.body.media.pdu.index = MediaControl_response;
  m.body.media.pdu.response.index = MediaResponse_query;
  m.body.media.pdu.response.query.index = MediaInfoResult_success;
  Context_Append(&m.body.media.pdu.response.query.success, Member(1, "B1"));
  Context_Append(&m.body.media.pdu.response.query.success, Member(2, nullptr));
  return m;
}

Message TermUser2User() {
  Message m{};
  m.seq = 44;
  m.body.index = MessageBody_term;
  m.body.term.ref.index = TermReference_outgoing;
  m.body.term.ref.outgoing = 7;
  m.body.term.pdu.command.index = TermCommand_user2user;
  OctetString& u = m.body.term.pdu.command.user2user;
  u.length = 3;
  u.data = static_cast<uint8_t*>(Value_Alloc(3));
  std::memcpy(u.data, "abc", 3);
  return m;
}

TEST(MessageFree, ReleasesEveryPartKeepsSeqAndZeroesTheBody) {
  for (auto make : {BoardSignal, LinkSignal, MediaQueryResult, TermUser2User}) {
    Message m = make();
    int32_t seq = m.seq;
    Message_Free(&m);
    EXPECT_EQ(m.seq, seq);
    EXPECT_TRUE(AllZero(&m.protocolIdentifier, sizeof m.protocolIdentifier));
    EXPECT_TRUE(AllZero(&m.body, sizeof m.body));
    Message_Free(&m);  // a second release finds nothing
    EXPECT_TRUE(AllZero(&m.body, sizeof m.body));
  }
  Message init;
  std::memset(&init, 0x5A, sizeof init);
  Message_Init(&init);
  Message_Free(&init);
  EXPECT_EQ(init.seq, 0);
}

TEST(MessageBodyAssign, FreeOldReleasesTheOtherAlternativeFirst) {
  Message held = TermUser2User();
  // the holder's parts are its own
  held.body.term.pdu.command.user2user.isVariable = 1;
  Message media = MediaQueryResult();
  MessageBody_Assign(&held.body, media.body, ASSIGN_FREE_OLD | ASSIGN_COPY_VARIABLE | ASSIGN_MARK_VARIABLE);
  EXPECT_EQ(held.body.index, MessageBody_media);
  EXPECT_EQ(held.body.media.ref, 9);
  // the temporary list was taken over, not copied
  EXPECT_EQ(held.body.media.pdu.response.query.success.head, media.body.media.pdu.response.query.success.head);
  EXPECT_EQ(held.body.media.pdu.response.query.success.isVariable, 1);
  Message_Free(&held);

  // a variable source is copied; each side is then released on its own
  Message a = BoardSignal();
  Message b{};
  Message_Assign(&b, a, ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE);
  EXPECT_NE(b.body.acp.signal1.board.name, a.body.acp.signal1.board.name);
  EXPECT_EQ(b.body.acp.signal1.board.name[0], 'V');
  EXPECT_TRUE(ValueSame(&yASN1_Message, &a, &b));
  Message_Free(&a);
  Message_Free(&b);
}

TEST(Equal, ConsumesTemporariesWhateverTheAnswer) {
  // different alternatives: both temporary operands are released (else leaks)
  Message media = MediaQueryResult();
  Message term = TermUser2User();
  EXPECT_EQ(MessageBody_Equal(media.body, term.body), 0);
  ObjectIdentifier_Free(&media.protocolIdentifier);

  // same alternative, equal texts: released too
  VersionInfo v1{static_cast<BuildType>(0), Text("1"), Text("2"), 5};
  VersionInfo v2{static_cast<BuildType>(0), Text("1"), Text("2"), 5};
  EXPECT_EQ(VersionInfo_Equal(v1, v2), 1);
  VersionInfo v3{static_cast<BuildType>(0), Text("1"), Text("3"), 5};
  VersionInfo v4{static_cast<BuildType>(0), Text("1"), Text("2"), 5};
  EXPECT_EQ(VersionInfo_Equal(v3, v4), 0);

  // OPTIONAL components count only when present in both
  ContextUnit x = Member(1, nullptr), y = Member(1, nullptr);
  x.gain = 5;
  y.gain = 6;
  EXPECT_EQ(ContextUnit_Equal(x, y), 1);
  y.gain_present = 1;
  EXPECT_EQ(ContextUnit_Equal(x, y), 0);
}

TEST(Equal, PresentFlagsMustBeEqualWordsAndValuesCountOnlyWhenPresent) {
  // A flag other than 0 and 1 is no value of the component (the check refuses
  // it), but two flags that differ never make equal values.
  struct Case {
    int32_t flagA, flagB;
    int32_t gainA, gainB;
    int equal;
  };
  const Case cases[] = {
      {0, 0, 5, 6, 1}, {1, 1, 5, 5, 1}, {1, 1, 5, 6, 0}, {0, 1, 5, 5, 0},
      {0, 2, 5, 5, 0}, {2, 0, 5, 5, 0}, {1, 2, 5, 5, 0}, {2, 2, 5, 6, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.flagA << " and " << k.flagB);
    ContextUnit x = Member(1, nullptr), y = Member(1, nullptr);
    x.gain_present = k.flagA;
    y.gain_present = k.flagB;
    x.gain = k.gainA;
    y.gain = k.gainB;
    EXPECT_EQ(ValueSame(&yASN1_ContextUnit, &x, &y), k.equal);
    EXPECT_EQ(ContextUnit_Equal(x, y), k.equal);
  }
}

TEST(Equal, NonConsumingCompareLeavesHeldValuesIntact) {
  Message a = BoardSignal();
  Message b = BoardSignal();
  EXPECT_TRUE(ValueSame(&yASN1_Message, &a, &b));
  EXPECT_TRUE(ValueSame(&yASN1_Message, &a, &b));
  b.body.acp.signal1.board.host.iaddr[1] = '9';
  EXPECT_FALSE(ValueSame(&yASN1_Message, &a, &b));
  Message_Free(&a);
  Message_Free(&b);
}

TEST(Choice, IndexIsReadAsTheWholeWord) {
  MessageBody a{}, b{};
  // the low byte names an alternative, the word none
  a.index = static_cast<MessageBody_Alternative>(static_cast<int32_t>(MessageBody_media) | 0x100);
  EXPECT_FALSE(ValueSame(&yASN1_MessageBody, &a, &b));
  EXPECT_EQ(MessageBody_Equal(a, b), 0);
  b.index = static_cast<MessageBody_Alternative>(static_cast<int32_t>(MessageBody_media) | 0x100);
  EXPECT_EQ(MessageBody_Equal(a, b), 1);  // no alternative on either side
  MessageBody_Free(&a);
  EXPECT_TRUE(AllZero(&a, sizeof a));
}

TEST(Make, BuildsTemporaryValues) {
  ResourceId id = ResourceId_Make(Text("E1"), ResourceType_media);
  AcpCommand c = AcpCommand_Make_resource_status(id);
  EXPECT_EQ(c.index, AcpCommand_resource_status);
  EXPECT_EQ(c.resource_status.name, id.name);  // a temporary text is taken over
  EXPECT_EQ(static_cast<int32_t>(c.resource_status.type1), 1);
  AcpCommand_Free(&c);
  MessageBody body = MessageBody_Make_acp(AcpPDU_Make_command(AcpCommand_Make_version(0)));
  EXPECT_EQ(body.index, MessageBody_acp);
  EXPECT_EQ(body.acp.index, AcpPDU_command);
  ContextUnit u = ContextUnit_Make(TermReference_Make_outgoing(4), Stream_output1);
  EXPECT_EQ(u.ref.index, TermReference_outgoing);
  EXPECT_EQ(u.params_present, 0);
  EXPECT_EQ(u.gain_present, 0);
}

TEST(Lists, AppendSubstringConcatModifyFirstLast) {
  const TypeNode* L = &yASN1_GroupAssociation_INLINE_0;
  SequenceOf l{};
  GroupAssociation_INLINE_0_Append(&l, 1);
  EXPECT_EQ(l.head, l.tail);
  EXPECT_EQ(l.length, 1);
  GroupAssociation_INLINE_0_Append(&l, 2);
  GroupAssociation_INLINE_0_Append(&l, 3);
  l.isVariable = 1;
  SequenceOf sub = GroupAssociation_INLINE_0_Substring(l, 2, 2);
  SequenceOf want = Words(L, {2, 3});
  EXPECT_TRUE(ValueSame(L, &sub, &want));
  ObjectIdentifier_Free(&want);
  EXPECT_EQ(GroupAssociation_INLINE_0_Substring(l, 3, 2).length, 0);
  EXPECT_EQ(GroupAssociation_INLINE_0_Substring(l, 1, 0).length, 0);
  EXPECT_EQ(GroupAssociation_INLINE_0_First(l), 1);
  EXPECT_EQ(GroupAssociation_INLINE_0_Last(l), 3);
  // a temporary operand concatenated with an empty list is handed on whole
  SequenceOf joined = GroupAssociation_INLINE_0_Concat(sub, GroupAssociation_INLINE_0_Empty());
  EXPECT_EQ(joined.head, sub.head);
  // a variable one is copied
  SequenceOf copy = GroupAssociation_INLINE_0_Concat(GroupAssociation_INLINE_0_Empty(), l);
  EXPECT_NE(copy.head, l.head);
  EXPECT_EQ(GroupAssociation_INLINE_0_Length(copy), 3);  // releases the temporary copy
  SequenceOf both = GroupAssociation_INLINE_0_Concat(joined, l);
  EXPECT_EQ(both.length, 5);
  EXPECT_EQ(*GroupAssociation_INLINE_0_Modify(&both, 5), 3);
  EXPECT_EQ(*GroupAssociation_INLINE_0_Modify(&both, 9), 2);  // out of range: the first
  GroupAssociation_INLINE_0_Free(&both);
  GroupAssociation_INLINE_0_Free(&l);
  EXPECT_TRUE(AllZero(&l, sizeof l));

  SequenceOf empty{};
  *GroupAssociation_INLINE_0_Modify(&empty, 5) = 8;
  EXPECT_EQ(empty.length, 1);
  EXPECT_EQ(GroupAssociation_INLINE_0_First(empty), 8);  // a temporary list is released
}

TEST(Lists, ElementsWithHeapPartsAreTakenOverOrCopied) {
  SequenceOf ctx{};
  ContextUnit decoded = Member(7, "B7");  // as the decoder leaves it: texts 'T'
  Charstring text = decoded.params.tdm.board;
  Context_AppendCallback(&ctx, &decoded);
  ContextUnit* stored = Context_Modify(&ctx, 1);
  EXPECT_EQ(stored->params.tdm.board, text);  // taken over ...
  EXPECT_EQ(text[0], 'V');                      // ... and marked variable
  ctx.isVariable = 1;
  ContextUnit first = Context_First(ctx);       // a copy of a variable element
  EXPECT_NE(first.params.tdm.board, text);
  EXPECT_TRUE(ValueSame(&yASN1_ContextUnit, &first, stored));
  ContextUnit_Free(&first);
  ContextUnit none = Context_Last(Context_Empty());
  EXPECT_EQ(none.params.tdm.board, nullptr);
  EXPECT_EQ(none.ref.index, TermReference_incoming);
  Context_Free(&ctx);
}

// The modules' initialisation may be called again at any time (every router
// start calls it): a later call leaves values made before it intact and the
// coder encoding them as it did.
TEST(ModuleInit, RunsOnce) {
  MessageModule_Init();
  Message m = BoardSignal();
  int code = -1;
  const std::string before = EncodeHex(&yASN1_Message, &m, &code);
  ASSERT_EQ(code, 0);
  ASSERT_FALSE(before.empty());
  for (int i = 0; i < 3; ++i) {
    CommonModule_Init();
    TermModule_Init();
    MediaModule_Init();
    AcpModule_Init();
    MessageModule_Init();
  }
  EXPECT_EQ(EncodeHex(&yASN1_Message, &m, &code), before);
  EXPECT_EQ(code, 0);
  Message again = BoardSignal();
  EXPECT_TRUE(ValueSame(&yASN1_Message, &again, &m));
  Message_Free(&again);
  Message_Free(&m);
}

}  // namespace

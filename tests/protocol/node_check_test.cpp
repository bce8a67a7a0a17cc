// The generated node trees pass the coder's own type check (record fields,
// root counts, item numbering, tag rules of SEQUENCE and CHOICE), and the
// nodes carry the names and tags the printer and the Erlang source rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "Lib/ASN1/ucf/codercheck.h"
#include "protocol/MessageModule.h"

namespace {

TEST(Nodes, EveryNamedTypePassesTheTypeCheck) {
  const TypeNode* const* parts[] = {MessageModule_Types, CommonModule_Types, MediaModule_Types,
                                    TermModule_Types, AcpModule_Types};
  const uint32_t counts[] = {MessageModule_TypeCount, CommonModule_TypeCount, MediaModule_TypeCount,
                             TermModule_TypeCount, AcpModule_TypeCount};
  for (int p = 0; p < 5; ++p) {
    for (uint32_t i = 0; i < counts[p]; ++i) {
      MemoryStack* stack = MemStackCreate();
      int code = ASN1CheckType(parts[p][i], stack);
      EXPECT_EQ(code, 0) << parts[p][i]->Name;
      MemStackRelease(stack, code);
    }
  }
}

TEST(Nodes, NamesTagsAndLayoutFollowTheModuleRules) {
  EXPECT_STREQ(yASN1_Message_INLINE_2.Name, "yASN1_Message_INLINE_2");
  EXPECT_EQ(yASN1_Message_INLINE_0.Tagged.TagKind, tk_Implicit);  // protocolIdentifier
  EXPECT_EQ(yASN1_Message_INLINE_2.Tagged.TagKind, tk_Explicit);  // body, a CHOICE
  EXPECT_EQ(yASN1_MessageBody_INLINE_0.Tagged.TagKind, tk_Implicit);  // media
  EXPECT_EQ(yASN1_MessageBody_INLINE_2.Tagged.TagKind, tk_Explicit);  // acp
  EXPECT_EQ(yASN1_MessageBody_INLINE_2.TagClass, tg_CONTEXT);
  EXPECT_EQ(yASN1_MessageBody_INLINE_2.TagNumber, 2u);
  EXPECT_EQ(yASN1_ProtocolIdentifier.TypeClass, tc_DEFINED);
  EXPECT_EQ(yASN1_MessageBody.Choice.UnionOffset, offsetof(MessageBody, media));
  EXPECT_EQ(yASN1_MessageBody.Choice.PresentSize, 4u);
  EXPECT_EQ(yASN1_MessageBody.Choice.RootCount, nullptr);
  EXPECT_EQ(sizeof(MessageBody), offsetof(MessageBody, media) + sizeof(TermPDU));

  // the list of GroupAssociation is its first inline node, its tags follow
  EXPECT_EQ(yASN1_GroupAssociation_INLINE_0.TypeClass, tc_SEQUENCE_OF);
  EXPECT_EQ(yASN1_GroupAssociation_INLINE_2.Tagged.BaseType, &yASN1_GroupAssociation_INLINE_0);
  EXPECT_EQ(yASN1_GroupAssociation_INLINE_2.TagNumber, 1u);
  EXPECT_EQ(yASN1_LinkInfo_INLINE_3.Tagged.BaseType, &yASN1_LinkInfo_INLINE_0);
  EXPECT_EQ(yASN1_LinkInfo_INLINE_5.Tagged.TagKind, tk_Explicit);  // ext_info
  EXPECT_EQ(yASN1_Context.List.ElementType, &yASN1_ContextUnit);  // elements are not wrapped

  const Component& params = yASN1_ContextUnit.Struct.Components[1];
  EXPECT_STREQ(params.Name, "params");
  EXPECT_EQ(params.Presence, cp_Optional);
  EXPECT_EQ(params.PresentOffset, params.Size);
  EXPECT_EQ(*yASN1_ContextUnit.Struct.RootCount, 4u);
  EXPECT_EQ(*yASN1_AcpCommand.Choice.RootCount, 6u);
  EXPECT_EQ(*yASN1_AcpResponse.Choice.RootCount, 2u);
  EXPECT_EQ(*yASN1_MediaError.Enumerated.RootCount, 5u);
  EXPECT_EQ(yASN1_Stream.Enumerated.RootCount, nullptr);
  EXPECT_EQ(*yASN1_ContextRef.Integer.UpperBound, 2047);

  // the system's own spellings
  EXPECT_STREQ(yASN1_AcpCommand.Choice.Alternatives[11].Name, "group_reset1");
  EXPECT_STREQ(yASN1_AcpResponse.Choice.Alternatives[7].Name, "group_reset");
  EXPECT_STREQ(yASN1_DspResource.Struct.Components[1].Name, "availible");
  EXPECT_STREQ(yASN1_SS7State.Enumerated.Items[1].Name, "not1_aligned");
  EXPECT_STREQ(yASN1_IsdnLinkInfo.Struct.Components[17].Name, "l3Initiated");
}

}  // namespace

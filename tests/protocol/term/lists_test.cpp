// The seven list append callbacks of the termination module, as the PER
// decoder uses them: it decodes each element into a block of its own (texts
// marked temporary), hands the block to the list's callback once the whole
// value has decoded, and then releases the block without its parts. The
// list must take the element's parts over, mark its texts variable, keep the
// decoding order, and release all of it with its Free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/protocol/term/TermTestUtil.h"

namespace {

struct List {
  const TypeNode* node;
  IncludeComponentProc callback;
};

const List kLists[] = {
    {&yASN1_PlayerParams_INLINE_1, PlayerParams_INLINE_1_AppendCallback},
    {&yASN1_ModemParams_INLINE_0, ModemParams_INLINE_0_AppendCallback},
    {&yASN1_RequestModeVariants, RequestModeVariants_AppendCallback},
    {&yASN1_Capabilities_INLINE_0, Capabilities_INLINE_0_AppendCallback},
    {&yASN1_AllowedStreams, AllowedStreams_AppendCallback},
    {&yASN1_DigitalDataMode, DigitalDataMode_AppendCallback},
    {&yASN1_DDModemParams, DDModemParams_AppendCallback},
};

TEST(TermListCallbacks, EachListNodeHoldsItsOwnCallback) {
  for (const List& l : kLists) EXPECT_EQ(l.node->List.IncludeComponent, l.callback) << l.node->Name;
}

TEST(TermListCallbacks, TakeTheDecodedElementOverAndMarkItVariable) {
  for (const List& l : kLists) {
    SCOPED_TRACE(l.node->Name);
    const TypeNode* e = l.node->List.ElementType;
    CoverFill fill(e);
    // the decoder's element blocks, and room for the texts, made beforehand
    std::vector<std::vector<uint64_t>> blocks(3, std::vector<uint64_t>((l.node->List.ElementSize + 7) / 8 + 1));
    std::vector<Charstring> handed, stored;
    handed.reserve(64);
    stored.reserve(64);
    size_t before = LiveBytes();
    SequenceOf list{};  // as the decoder starts it: empty, temporary
    for (int i = 0; i < 3; ++i) {
      fill.Fill(e, blocks[i].data());
      Texts(e, blocks[i].data(), handed);
      l.callback(&list, blocks[i].data());
      EXPECT_EQ(list.length, i + 1);
      EXPECT_EQ(list.isVariable, 0);  // the flag stays the list's own
    }
    // in decoding order, each node the element's value
    const SequenceOfNode* n = list.head;
    for (const auto& block : blocks) {
      ASSERT_NE(n, nullptr);
      EXPECT_TRUE(ValueSame(e, SequenceOfNodeValue(n), block.data()));
      if (&block == &blocks.back()) {
        EXPECT_EQ(n, list.tail);
      }
      n = n->next;
    }
    EXPECT_EQ(n, nullptr);
    // the texts moved into the nodes, marked variable; none was copied
    Texts(l.node, &list, stored);
    EXPECT_EQ(stored, handed);
    for (Charstring t : stored) EXPECT_EQ(t[0], 'V');
    // the blocks go without their parts: the list's Free releases them all
    ValueFree(l.node, &list);
    EXPECT_EQ(LiveBytes(), before);
  }
}

TEST(TermListCallbacks, DecodedListsKeepTheOrderAndOwnTheirTexts) {
  for (const List& l : kLists) {
    SCOPED_TRACE(l.node->Name);
    const TypeNode* e = l.node->List.ElementType;
    CoverFill fill(e);
    SequenceOf built{};
    for (int i = 0; i < 3; ++i) {
      std::vector<uint64_t> block((l.node->List.ElementSize + 7) / 8 + 1, 0);
      fill.Fill(e, block.data());
      ListAppend(l.node, &built, block.data());
    }
    std::string hex = Encoded(l.node, &built);
    size_t before = LiveBytes();
    SequenceOf decoded{};
    ASSERT_EQ(DecodeInto(l.node, hex, &decoded), 0);
    EXPECT_EQ(decoded.length, 3);
    EXPECT_EQ(decoded.isVariable, 0);  // the decoder's list is a temporary
    EXPECT_TRUE(ValueSame(l.node, &built, &decoded));
    {
      std::vector<Charstring> texts;
      Texts(l.node, &decoded, texts);
      for (Charstring t : texts) EXPECT_EQ(t[0], 'V');
    }
    ValueFree(l.node, &decoded);
    EXPECT_EQ(LiveBytes(), before);
    ValueFree(l.node, &built);
  }
}

TEST(TermListCallbacks, RequestModeVariantsDecodeIntoAHeldList) {
  // the list operation a holder uses: the old nodes go, the decoded ones are
  // taken over and the list becomes variable
  RequestModeVariants held{};
  RequestModeVariant old{};
  old.host = HostAddress{Text("old"), 1};
  old.host_present = 1;
  RequestModeVariants_Append(&held, old);
  held.isVariable = 1;

  RequestModeVariants built{};
  for (int32_t payload : {0, 3, 12}) {
    RequestModeVariant v{};
    v.payload = static_cast<Payload>(payload);
    v.host = HostAddress{Text(("10.0.0." + std::to_string(payload)).c_str()), 5000 + payload};
    v.host_present = payload != 3;
    RequestModeVariants_Append(&built, v);
    if (!v.host_present) Charstring_Free(&RequestModeVariants_Modify(&built, built.length)->host.iaddr);
  }
  std::vector<uint8_t> octets = Bytes(Encoded(&yASN1_RequestModeVariants, &built));
  ASSERT_EQ(RequestModeVariants_Decode(OctetString{static_cast<int32_t>(octets.size()), 0, octets.data()}, &held), 0);
  EXPECT_EQ(held.isVariable, 1);
  EXPECT_TRUE(ValueSame(&yASN1_RequestModeVariants, &held, &built));
  EXPECT_EQ(RequestModeVariants_Modify(&held, 2)->host.iaddr, nullptr);
  EXPECT_STREQ(RequestModeVariants_Modify(&held, 3)->host.iaddr, "V10.0.0.12");
  RequestModeVariants_Free(&held);
  RequestModeVariants_Free(&built);
}

}  // namespace

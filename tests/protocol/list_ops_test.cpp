// The generated operators of every list type of the module with one list on
// both sides: the list's own nodes are copied before they are linked, so the
// chain stays a chain and every node is freed once (the sanitizers catch a
// ring or a shared element).
#include <gtest/gtest.h>

#include <vector>

#include "protocol/MessageModule.h"
#include "tests/protocol/RandomValue.h"

namespace {

struct ListOps {
  const char* name;
  const TypeNode* node;
  void (*appendNodes)(SequenceOf*, SequenceOf);
  SequenceOf (*concat)(SequenceOf, SequenceOf);
  void (*free)(SequenceOf*);
};

#define LIST_OPS(T) ListOps{#T, &yASN1_##T, T##_AppendNodes, T##_Concat, T##_Free}

const ListOps kLists[] = {
    LIST_OPS(Context),          LIST_OPS(MediaTermErrors),       LIST_OPS(GroupAssociation_INLINE_0),
    LIST_OPS(LinkInfo_INLINE_0), LIST_OPS(PlayerParams_INLINE_1), LIST_OPS(ModemParams_INLINE_0),
    LIST_OPS(RequestModeVariants), LIST_OPS(DigitalDataMode),    LIST_OPS(DDModemParams),
    LIST_OPS(AllowedStreams),   LIST_OPS(Capabilities_INLINE_0),
};

// A list of `n` random elements, marked as asked.
SequenceOf Filled(const TypeNode* list, RandomValue& random, int n, int32_t isVariable) {
  SequenceOf l{};
  std::vector<uint64_t> element((list->List.ElementSize + 7) / 8);
  for (int i = 0; i < n; ++i) {
    std::fill(element.begin(), element.end(), 0);
    random.Fill(list->List.ElementType, element.data(), 10);
    ListAppend(list, &l, element.data());  // takes the element's temporaries over
  }
  l.isVariable = isVariable;
  return l;
}

// The nodes of a chain, at most `limit` of them.
std::vector<const SequenceOfNode*> Nodes(const SequenceOf& l, size_t limit) {
  std::vector<const SequenceOfNode*> nodes;
  for (const SequenceOfNode* n = l.head; n != nullptr && nodes.size() <= limit; n = n->next) nodes.push_back(n);
  return nodes;
}

// `doubled` is a chain of 2n nodes ending at its tail whose second half
// repeats the first, element by element.
void ExpectDoubled(const ListOps& ops, const SequenceOf& doubled, int n) {
  ASSERT_EQ(doubled.length, 2 * n);
  std::vector<const SequenceOfNode*> nodes = Nodes(doubled, static_cast<size_t>(4 * n));
  ASSERT_EQ(nodes.size(), static_cast<size_t>(2 * n)) << "not a chain of its length";
  EXPECT_EQ(nodes.back(), doubled.tail);
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(ValueSame(ops.node->List.ElementType, SequenceOfNodeValue(nodes[i]),
                          SequenceOfNodeValue(nodes[i + n])))
        << "element " << i;
  }
}

TEST(ListOperators, OneListOnBothSidesIsCopiedFirst) {
  MessageModule_Init();
  RandomValue random(20260101);
  constexpr int n = 3;
  for (const ListOps& ops : kLists) {
    SCOPED_TRACE(ops.name);
    ASSERT_EQ(ops.node->TypeClass, tc_SEQUENCE_OF);
    for (int32_t isVariable : {1, 0}) {
      SCOPED_TRACE(isVariable ? "variable" : "temporary");
      SequenceOf l = Filled(ops.node, random, n, isVariable);
      ops.appendNodes(&l, l);
      ExpectDoubled(ops, l, n);
      EXPECT_EQ(l.isVariable, isVariable);  // the target's flag stays
      ops.free(&l);

      SequenceOf operand = Filled(ops.node, random, n, isVariable);
      SequenceOf joined = ops.concat(operand, operand);
      ExpectDoubled(ops, joined, n);
      EXPECT_EQ(joined.isVariable, 0);
      if (isVariable) {
        // A variable operand is left as it was, with nodes of its own.
        EXPECT_EQ(Nodes(operand, n).size(), static_cast<size_t>(n));
        EXPECT_NE(joined.head, operand.head);
        ops.free(&operand);
      }
      ops.free(&joined);
    }
  }
}

}  // namespace

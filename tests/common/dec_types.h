// The decoder tests' descriptors that the test module (XCheckModule.asn,
// generated into "xcheck/XCheckModule.h") cannot give, written by hand as
// generated nodes would be: the lists, whose appends are recorded
// (AppendCopy), the types holding them, and the pairs of a type with a
// field before or after it, made for any node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "tests/common/TypeNodes.h"
#include "tests/common/dec_fixture.h"
#include "xcheck/XCheckModule.h"

namespace dectest {

using typenodes::ListNode;

inline const int32_t k3 = 3, k10 = 10;

// SEQUENCE { b BOOLEAN, v <T> }: shows whether a field is aligned.
struct Pair {
  int32_t b;
  int32_t pad;
  union {
    int32_t i;
    OctetString s;
  } v;
};

template <const TypeNode* T>
struct PairOf {
  static constexpr Component comps[2] = {
      {&yASN1_BOOLEAN, "b", cp_Mandatory, offsetof(Pair, b), sizeof(int32_t), 0, nullptr, nullptr},
      {T, "v", cp_Mandatory, offsetof(Pair, v), sizeof(Pair::v), 0, nullptr, nullptr}};
  static constexpr TypeNode node = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Pair",
                                    .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                    .Struct = {comps, 2, nullptr, nullptr, nullptr, 0}};
};

// SEQUENCE { s <T>, tail INTEGER (0..255) }: shows where decoding goes on.
template <const TypeNode* T, class V>
struct ThenTail {
  struct Value {
    V s;
    int32_t tail;
  };
  static constexpr Component comps[2] = {
      {T, "s", cp_Mandatory, offsetof(Value, s), sizeof(V), 0, nullptr, nullptr},
      {&yASN1_Int0to255, "tail", cp_Mandatory, offsetof(Value, tail), 4, 0, nullptr, nullptr}};
  static constexpr TypeNode node = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_ThenTail",
                                    .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                    .Struct = {comps, 2, nullptr, nullptr, nullptr, 0}};
};

// Lists.
inline const TypeNode yASN1_IntList =
    ListNode("yASN1_IntList", &yASN1_Int0to255, 4, AppendCopy<4>, 0, nullptr, 0);
inline const TypeNode yASN1_StrList =
    ListNode("yASN1_StrList", &yASN1_IA5String, sizeof(Charstring), AppendCopy<sizeof(Charstring)>,
             0, nullptr, 0);
inline const TypeNode yASN1_NullList =
    ListNode("yASN1_NullList", &yASN1_NULL, 4, AppendCopy<4>, 0, nullptr, 0);
inline const TypeNode yASN1_Bool3 =
    ListNode("yASN1_Bool3", &yASN1_BOOLEAN, 4, AppendCopy<4>, 3, &k3, 0);
inline const TypeNode yASN1_Bool0_10 =
    ListNode("yASN1_Bool0_10", &yASN1_BOOLEAN, 4, AppendCopy<4>, 0, &k10, 0);

// SEQUENCE { l1 IntList, l2 IntList }
struct TwoLists {
  SequenceOf l1;
  SequenceOf l2;
};
inline const Component kTwoListsComps[2] = {
    {&yASN1_IntList, "l1", cp_Mandatory, offsetof(TwoLists, l1), sizeof(SequenceOf), 0, nullptr, nullptr},
    {&yASN1_IntList, "l2", cp_Mandatory, offsetof(TwoLists, l2), sizeof(SequenceOf), 0, nullptr, nullptr}};
inline const TypeNode yASN1_TwoLists = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_TwoLists",
                                        .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                        .Struct = {kTwoListsComps, 2, nullptr, nullptr, nullptr, 0}};

// SEQUENCE OF SEQUENCE { n INTEGER (0..255), inner IntList }, the list first in memory.
struct OuterElem {
  SequenceOf inner;
  int32_t n;
};
inline const Component kOuterElemComps[2] = {
    {&yASN1_Int0to255, "n", cp_Mandatory, offsetof(OuterElem, n), 4, 0, nullptr, nullptr},
    {&yASN1_IntList, "inner", cp_Mandatory, offsetof(OuterElem, inner), sizeof(SequenceOf), 0, nullptr, nullptr}};
inline const TypeNode yASN1_OuterElem = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_OuterElem",
                                         .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                         .Struct = {kOuterElemComps, 2, nullptr, nullptr, nullptr, 0}};
inline const TypeNode yASN1_OuterList = ListNode("yASN1_OuterList", &yASN1_OuterElem,
                                                 sizeof(OuterElem), AppendCopy<sizeof(OuterElem)>,
                                                 0, nullptr, 0);

// Nest ::= SEQUENCE { kids SEQUENCE OF Nest }
extern const TypeNode yASN1_Nest;
extern const TypeNode yASN1_NestList;

}  // namespace dectest

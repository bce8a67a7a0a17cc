// Type descriptors of the decoder tests, written by hand as a module's
// generated nodes would be: offsets and sizes from offsetof/sizeof.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/ASN1/ucf/coderexport.h"
#include "tests/common/TypeNodes.h"
#include "tests/common/dec_fixture.h"

namespace dectest {

inline const int32_t kM2147483648 = INT32_MIN, kP2147483647 = INT32_MAX;
inline const int32_t k0 = 0, k1 = 1, k2 = 2, k3 = 3, k4 = 4, k5 = 5, k7 = 7, k10 = 10,
                     k15 = 15, k64 = 64, k254 = 254, k255 = 255, k256 = 256, k2047 = 2047,
                     k4095 = 4095, k65535 = 65535, k100000 = 100000;
inline const uint32_t kU1 = 1, kU2 = 2, kU3 = 3, kU4 = 4;

using typenodes::CharNode;
using typenodes::EnumGet;
using typenodes::EnumPut;
using typenodes::IntNode;
using typenodes::ListNode;
using typenodes::SizedNode;

inline const TypeNode yASN1_Int0_254 = IntNode("yASN1_Int0_254", &k0, &k254, 0);
inline const TypeNode yASN1_Int0_255 = IntNode("yASN1_Int0_255", &k0, &k255, 0);
inline const TypeNode yASN1_Int0_256 = IntNode("yASN1_Int0_256", &k0, &k256, 0);
inline const TypeNode yASN1_Int0_2047 = IntNode("yASN1_Int0_2047", &k0, &k2047, 0);
inline const TypeNode yASN1_Int0_4095 = IntNode("yASN1_Int0_4095", &k0, &k4095, 0);
inline const TypeNode yASN1_Int0_65535 = IntNode("yASN1_Int0_65535", &k0, &k65535, 0);
inline const TypeNode yASN1_Int0_100000 = IntNode("yASN1_Int0_100000", &k0, &k100000, 0);
inline const TypeNode yASN1_Int5_5 = IntNode("yASN1_Int5_5", &k5, &k5, 0);
inline const TypeNode yASN1_Int0_5 = IntNode("yASN1_Int0_5", &k0, &k5, 0);
inline const TypeNode yASN1_Int0_7 = IntNode("yASN1_Int0_7", &k0, &k7, 0);
inline const TypeNode yASN1_Int0_3 = IntNode("yASN1_Int0_3", &k0, &k3, 0);
inline const TypeNode yASN1_Int0_15 = IntNode("yASN1_Int0_15", &k0, &k15, 0);
inline const TypeNode yASN1_Int0_7x = IntNode("yASN1_Int0_7x", &k0, &k7, 1);
inline const TypeNode yASN1_Int1_MAX = IntNode("yASN1_Int1_MAX", &k1, nullptr, 0);
inline const TypeNode yASN1_Int0_MAX = IntNode("yASN1_Int0_MAX", &k0, nullptr, 0);
inline const TypeNode yASN1_IntFull = IntNode("yASN1_IntFull", &kM2147483648, &kP2147483647, 0);
inline const TypeNode yASN1_IntMAX = IntNode("yASN1_IntMAX", nullptr, &k100000, 0);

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

// ENUMERATED { r0, r1, r2, r3, ..., e0 } and ENUMERATED { a, b, c }.
inline const EnumItem kExtEnumItems[5] = {{"r0", 0, if_FromRoot, 0},
                                          {"r1", 1, if_FromRoot, 1},
                                          {"r2", 2, if_FromRoot, 2},
                                          {"r3", 3, if_FromRoot, 3},
                                          {"e0", 4, if_FromExtension, 0}};
inline const TypeNode yASN1_ExtEnum = {
    .TypeClass = tc_ENUMERATED, .Name = "yASN1_ExtEnum", .TagClass = tg_UNIVERSAL, .TagNumber = 10,
    .Enumerated = {kExtEnumItems, 5, 4, EnumGet, EnumPut, &kU4}};
inline const EnumItem kEnum3Items[3] = {
    {"a", 0, if_FromRoot, 0}, {"b", 1, if_FromRoot, 1}, {"c", 2, if_FromRoot, 2}};
inline const TypeNode yASN1_Enum3 = {
    .TypeClass = tc_ENUMERATED, .Name = "yASN1_Enum3", .TagClass = tg_UNIVERSAL, .TagNumber = 10,
    .Enumerated = {kEnum3Items, 3, 4, EnumGet, EnumPut, nullptr}};

// Strings.
inline const TypeNode yASN1_Octets0_10 = SizedNode(tc_OCTET_STRING, "yASN1_Octets0_10", 0, &k10, 0);
inline const TypeNode yASN1_Octets2 = SizedNode(tc_OCTET_STRING, "yASN1_Octets2", 2, &k2, 0);
inline const TypeNode yASN1_Bits4 = SizedNode(tc_BIT_STRING, "yASN1_Bits4", 4, &k4, 0);

inline const TypeNode yASN1_Ia5_1_64 = CharNode(tc_IA5String, "yASN1_Ia5_1_64", 1, &k64, 0, nullptr, 0);
inline const TypeNode yASN1_Ia5_0_5 = CharNode(tc_IA5String, "yASN1_Ia5_0_5", 0, &k5, 0, nullptr, 0);
inline const TypeNode yASN1_Ia5_0 = CharNode(tc_IA5String, "yASN1_Ia5_0", 0, &k0, 0, nullptr, 0);
inline const TypeNode yASN1_OneX = CharNode(tc_IA5String, "yASN1_OneX", 0, nullptr, 0, "x", 1);
inline const TypeNode yASN1_OneX3 = CharNode(tc_IA5String, "yASN1_OneX3", 3, &k3, 0, "x", 1);

// SEQUENCE { a BOOLEAN OPTIONAL, b BOOLEAN OPTIONAL, c BOOLEAN OPTIONAL }
struct Opt3 {
  int32_t a;
  uint32_t aPresent;
  int32_t b;
  uint32_t bPresent;
  int32_t c;
  uint32_t cPresent;
};
inline const Component kOpt3Comps[3] = {
    {&yASN1_BOOLEAN, "a", cp_Optional, offsetof(Opt3, a), 4, 4, nullptr, nullptr},
    {&yASN1_BOOLEAN, "b", cp_Optional, offsetof(Opt3, b), 4, 4, nullptr, nullptr},
    {&yASN1_BOOLEAN, "c", cp_Optional, offsetof(Opt3, c), 4, 4, nullptr, nullptr}};
inline const TypeNode yASN1_Opt3 = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Opt3",
                                    .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                    .Struct = {kOpt3Comps, 3, nullptr, nullptr, nullptr, 0}};

// SEQUENCE { p BOOLEAN (always present), q BOOLEAN (always absent) }
struct PresAbs {
  int32_t p;
  int32_t q;
};
inline const Component kPresAbsComps[2] = {
    {&yASN1_BOOLEAN, "p", cp_Present, offsetof(PresAbs, p), 4, 0, nullptr, nullptr},
    {&yASN1_BOOLEAN, "q", cp_Absent, offsetof(PresAbs, q), 4, 0, nullptr, nullptr}};
inline const TypeNode yASN1_PresAbs = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_PresAbs",
                                       .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                       .Struct = {kPresAbsComps, 2, nullptr, nullptr, nullptr, 0}};

// SEQUENCE { e Enum8, i INTEGER (0..15), ..., add Enum4 OPTIONAL }
inline const EnumItem kEnum8Items[8] = {{"e0", 0, if_FromRoot, 0}, {"e1", 1, if_FromRoot, 1},
                                        {"e2", 2, if_FromRoot, 2}, {"e3", 3, if_FromRoot, 3},
                                        {"e4", 4, if_FromRoot, 4}, {"e5", 5, if_FromRoot, 5},
                                        {"e6", 6, if_FromRoot, 6}, {"e7", 7, if_FromRoot, 7}};
inline const TypeNode yASN1_Enum8 = {
    .TypeClass = tc_ENUMERATED, .Name = "yASN1_Enum8", .TagClass = tg_UNIVERSAL, .TagNumber = 10,
    .Enumerated = {kEnum8Items, 8, 4, EnumGet, EnumPut, nullptr}};
inline const TypeNode yASN1_Enum4 = {
    .TypeClass = tc_ENUMERATED, .Name = "yASN1_Enum4", .TagClass = tg_UNIVERSAL, .TagNumber = 10,
    .Enumerated = {kEnum8Items, 4, 4, EnumGet, EnumPut, nullptr}};
struct ExtSeq {
  int32_t e;
  int32_t i;
  int32_t add;
  uint32_t addPresent;
};
inline const Component kExtSeqComps[3] = {
    {&yASN1_Enum8, "e", cp_Mandatory, offsetof(ExtSeq, e), 4, 0, nullptr, nullptr},
    {&yASN1_Int0_15, "i", cp_Mandatory, offsetof(ExtSeq, i), 4, 0, nullptr, nullptr},
    {&yASN1_Enum4, "add", cp_Optional, offsetof(ExtSeq, add), 4, 4, nullptr, nullptr}};
inline const TypeNode yASN1_ExtSeq = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_ExtSeq",
                                      .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                      .Struct = {kExtSeqComps, 3, &kU2, nullptr, nullptr, 0}};

// SEQUENCE { a BOOLEAN, ..., [[ g1 BOOLEAN, g2 BOOLEAN OPTIONAL ]], x INTEGER (0..3) OPTIONAL }
struct GrpSeq {
  int32_t a;
  int32_t g1;
  int32_t g2;
  uint32_t g2Present;
  int32_t x;
  uint32_t xPresent;
};
inline const Component kGrpSeqComps[4] = {
    {&yASN1_BOOLEAN, "a", cp_Mandatory, offsetof(GrpSeq, a), 4, 0, nullptr, nullptr},
    {&yASN1_BOOLEAN, "g1", cp_Mandatory, offsetof(GrpSeq, g1), 4, 0, nullptr, nullptr},
    {&yASN1_BOOLEAN, "g2", cp_Optional, offsetof(GrpSeq, g2), 4, 4, nullptr, nullptr},
    {&yASN1_Int0_3, "x", cp_Optional, offsetof(GrpSeq, x), 4, 4, nullptr, nullptr}};
inline const ExtensionGroup kGrpSeqGroups[1] = {{1, 2}};
inline const TypeNode yASN1_GrpSeq = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_GrpSeq",
                                      .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                      .Struct = {kGrpSeqComps, 4, &kU1, nullptr, kGrpSeqGroups, 1}};

// CHOICE { a BOOLEAN, b INTEGER (0..255), c NULL, ..., d IA5String }
struct ExtChoice {
  uint32_t present;
  uint32_t pad;
  union {
    int32_t a;
    int32_t b;
    int32_t c;
    Charstring d;
  } u;
};
inline const Alternative kExtChoiceAlts[4] = {
    {&yASN1_BOOLEAN, "a", ap_Normal, 0, 4},
    {&yASN1_Int0_255, "b", ap_Normal, 1, 4},
    {&yASN1_NULL, "c", ap_Normal, 2, 4},
    {&yASN1_IA5String, "d", ap_Normal, 3, sizeof(Charstring)}};
inline const TypeNode yASN1_ExtChoice = {
    .TypeClass = tc_CHOICE, .Name = "yASN1_ExtChoice", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Choice = {kExtChoiceAlts, 4, offsetof(ExtChoice, u), 4, &kU3, nullptr, 0}};

// CHOICE { x BOOLEAN, y BOOLEAN (never chosen) }
inline const Alternative kAbsAltAlts[2] = {{&yASN1_BOOLEAN, "x", ap_Normal, 0, 4},
                                           {&yASN1_BOOLEAN, "y", ap_Absent, 1, 4}};
inline const TypeNode yASN1_AbsAlt = {
    .TypeClass = tc_CHOICE, .Name = "yASN1_AbsAlt", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Choice = {kAbsAltAlts, 2, offsetof(ExtChoice, u), 4, nullptr, nullptr, 0}};

// SEQUENCE { s <T>, tail INTEGER (0..255) }: shows where decoding goes on.
template <const TypeNode* T, class V>
struct ThenTail {
  struct Value {
    V s;
    int32_t tail;
  };
  static constexpr Component comps[2] = {
      {T, "s", cp_Mandatory, offsetof(Value, s), sizeof(V), 0, nullptr, nullptr},
      {&yASN1_Int0_255, "tail", cp_Mandatory, offsetof(Value, tail), 4, 0, nullptr, nullptr}};
  static constexpr TypeNode node = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_ThenTail",
                                    .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                    .Struct = {comps, 2, nullptr, nullptr, nullptr, 0}};
};

// Lists.
inline const TypeNode yASN1_IntList =
    ListNode("yASN1_IntList", &yASN1_Int0_255, 4, AppendCopy<4>, 0, nullptr, 0);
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
    {&yASN1_Int0_255, "n", cp_Mandatory, offsetof(OuterElem, n), 4, 0, nullptr, nullptr},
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

// SEQUENCE { id INTEGER (0..3) (an OPEN identifier), body OPEN }: id 1 selects
// BOOLEAN, id 2 INTEGER (0..255).
struct OpenSeq {
  int32_t id;
  int32_t pad;
  struct {
    uint32_t present;
    uint32_t pad;
    int32_t v;
  } body;
};
inline int MatchId1(const void* id) { return *static_cast<const int32_t*>(id) == 1; }
inline int MatchId2(const void* id) { return *static_cast<const int32_t*>(id) == 2; }
inline const TypeNode yASN1_OpenId = {.TypeClass = tc_OPEN_IDENTIFIER, .Name = "yASN1_OpenId",
                                      .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                      .Ref = {&yASN1_Int0_3}};
inline const int32_t kId1 = 1, kId2 = 2;
inline const OpenObject kOpenObjects[2] = {{&yASN1_BOOLEAN, "flag", 1, &kId1, MatchId1},
                                           {&yASN1_Int0_255, "count", 2, &kId2, MatchId2}};
inline const TypeNode yASN1_OpenBody = {
    .TypeClass = tc_OPEN, .Name = "yASN1_OpenBody", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Open = {{kOpenObjects, 2}, 8, 4, &yASN1_OpenId, "id"}};
inline const Component kOpenSeqComps[2] = {
    {&yASN1_OpenId, "id", cp_Mandatory, offsetof(OpenSeq, id), 4, 0, nullptr, nullptr},
    {&yASN1_OpenBody, "body", cp_Mandatory, offsetof(OpenSeq, body), sizeof(OpenSeq::body), 0, nullptr, nullptr}};
inline const TypeNode yASN1_OpenSeq = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_OpenSeq",
                                       .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                       .Struct = {kOpenSeqComps, 2, nullptr, nullptr, nullptr, 0}};

}  // namespace dectest

#include "tests/common/CoderForms.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/per/coderperdecode_internal.h"
#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "Lib/ASN1/ucf/codertypeplan.h"
#include "protocol/ValueEngine.h"
#include "tests/common/RefillFeed.h"
#include "tests/common/ReportText.h"
#include "tests/common/TypeNodes.h"
#include "tests/common/ValueDifference.h"
#include "tests/common/ValueSpots.h"

namespace forms {
namespace {

using typenodes::CharNode;
using typenodes::ChoiceNode;
using typenodes::Comp;
using typenodes::EnumNode;
using typenodes::IntNode;
using typenodes::ListNode;
using typenodes::RefNode;
using typenodes::SizedNode;
using typenodes::StructNode;

// ------------------------------------------------------------- list appends

// Deferred appends: a new node with a copy of the element, its parts taken
// over, as a generated module's own callback might do.
template <size_t Size>
void CopyAppend(void* listValue, void* element) {
  SequenceOf* l = static_cast<SequenceOf*>(listValue);
  auto* node = static_cast<SequenceOfNode*>(Malloc(static_cast<uint32_t>(SEQUENCE_OF_NODE_VALUE_OFFSET + Size)));
  node->next = nullptr;
  std::memcpy(SequenceOfNodeValue(node), element, Size);
  if (l->tail == nullptr) l->head = node;
  else l->tail->next = node;
  l->tail = node;
  l->length++;
}

template <size_t Size>
void SetAppend(void* listValue, void* element) {
  SequenceOf* l = static_cast<SequenceOf*>(listValue);
  auto* node = static_cast<SetOfNode*>(Malloc(static_cast<uint32_t>(SET_OF_NODE_VALUE_OFFSET + Size)));
  node->next = nullptr;
  node->NoOfItems = 1;
  std::memcpy(SetOfNodeValue(node), element, Size);
  auto* asNode = reinterpret_cast<SequenceOfNode*>(node);
  if (l->tail == nullptr) l->head = asNode;
  else l->tail->next = asNode;
  l->tail = asNode;
  l->length++;
}

// The value run-time's append, declared so (Init): built in place.
template <const TypeNode* L>
void RuntimeAppend(void* listValue, void* element) {
  ListAppend(L, static_cast<SequenceOf*>(listValue), element);
}

// ------------------------------------------------------------------ bounds

inline const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
inline const int32_t k0 = 0, k1 = 1, k2 = 2, k3 = 3, k4 = 4, k5 = 5, k7 = 7, k8 = 8, k10 = 10, k15 = 15, k16 = 16,
                     k17 = 17, k20 = 20, k254 = 254, k255 = 255, k256 = 256, k65535 = 65535,
                     k65536 = 65536, k70000 = 70000, k100000 = 100000, k16777215 = 16777215,
                     k16777216 = 16777216, kM16777216 = -16777216, kM1 = -1, kM5 = -5,
                     kBig = 2147483600, kBigger = 2147000000, kNearMax = 2147483000, kMaxMinus1 = INT32_MAX - 1;
inline const uint32_t kU0 = 0, kU1 = 1, kU2 = 2, kU3 = 3, kU4 = 4;

// ----------------------------------------------------------------- INTEGER

inline const TypeNode kI5_5 = IntNode("I5_5", &k5, &k5, 0);
inline const TypeNode kI0_1 = IntNode("I0_1", &k0, &k1, 0);
inline const TypeNode kI0_3 = IntNode("I0_3", &k0, &k3, 0);
inline const TypeNode kI0_7 = IntNode("I0_7", &k0, &k7, 0);
inline const TypeNode kI0_15 = IntNode("I0_15", &k0, &k15, 0);
inline const TypeNode kI0_254 = IntNode("I0_254", &k0, &k254, 0);
inline const TypeNode kI0_255 = IntNode("I0_255", &k0, &k255, 0);
inline const TypeNode kI0_256 = IntNode("I0_256", &k0, &k256, 0);
inline const TypeNode kI0_65535 = IntNode("I0_65535", &k0, &k65535, 0);
inline const TypeNode kI0_65536 = IntNode("I0_65536", &k0, &k65536, 0);
inline const TypeNode kI0_100000 = IntNode("I0_100000", &k0, &k100000, 0);
inline const TypeNode kI0_16777215 = IntNode("I0_16777215", &k0, &k16777215, 0);
inline const TypeNode kIM16777216_M1 = IntNode("IM16777216_M1", &kM16777216, &kM1, 0);
inline const TypeNode kI1_16777216 = IntNode("I1_16777216", &k1, &k16777216, 0);
inline const TypeNode kI0_Max = IntNode("I0_2147483647", &k0, &kMax, 0);
inline const TypeNode kIFull = IntNode("IFull", &kMin, &kMax, 0);
inline const TypeNode kIFullLess1 = IntNode("IFullLess1", &kMin, &kMaxMinus1, 0);
inline const TypeNode kIBig = IntNode("IBig", &kBig, &kMax, 0);
inline const TypeNode kIBigger = IntNode("IBigger", &kBigger, &kMax, 0);
inline const TypeNode kI0_ = IntNode("I0_", &k0, nullptr, 0);
inline const TypeNode kI1_ = IntNode("I1_", &k1, nullptr, 0);
inline const TypeNode kIM5_ = IntNode("IM5_", &kM5, nullptr, 0);
inline const TypeNode kINear_ = IntNode("INear_", &kNearMax, nullptr, 0);
inline const TypeNode kIAny = IntNode("IAny", nullptr, nullptr, 0);
inline const TypeNode kI_100000 = IntNode("I_100000", nullptr, &k100000, 0);
inline const TypeNode kI5_5x = IntNode("I5_5x", &k5, &k5, 1);
inline const TypeNode kI0_7x = IntNode("I0_7x", &k0, &k7, 1);
inline const TypeNode kI0_255x = IntNode("I0_255x", &k0, &k255, 1);
inline const TypeNode kI0_65535x = IntNode("I0_65535x", &k0, &k65535, 1);
inline const TypeNode kI0_16777215x = IntNode("I0_16777215x", &k0, &k16777215, 1);
inline const TypeNode kI0_x = IntNode("I0_x", &k0, nullptr, 1);
inline const TypeNode kIAnyx = IntNode("IAnyx", nullptr, nullptr, 1);
inline const TypeNode kI_100000x = IntNode("I_100000x", nullptr, &k100000, 1);

// -------------------------------------------------------------- ENUMERATED

inline const EnumItem kItems8[8] = {{"e0", 0, if_FromRoot, 0}, {"e1", 1, if_FromRoot, 1}, {"e2", 2, if_FromRoot, 2},
                                    {"e3", 3, if_FromRoot, 3}, {"e4", 4, if_FromRoot, 4}, {"e5", 5, if_FromRoot, 5},
                                    {"e6", 6, if_FromRoot, 6}, {"e7", 7, if_FromRoot, 7}};
inline const TypeNode kE1 = EnumNode("E1", kItems8, 1, nullptr);
inline const TypeNode kE3 = EnumNode("E3", kItems8, 3, nullptr);
inline const TypeNode kE8 = EnumNode("E8", kItems8, 8, nullptr);
inline const EnumItem kItemsExt[5] = {{"r0", 0, if_FromRoot, 0}, {"r1", 1, if_FromRoot, 1}, {"r2", 2, if_FromRoot, 2},
                                      {"r3", 3, if_FromRoot, 3}, {"x0", 4, if_FromExtension, 0}};
inline const TypeNode kEExt4 = EnumNode("EExt4", kItemsExt, 5, &kU4);
// Root and extension items in the order of their numbers, interleaved.
inline const EnumItem kItemsMixed[6] = {{"r0", 0, if_FromRoot, 0}, {"x0", 1, if_FromExtension, 0},
                                        {"r1", 2, if_FromRoot, 1},   {"x1", 3, if_FromExtension, 1},
                                        {"r2", 5, if_FromRoot, 2},   {"x2", 9, if_FromExtension, 2}};
inline const TypeNode kEMixed = EnumNode("EMixed", kItemsMixed, 6, &kU3);
inline const EnumItem kItemsNoRoot[2] = {{"x0", 0, if_FromExtension, 0}, {"x1", 1, if_FromExtension, 1}};
inline const TypeNode kENoRoot = EnumNode("ENoRoot", kItemsNoRoot, 2, &kU0);

// ---------------------------------------------------------- byte strings

inline const TypeNode kOs = SizedNode(tc_OCTET_STRING, "Os", 0, nullptr, 0);
inline const TypeNode kOs0 = SizedNode(tc_OCTET_STRING, "Os0", 0, &k0, 0);
inline const TypeNode kOs2 = SizedNode(tc_OCTET_STRING, "Os2", 2, &k2, 0);
inline const TypeNode kOs3 = SizedNode(tc_OCTET_STRING, "Os3", 3, &k3, 0);
inline const TypeNode kOs0_10 = SizedNode(tc_OCTET_STRING, "Os0_10", 0, &k10, 0);
inline const TypeNode kOs2_4 = SizedNode(tc_OCTET_STRING, "Os2_4", 2, &k4, 0);
inline const TypeNode kOs0_70000 = SizedNode(tc_OCTET_STRING, "Os0_70000", 0, &k70000, 0);
inline const TypeNode kOs1_ = SizedNode(tc_OCTET_STRING, "Os1_", 1, nullptr, 0);
inline const TypeNode kOs70000 = SizedNode(tc_OCTET_STRING, "Os70000", 70000, &k70000, 0);
inline const TypeNode kOs2x = SizedNode(tc_OCTET_STRING, "Os2x", 2, &k2, 1);
inline const TypeNode kOs0_10x = SizedNode(tc_OCTET_STRING, "Os0_10x", 0, &k10, 1);
inline const TypeNode kBs = SizedNode(tc_BIT_STRING, "Bs", 0, nullptr, 0);
inline const TypeNode kBs4 = SizedNode(tc_BIT_STRING, "Bs4", 4, &k4, 0);
inline const TypeNode kBs16 = SizedNode(tc_BIT_STRING, "Bs16", 16, &k16, 0);
inline const TypeNode kBs17 = SizedNode(tc_BIT_STRING, "Bs17", 17, &k17, 0);
inline const TypeNode kBs0_20 = SizedNode(tc_BIT_STRING, "Bs0_20", 0, &k20, 0);
inline const TypeNode kBs0_70000 = SizedNode(tc_BIT_STRING, "Bs0_70000", 0, &k70000, 0);
inline const TypeNode kBs3_8x = SizedNode(tc_BIT_STRING, "Bs3_8x", 3, &k8, 1);

// ------------------------------------------------------- character strings

// Permitted alphabets, strictly ascending: one character (no bits), two
// (one bit), three and four (two bits, indexes past the last one), ten and
// sixteen (four bits), twenty (eight bits, the characters' own codes), and
// small codes that travel as themselves (no index).
inline const char kAlphaX[] = "x";
inline const char kAlphaAB[] = "AB";
inline const char kAlphaABC[] = "ABC";
inline const char kAlpha0123[] = "0123";
inline const char kAlphaDigits[] = "0123456789";
inline const char kAlpha16[] = "ABCDEFGHIJKLMNOP";
inline const char kAlpha20[] = " !\"#$%&'()*+,-./0123";
inline const char kAlphaLow3[] = "\x01\x02\x03";
inline const char kAlphaLow15[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F";

#define MUVA_CHAR_FORMS(kind, tag, alphabet)                                                    \
  inline const TypeNode k##tag = CharNode(kind, #tag, 0, nullptr, 0, alphabet);                    \
  inline const TypeNode k##tag##1_4 = CharNode(kind, #tag "1_4", 1, &k4, 0, alphabet);             \
  inline const TypeNode k##tag##3 = CharNode(kind, #tag "3", 3, &k3, 0, alphabet);                 \
  inline const TypeNode k##tag##5 = CharNode(kind, #tag "5", 5, &k5, 0, alphabet);                 \
  inline const TypeNode k##tag##1_4x = CharNode(kind, #tag "1_4x", 1, &k4, 1, alphabet);

MUVA_CHAR_FORMS(tc_IA5String, Ia5, nullptr)
MUVA_CHAR_FORMS(tc_PrintableString, Printable, nullptr)
MUVA_CHAR_FORMS(tc_VisibleString, Visible, nullptr)
MUVA_CHAR_FORMS(tc_NumericString, Numeric, nullptr)
MUVA_CHAR_FORMS(tc_NumericString, Numeric0123, kAlpha0123)
MUVA_CHAR_FORMS(tc_IA5String, Ia5X, kAlphaX)
MUVA_CHAR_FORMS(tc_PrintableString, PrintableAB, kAlphaAB)
MUVA_CHAR_FORMS(tc_VisibleString, VisibleABC, kAlphaABC)
MUVA_CHAR_FORMS(tc_PrintableString, PrintableDigits, kAlphaDigits)
MUVA_CHAR_FORMS(tc_IA5String, Ia5Sixteen, kAlpha16)
MUVA_CHAR_FORMS(tc_VisibleString, VisibleTwenty, kAlpha20)
MUVA_CHAR_FORMS(tc_IA5String, Ia5Low3, kAlphaLow3)
MUVA_CHAR_FORMS(tc_IA5String, Ia5Low15, kAlphaLow15)
#undef MUVA_CHAR_FORMS
inline const TypeNode kIa5Fixed0 = CharNode(tc_IA5String, "Ia5Fixed0", 0, &k0, 0, nullptr);
inline const TypeNode kIa5Upto70000 = CharNode(tc_IA5String, "Ia5Upto70000", 0, &k70000, 0, nullptr);
inline const TypeNode kIa5Fixed2 = CharNode(tc_IA5String, "Ia5Fixed2", 2, &k2, 0, nullptr);
inline const TypeNode kNumeric4 = CharNode(tc_NumericString, "Numeric4", 4, &k4, 0, nullptr);
inline const TypeNode kIa5X17 = CharNode(tc_IA5String, "Ia5X17", 17, &k17, 0, kAlphaX);

// ------------------------------------------- a member of a SEQUENCE

// SEQUENCE { a BOOLEAN, v <T>, z BOOLEAN OPTIONAL }: the form as a step of
// a flattened SEQUENCE, not at an octet boundary.
struct WrapValue {
  int32_t a;
  int32_t pad;
  alignas(8) unsigned char v[32];
  int32_t z;
  uint32_t zPresent;
};

template <const TypeNode* T, size_t Size>
struct Wrap {
  static constexpr Component comps[3] = {
      Comp(&yASN1_BOOLEAN, "a", cp_Mandatory, offsetof(WrapValue, a), 4),
      Comp(T, "v", cp_Mandatory, offsetof(WrapValue, v), Size),
      Comp(&yASN1_BOOLEAN, "z", cp_Optional, offsetof(WrapValue, z), 4, offsetof(WrapValue, zPresent) - offsetof(WrapValue, z))};
  static constexpr TypeNode node = StructNode(tc_SEQUENCE, "Wrap", comps, 3);
};

// --------------------------------------------------------------- SEQUENCE

// SEQUENCE { a INTEGER (0..7) OPTIONAL, b IA5String (SIZE (0..5)) OPTIONAL, c BOOLEAN }
struct OptValue {
  int32_t a;
  uint32_t aPresent;
  Charstring b;
  uint32_t bPresent;
  int32_t c;
};
inline const TypeNode kIa5_0_5 = CharNode(tc_IA5String, "Ia5_0_5", 0, &k5, 0, nullptr);
inline const Component kOptComps[3] = {
    Comp(&kI0_7, "a", cp_Optional, offsetof(OptValue, a), 4, 4),
    Comp(&kIa5_0_5, "b", cp_Optional, offsetof(OptValue, b), sizeof(Charstring), offsetof(OptValue, bPresent) - offsetof(OptValue, b)),
    Comp(&yASN1_BOOLEAN, "c", cp_Mandatory, offsetof(OptValue, c), 4)};
inline const TypeNode kSeqOpt = StructNode(tc_SEQUENCE, "SeqOpt", kOptComps, 3);

// SEQUENCE { e E8, i INTEGER (0..15), ..., add EExt4 OPTIONAL, more IA5String }
struct ExtValue {
  int32_t e;
  int32_t i;
  int32_t add;
  uint32_t addPresent;
  Charstring more;
};
inline const Component kExtComps[4] = {
    Comp(&kE8, "e", cp_Mandatory, offsetof(ExtValue, e), 4),
    Comp(&kI0_15, "i", cp_Mandatory, offsetof(ExtValue, i), 4),
    Comp(&kEExt4, "add", cp_Optional, offsetof(ExtValue, add), 4, 4),
    Comp(&yASN1_IA5String, "more", cp_Mandatory, offsetof(ExtValue, more), sizeof(Charstring))};
inline const TypeNode kSeqExt = StructNode(tc_SEQUENCE, "SeqExt", kExtComps, 4, &kU2);

// SEQUENCE { a BOOLEAN, ..., x INTEGER (0..3) OPTIONAL, ..., z INTEGER (0..255) OPTIONAL }
struct MarkersValue {
  int32_t a;
  int32_t x;
  uint32_t xPresent;
  int32_t z;
  uint32_t zPresent;
};
inline const Component kMarkersComps[3] = {
    Comp(&yASN1_BOOLEAN, "a", cp_Mandatory, offsetof(MarkersValue, a), 4),
    Comp(&kI0_3, "x", cp_Optional, offsetof(MarkersValue, x), 4, 4),
    Comp(&kI0_255, "z", cp_Optional, offsetof(MarkersValue, z), 4, 4)};
inline const TypeNode kSeqMarkers = StructNode(tc_SEQUENCE, "SeqMarkers", kMarkersComps, 3, &kU1, &kU2);

// SEQUENCE { a BOOLEAN, ..., [[ g1 BOOLEAN, g2 BOOLEAN OPTIONAL ]], x INTEGER (0..3) OPTIONAL }
struct GroupValue {
  int32_t a;
  int32_t g1;
  int32_t g2;
  uint32_t g2Present;
  int32_t x;
  uint32_t xPresent;
};
inline const Component kGroupComps[4] = {
    Comp(&yASN1_BOOLEAN, "a", cp_Mandatory, offsetof(GroupValue, a), 4),
    Comp(&yASN1_BOOLEAN, "g1", cp_Mandatory, offsetof(GroupValue, g1), 4),
    Comp(&yASN1_BOOLEAN, "g2", cp_Optional, offsetof(GroupValue, g2), 4, 4),
    Comp(&kI0_3, "x", cp_Optional, offsetof(GroupValue, x), 4, 4)};
inline const ExtensionGroup kGroups[1] = {{1, 2}};
inline const TypeNode kSeqGroup = StructNode(tc_SEQUENCE, "SeqGroup", kGroupComps, 4, &kU1, nullptr, kGroups, 1);

// SEQUENCE { d INTEGER (0..7) DEFAULT 5, f BOOLEAN (flagged), p BOOLEAN (present), q BOOLEAN (absent) }
struct PresenceValue {
  int32_t d;
  uint32_t dPresent;
  int32_t f;
  uint32_t fPresent;
  int32_t p;
  int32_t q;
};
void DefaultFive(void* field) { *static_cast<int32_t*>(field) = 5; }
inline const Component kPresenceComps[4] = {
    Comp(&kI0_7, "d", cp_Default, offsetof(PresenceValue, d), 4, 4, DefaultFive),
    Comp(&yASN1_BOOLEAN, "f", cp_Flagged, offsetof(PresenceValue, f), 4, 4),
    Comp(&yASN1_BOOLEAN, "p", cp_Present, offsetof(PresenceValue, p), 4),
    Comp(&yASN1_BOOLEAN, "q", cp_Absent, offsetof(PresenceValue, q), 4)};
inline const TypeNode kSeqPresence = StructNode(tc_SEQUENCE, "SeqPresence", kPresenceComps, 4);

// N optional BOOLEANs: presence bits past 32 (and past 64, left to the
// walk along the nodes); as extension additions, a bitmap past 64 bits.
struct Flag {
  int32_t v;
  uint32_t present;
};
template <size_t N>
constexpr std::array<Component, N> Flags() {
  std::array<Component, N> comps{};
  for (size_t i = 0; i < N; ++i) comps[i] = Comp(&yASN1_BOOLEAN, "b", cp_Optional, i * sizeof(Flag), 4, 4);
  return comps;
}
inline constexpr std::array<Component, 33> kFlags33 = Flags<33>();
inline constexpr std::array<Component, 64> kFlags64 = Flags<64>();
inline constexpr std::array<Component, 65> kFlags65 = Flags<65>();
inline constexpr std::array<Component, 71> kFlags71 = Flags<71>();
inline const TypeNode kSeq33 = StructNode(tc_SEQUENCE, "Seq33", kFlags33.data(), 33);
inline const TypeNode kSeq64 = StructNode(tc_SEQUENCE, "Seq64", kFlags64.data(), 64);
inline const TypeNode kSeq65 = StructNode(tc_SEQUENCE, "Seq65", kFlags65.data(), 65);
inline const TypeNode kSeq70Additions = StructNode(tc_SEQUENCE, "Seq70Additions", kFlags71.data(), 71, &kU1);

// SEQUENCEs nested ten deep, each { x INTEGER (0..3) OPTIONAL, inner }:
// deeper than one flattened list of steps holds.
template <int N>
struct DeepValue {
  int32_t x;
  uint32_t xPresent;
  DeepValue<N - 1> inner;
};
template <>
struct DeepValue<0> {
  int32_t x;
  uint32_t xPresent;
};
template <int N>
struct Deep {
  static constexpr Component comps[2] = {
      Comp(&kI0_3, "x", cp_Optional, offsetof(DeepValue<N>, x), 4, 4),
      Comp(&Deep<N - 1>::node, "inner", cp_Mandatory, offsetof(DeepValue<N>, inner), sizeof(DeepValue<N - 1>))};
  static constexpr TypeNode node = StructNode(tc_SEQUENCE, "Deep", comps, 2);
};
template <>
struct Deep<0> {
  static constexpr Component comps[1] = {Comp(&kI0_3, "x", cp_Optional, offsetof(DeepValue<0>, x), 4, 4)};
  static constexpr TypeNode node = StructNode(tc_SEQUENCE, "Deep", comps, 1);
};

// -------------------------------------------------------------------- SET

struct SetValue {
  int32_t a;
  int32_t b;
  uint32_t bPresent;
};
inline const Component kSetComps[2] = {Comp(&kI0_255, "a", cp_Mandatory, offsetof(SetValue, a), 4),
                                       Comp(&yASN1_BOOLEAN, "b", cp_Optional, offsetof(SetValue, b), 4, 4)};
inline const TypeNode kSet = StructNode(tc_SET, "Set", kSetComps, 2);
inline const TypeNode kSetExt = StructNode(tc_SET, "SetExt", kSetComps, 2, &kU1);

// ----------------------------------------------------------------- CHOICE

struct ChoiceValue {
  uint32_t present;
  uint32_t pad;
  union {
    int32_t i;
    Charstring s;
    SequenceOf l;
  } u;
};
inline const Alternative kChoice3Alts[3] = {{&yASN1_BOOLEAN, "a", ap_Normal, 0, 4},
                                            {&kI0_255, "b", ap_Normal, 1, 4},
                                            {&yASN1_NULL, "c", ap_Normal, 2, 4}};
inline const TypeNode kChoice1 = ChoiceNode("Choice1", kChoice3Alts + 1, 1, offsetof(ChoiceValue, u), nullptr);
inline const TypeNode kChoice2 = ChoiceNode("Choice2", kChoice3Alts, 2, offsetof(ChoiceValue, u), nullptr);
inline const TypeNode kChoice3 = ChoiceNode("Choice3", kChoice3Alts, 3, offsetof(ChoiceValue, u), nullptr);
inline const TypeNode kChoiceRootOnly = ChoiceNode("ChoiceRootOnly", kChoice3Alts, 3, offsetof(ChoiceValue, u), &kU3);
// CHOICE { a BOOLEAN, b INTEGER (0..255), c NULL, ..., d IA5String, e INTEGER (0..7) }
inline const Alternative kChoiceExtAlts[5] = {{&yASN1_BOOLEAN, "a", ap_Normal, 0, 4},
                                              {&kI0_255, "b", ap_Normal, 1, 4},
                                              {&yASN1_NULL, "c", ap_Normal, 2, 4},
                                              {&yASN1_IA5String, "d", ap_Normal, 3, sizeof(Charstring)},
                                              {&kI0_7, "e", ap_Normal, 4, 4}};
inline const TypeNode kChoiceExt = ChoiceNode("ChoiceExt", kChoiceExtAlts, 5, offsetof(ChoiceValue, u), &kU3);
// Present values that are not the positions, and an alternative never chosen.
inline const Alternative kChoiceTagsAlts[4] = {{&kI0_7, "x", ap_Normal, 7, 4},
                                               {&yASN1_BOOLEAN, "y", ap_Absent, 3, 4},
                                               {&kIa5_0_5, "z", ap_Normal, 9, sizeof(Charstring)},
                                               {&kI0_65535, "w", ap_Normal, 0, 4}};
inline const TypeNode kChoiceTags = ChoiceNode("ChoiceTags", kChoiceTagsAlts, 4, offsetof(ChoiceValue, u), nullptr);
inline const TypeNode kChoiceTagsExt = ChoiceNode("ChoiceTagsExt", kChoiceTagsAlts, 4, offsetof(ChoiceValue, u), &kU2);

// ------------------------------------------------------------------ lists

inline const TypeNode kIntList = ListNode("IntList", &kI0_255, 4, CopyAppend<4>, 0, nullptr, 0);
extern const TypeNode kIntListInPlace;
inline const TypeNode kIntListInPlace =
    ListNode("IntListInPlace", &kI0_255, 4, RuntimeAppend<&kIntListInPlace>, 0, nullptr, 0);
inline const TypeNode kStrList =
    ListNode("StrList", &yASN1_IA5String, sizeof(Charstring), CopyAppend<sizeof(Charstring)>, 0, nullptr, 0);
extern const TypeNode kStrListInPlace;
inline const TypeNode kStrListInPlace = ListNode("StrListInPlace", &kIa5_0_5, sizeof(Charstring),
                                             RuntimeAppend<&kStrListInPlace>, 0, nullptr, 0);
extern const TypeNode kBool3;
inline const TypeNode kBool3 = ListNode("Bool3", &yASN1_BOOLEAN, 4, RuntimeAppend<&kBool3>, 3, &k3, 0);
extern const TypeNode kBool0_10;
inline const TypeNode kBool0_10 =
    ListNode("Bool0_10", &yASN1_BOOLEAN, 4, RuntimeAppend<&kBool0_10>, 0, &k10, 0);
extern const TypeNode kBool2_4x;
inline const TypeNode kBool2_4x = ListNode("Bool2_4x", &yASN1_BOOLEAN, 4, RuntimeAppend<&kBool2_4x>, 2, &k4, 1);
inline const TypeNode kInt0_70000List =
    ListNode("Int0_70000List", &kI0_3, 4, CopyAppend<4>, 0, &k70000, 0);
inline const TypeNode kNullList = ListNode("NullList", &yASN1_NULL, 4, CopyAppend<4>, 0, nullptr, 0);
inline const TypeNode kSetOfBool = ListNode("SetOfBool", &yASN1_BOOLEAN, 4, SetAppend<4>, 0, nullptr, 0, tc_SET_OF);
inline const TypeNode kSetOfSmall = ListNode("SetOfSmall", &kI0_3, 4, SetAppend<4>, 1, &k4, 0, tc_SET_OF);

// SEQUENCE OF SEQUENCE { n INTEGER (0..255), inner SEQUENCE OF INTEGER }, in place and deferred.
struct OuterElem {
  SequenceOf inner;
  int32_t n;
};
inline const Component kOuterComps[2] = {
    Comp(&kI0_255, "n", cp_Mandatory, offsetof(OuterElem, n), 4),
    Comp(&kIntListInPlace, "inner", cp_Mandatory, offsetof(OuterElem, inner), sizeof(SequenceOf))};
inline const TypeNode kOuterElem = StructNode(tc_SEQUENCE, "OuterElem", kOuterComps, 2);
extern const TypeNode kOuterList;
inline const TypeNode kOuterList =
    ListNode("OuterList", &kOuterElem, sizeof(OuterElem), RuntimeAppend<&kOuterList>, 0, nullptr, 0);
inline const Component kOuterDeferredComps[2] = {
    Comp(&kI0_255, "n", cp_Mandatory, offsetof(OuterElem, n), 4),
    Comp(&kIntList, "inner", cp_Mandatory, offsetof(OuterElem, inner), sizeof(SequenceOf))};
inline const TypeNode kOuterDeferredElem = StructNode(tc_SEQUENCE, "OuterDeferredElem", kOuterDeferredComps, 2);
inline const TypeNode kOuterDeferredList = ListNode("OuterDeferredList", &kOuterDeferredElem,
                                                sizeof(OuterElem), CopyAppend<sizeof(OuterElem)>, 0, &k3, 0);
extern const TypeNode kChoiceList;
inline const TypeNode kChoiceList =
    ListNode("ChoiceList", &kChoiceExt, sizeof(ChoiceValue), RuntimeAppend<&kChoiceList>, 0, &k4, 0);

// --------------------------------------------------------------- OPEN

// SEQUENCE { id INTEGER (0..3) (an OPEN identifier), body OPEN }: id 1
// selects BOOLEAN, id 2 INTEGER (0..255); and the same without a table.
struct OpenValue {
  int32_t id;
  int32_t pad;
  struct {
    uint32_t present;
    uint32_t pad;
    int32_t v;
  } body;
};
int MatchId1(const void* id) { return *static_cast<const int32_t*>(id) == 1; }
int MatchId2(const void* id) { return *static_cast<const int32_t*>(id) == 2; }
inline const TypeNode kOpenId = RefNode(tc_OPEN_IDENTIFIER, "OpenId", &kI0_3);
inline const int32_t kId1 = 1, kId2 = 2;
inline const OpenObject kOpenObjects[2] = {{&yASN1_BOOLEAN, "flag", 1, &kId1, MatchId1},
                                           {&kI0_255, "count", 2, &kId2, MatchId2}};
inline const TypeNode kOpenBody = {.TypeClass = tc_OPEN, .Name = "OpenBody", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                   .Open = {{kOpenObjects, 2}, 8, 4, &kOpenId, "id"}};
inline const TypeNode kOpenBodyNoTable = {.TypeClass = tc_OPEN, .Name = "OpenBodyNoTable", .TagClass = tg_UNIVERSAL,
                                          .TagNumber = 0, .Open = {{nullptr, 0}, 8, 4, &kOpenId, "id"}};
inline const Component kOpenComps[2] = {Comp(&kOpenId, "id", cp_Mandatory, offsetof(OpenValue, id), 4),
                                        Comp(&kOpenBody, "body", cp_Mandatory, offsetof(OpenValue, body), sizeof(OpenValue::body))};
inline const TypeNode kOpenSeq = StructNode(tc_SEQUENCE, "OpenSeq", kOpenComps, 2);
inline const Component kOpenNoTableComps[2] = {
    Comp(&kOpenId, "id", cp_Mandatory, offsetof(OpenValue, id), 4),
    Comp(&kOpenBodyNoTable, "body", cp_Mandatory, offsetof(OpenValue, body), sizeof(OpenValue::body))};
inline const TypeNode kOpenSeqNoTable = StructNode(tc_SEQUENCE, "OpenSeqNoTable", kOpenNoTableComps, 2);

// --------------------------------------------------------- tags and references

inline const TypeNode kTaggedInt = {.TypeClass = tc_TAGGED, .Name = "TaggedInt", .TagClass = tg_CONTEXT,
                                    .TagNumber = 1, .Tagged = {&kI0_16777215, tk_Implicit}};
inline const TypeNode kDefinedTagged = RefNode(tc_DEFINED, "DefinedTagged", &kTaggedInt);
inline const TypeNode kDefinedExt = RefNode(tc_DEFINED, "DefinedExt", &kSeqExt);

// ------------------------------------------------------------- recursive

// Nest ::= SEQUENCE { kids SEQUENCE OF Nest }, in place and deferred.
struct NestValue {
  SequenceOf kids;
};
extern const TypeNode kNest;
extern const TypeNode kNestList;
inline const Component kNestComps[1] = {Comp(&kNestList, "kids", cp_Mandatory, 0, sizeof(SequenceOf))};
inline const TypeNode kNest = StructNode(tc_SEQUENCE, "Nest", kNestComps, 1);
inline const TypeNode kNestList =
    ListNode("NestList", &kNest, sizeof(NestValue), RuntimeAppend<&kNestList>, 0, nullptr, 0);
extern const TypeNode kNestDeferred;
extern const TypeNode kNestDeferredList;
inline const Component kNestDeferredComps[1] = {Comp(&kNestDeferredList, "kids", cp_Mandatory, 0, sizeof(SequenceOf))};
inline const TypeNode kNestDeferred = StructNode(tc_SEQUENCE, "NestDeferred", kNestDeferredComps, 1);
inline const TypeNode kNestDeferredList = ListNode("NestDeferredList", &kNestDeferred, sizeof(NestValue),
                                               CopyAppend<sizeof(NestValue)>, 0, nullptr, 0);

// Tree ::= CHOICE { leaf INTEGER (0..16777215), node SEQUENCE (SIZE (0..2)) OF Tree, ..., name IA5String }
extern const TypeNode kTree;
extern const TypeNode kTreeList;
inline const Alternative kTreeAlts[3] = {{&kI0_16777215, "leaf", ap_Normal, 0, 4},
                                         {&kTreeList, "node", ap_Normal, 1, sizeof(SequenceOf)},
                                         {&yASN1_IA5String, "name", ap_Normal, 2, sizeof(Charstring)}};
inline const TypeNode kTree = ChoiceNode("Tree", kTreeAlts, 3, offsetof(ChoiceValue, u), &kU2);
inline const TypeNode kTreeList =
    ListNode("TreeList", &kTree, sizeof(ChoiceValue), RuntimeAppend<&kTreeList>, 0, &k2, 0);

// --------------------------------------------------------- drawing encodings

// Bits written most significant first, octet after octet.
class Writer {
 public:
  void Bit(uint32_t bit) {
    if (used_ == 0) octets_.push_back(0);
    if (bit != 0) octets_.back() = static_cast<uint8_t>(octets_.back() | (0x80u >> used_));
    used_ = (used_ + 1) & 7u;
  }
  void Put(uint64_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) Bit(static_cast<uint32_t>(value >> i) & 1u);
  }
  void Align() { used_ = 0; }
  void Octet(uint8_t o) {
    Align();
    octets_.push_back(o);
  }
  size_t size() const { return octets_.size(); }
  std::vector<uint8_t> Take() { return std::move(octets_); }

 private:
  std::vector<uint8_t> octets_;
  uint32_t used_ = 0;
};

uint32_t BitLength(uint64_t v) {
  uint32_t n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

uint32_t OctetsOf(uint64_t v) { return v < 0x100u ? 1 : v < 0x10000u ? 2 : v < 0x1000000u ? 3 : 4; }

// Encodings drawn along a type's nodes: each number, count, index and
// length from the edges of its bounds, past them where the wire can carry
// it, or at random.
class Drawer {
 public:
  explicit Drawer(std::mt19937& rng) : rng_(rng) {}

  std::vector<uint8_t> Whole(const TypeNode* t, int depth) {
    Writer w;
    Value(t, w, depth);
    std::vector<uint8_t> out = w.Take();
    // A complete encoding of no bits is one octet 0x00 (sometimes not).
    if (out.empty() && !OneIn(8)) out.push_back(OneIn(4) ? 1 : 0);
    return out;
  }

  // Nesting reached before the lists stay short. A deep draw instead nests
  // one list element in the next far past the decoders' limit.
  int deepest = 6;
  bool deep = false;

 private:
  uint32_t Below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <class T>
  T Pick(std::initializer_list<T> choices) {
    return choices.begin()[Below(choices.size())];
  }
  uint32_t Random32() { return static_cast<uint32_t>(rng_()); }

  // An offset over 0..span (and past it up to `fieldMax`).
  uint64_t Edge(uint64_t span, uint64_t fieldMax) {
    uint64_t v;
    switch (Below(9)) {
      case 0: v = 0; break;
      case 1: v = 1; break;
      case 2: v = span; break;
      case 3: v = span == 0 ? 0 : span - 1; break;
      case 4: v = span + 1; break;
      case 5: v = fieldMax; break;
      case 6: v = span / 2; break;
      case 7: v = (static_cast<uint64_t>(Random32()) << 32 | Random32()) % (fieldMax + 1); break;
      default: v = (static_cast<uint64_t>(Random32()) << 32 | Random32()) % (span + 1); break;
    }
    return v > fieldMax ? fieldMax : v;
  }

  // W3 over 0..span; `forced` (when not above span) instead of a drawn
  // offset. Returns the offset written.
  uint64_t Number(Writer& w, uint32_t span, uint64_t forced = UINT64_MAX) {
    const uint32_t range = span + 1u;
    if (range == 1u) return 0;
    if (range == 0u || range <= 255u) {
      const uint32_t bits = range == 0u ? 32 : BitLength(span);
      const uint64_t v = forced <= span ? forced : Edge(span, (uint64_t{1} << bits) - 1u);
      w.Put(v, bits);
      return v;
    }
    if (range <= 65536u) {
      const uint32_t octets = range == 256u ? 1 : 2;
      const uint64_t v = forced <= span ? forced : Edge(span, (uint64_t{1} << (8 * octets)) - 1u);
      w.Align();
      w.Put(v, 8 * octets);
      return v;
    }
    const uint32_t n = OctetsOf(span);
    const uint32_t lengthBits = BitLength(n - 1u);
    uint64_t v = forced <= span ? forced : Edge(span, UINT32_MAX);
    // Mostly the octets the offset needs; any length the field can hold.
    uint32_t length = OneIn(4) ? 1u + Below(uint64_t{1} << lengthBits) : OctetsOf(v);
    v &= length >= 4 ? UINT32_MAX : (uint64_t{1} << (8 * length)) - 1u;
    w.Put(length - 1u, lengthBits);
    w.Align();
    w.Put(v, 8 * length);
    return v;
  }

  // A count octet and that many octets (W4, W5), the count mostly right.
  void CountedOctets(Writer& w, bool isSigned) {
    uint32_t count = Pick<uint32_t>({1, 1, 2, 3, 4, 4, 5, 0, 8, 127, 128});
    w.Octet(static_cast<uint8_t>(count));
    const uint32_t write = count > 8 ? Below(3) : count;
    for (uint32_t i = 0; i < write; ++i) {
      uint8_t o = Pick<uint8_t>({0x00, 0xFF, 0x7F, 0x80, 0x01, static_cast<uint8_t>(Random32())});
      if (i == 0 && isSigned && OneIn(3)) o = OneIn(2) ? 0x80 : 0x7F;
      w.Octet(o);
    }
  }

  void SmallNumber(Writer& w, uint64_t n) {
    if (n < 64 && !OneIn(8)) {
      w.Bit(0);
      w.Put(n, 6);
      return;
    }
    w.Bit(1);
    const uint32_t count = n == 0 ? Pick<uint32_t>({0, 1}) : OctetsOf(n);
    w.Octet(static_cast<uint8_t>(OneIn(16) ? 200 : count));
    for (uint32_t i = count; i-- > 0;) w.Octet(static_cast<uint8_t>(n >> (8 * i)));
  }

  // A count under the general length (W6), the items in its fragments.
  template <class Items>
  void Fragments(Writer& w, uint64_t n, Items items) {
    w.Align();
    if (OneIn(64)) {  // a first octet that no length has
      w.Octet(Pick<uint8_t>({0xC0, 0xC5, 0xFF}));
      return;
    }
    uint64_t left = n;
    while (left >= 16384) {
      const uint64_t units = left / 16384 > 4 ? 4 : left / 16384;
      w.Octet(static_cast<uint8_t>(0xC0 | units));
      items(w, units * 16384);
      left -= units * 16384;
      w.Align();
    }
    if (left < 128 && !OneIn(8)) {
      w.Octet(static_cast<uint8_t>(left));
    } else {
      w.Octet(static_cast<uint8_t>(0x80 | (left >> 8)));
      w.Octet(static_cast<uint8_t>(left & 0xFF));
    }
    items(w, left);
  }

  // A drawn count under the general length: small, at the bounds, at the
  // length forms' edges; large ones seldom (they cost their items).
  uint64_t GeneralCount(int32_t minSize, const int32_t* maxSize, bool cheap, bool isList, int depth) {
    if (depth > deepest) return minSize > 0 ? static_cast<uint64_t>(minSize) : 0;
    if (cheap && large_ > 0 && OneIn(24)) {
      --large_;
      return Pick<uint64_t>({16383, 16384, 16385, 32768, 65535, 65536, 65537, 70000, 70001, 131073});
    }
    // Lists of lists stay small.
    if (isList && depth > 1) return Pick<uint64_t>({0, 1, 2, static_cast<uint64_t>(minSize)});
    std::vector<uint64_t> edges = {0, 1, 2, 3, 127, 128, static_cast<uint64_t>(minSize)};
    if (minSize > 0) edges.push_back(static_cast<uint64_t>(minSize) - 1);
    if (maxSize != nullptr && *maxSize < 200) {
      edges.push_back(static_cast<uint64_t>(*maxSize));
      edges.push_back(static_cast<uint64_t>(*maxSize) + 1);
    }
    return edges[Below(edges.size())];
  }

  // A size-constrained count (W9) and its items; `unitBits` of an item
  // (strings: their fixed form is unaligned up to 16 bits), 0 for lists.
  template <class Items>
  void Sized(Writer& w, int32_t minSize, const int32_t* maxSize, uint8_t extensible, uint32_t unitBits, bool isList,
             bool cheap, int depth, Items items) {
    bool bounded = maxSize != nullptr;
    if (extensible != 0) {
      const uint32_t bit = OneIn(4) ? 1 : 0;
      w.Bit(bit);
      if (bit == 1) bounded = false;
    }
    const bool deeper = deep && isList && depth < deepest;
    if (bounded && *maxSize == minSize && minSize < 65536) {
      const uint64_t n = static_cast<uint64_t>(minSize);
      if (!isList && n * unitBits > 16) w.Align();
      items(w, n);
      return;
    }
    if (bounded && *maxSize < 65536 && *maxSize > minSize) {
      const uint32_t span = static_cast<uint32_t>(*maxSize - minSize);
      const uint64_t offset = deeper ? Number(w, span, minSize > 0 ? 0 : 1) : depth > deepest ? Number(w, span, 0) : Number(w, span);
      if (!isList) w.Align();
      items(w, static_cast<uint64_t>(minSize) + offset);
      return;
    }
    Fragments(w, deeper ? 1 : GeneralCount(minSize, bounded ? maxSize : nullptr, cheap, isList, depth), items);
  }

  // An open-type field holding `contents`, its length now and then wrong.
  void Open(Writer& w, const std::vector<uint8_t>& contents) {
    uint64_t n = contents.size();
    if (OneIn(24)) n = n + 1;
    if (OneIn(24) && n > 0) n = n - 1;
    Fragments(w, n, [&, at = size_t{0}](Writer& x, uint64_t count) mutable {
      for (uint64_t i = 0; i < count; ++i, ++at) x.Octet(at < contents.size() ? contents[at] : static_cast<uint8_t>(Random32()));
    });
  }

  std::vector<uint8_t> Garbage() {
    std::vector<uint8_t> out(Below(4));
    for (uint8_t& o : out) o = static_cast<uint8_t>(Random32());
    return out;
  }

  void Integer(const IntegerInfo& info, Writer& w) {
    if (info.Extensible != 0) {
      const uint32_t bit = OneIn(3) ? 1 : 0;
      w.Bit(bit);
      if (bit == 1) return CountedOctets(w, true);
    }
    if (info.LowerBound == nullptr) return CountedOctets(w, true);
    if (info.UpperBound == nullptr) return CountedOctets(w, false);
    Number(w, static_cast<uint32_t>(*info.UpperBound) - static_cast<uint32_t>(*info.LowerBound));
  }

  void Enumerated(const EnumeratedInfo& e, Writer& w) {
    uint32_t extItems = 0;
    for (uint32_t i = 0; i < e.NumberOfItems; ++i) extItems += e.Items[i].ItemFlag == if_FromExtension ? 1 : 0;
    if (e.RootCount != nullptr) {
      const uint32_t bit = OneIn(3) ? 1 : 0;
      w.Bit(bit);
      if (bit == 1) return SmallNumber(w, Pick<uint64_t>({0, extItems == 0 ? 0 : extItems - 1u, extItems, 63, 64}));
    }
    const uint32_t root = e.RootCount != nullptr ? *e.RootCount : e.NumberOfItems;
    if (root > 1) Number(w, root - 1u);
  }

  void Real(Writer& w) {
    static const std::vector<std::vector<uint8_t>> kReals = {
        {0x00},       {0x01, 0x40}, {0x01, 0x41}, {0x01, 0x42}, {0x02, 0x03, 0x31}, {0x03, 0x80, 0x00, 0x01},
        {0x03, 0x80, 0xFF, 0x7F}, {0x03, 0xB0, 0x00, 0x01}, {0x03, 0x90, 0x02, 0x05}, {0x03, 0xA4, 0xFE, 0x05},
        {0x04, 0x83, 0x01, 0x00, 0x05}, {0x03, 0x83, 0x01, 0x00}, {0x07, 0x81, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
        {0x03, 0xC0, 0x7F, 0x7F}, {0x02, 0x81, 0x00}};
    if (OneIn(4)) {
      const uint32_t n = Below(9);
      w.Octet(static_cast<uint8_t>(n));
      for (uint32_t i = 0; i < n; ++i) w.Octet(static_cast<uint8_t>(Random32()));
      return;
    }
    for (uint8_t o : kReals[Below(kReals.size())]) w.Octet(o);
  }

  void Identifier(Writer& w) {
    static const std::vector<std::vector<uint8_t>> kArcs = {
        {0x01}, {0x7F}, {0x81, 0x00}, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, {0x90, 0x80, 0x80, 0x80, 0x00},
        {0x88, 0x80, 0x80, 0x80, 0x00}, {0x81, 0x80, 0x80, 0x80, 0x80, 0x00}};
    std::vector<uint8_t> contents;
    if (!OneIn(16)) {
      contents.push_back(Pick<uint8_t>({0x00, 0x01, 0x27, 0x28, 0x29, 0x4F, 0x50, 0x77, 0x78, 0x7F}));
      if (OneIn(8)) contents = {0x81, 0x00};
      for (uint32_t n = Below(9); n > 0; --n) {
        if (OneIn(4)) {
          const auto& arc = kArcs[Below(kArcs.size())];
          contents.insert(contents.end(), arc.begin(), arc.end());
        } else {
          contents.push_back(static_cast<uint8_t>(Below(128)));
        }
      }
      if (OneIn(16)) contents.push_back(0x81);  // left open
    }
    Fragments(w, contents.size(), [&, at = size_t{0}](Writer& x, uint64_t count) mutable {
      for (uint64_t i = 0; i < count; ++i) x.Octet(at < contents.size() ? contents[at++] : 0x01);
    });
  }

  void Text(const TypeNode* t, Writer& w, int depth) {
    const CharstringInfo& z = t->Chars;
    const char* chars = z.AlphabetLen > 0 ? z.Alphabet : t->TypeClass == tc_NumericString ? " 0123456789" : nullptr;
    const uint32_t count = z.AlphabetLen > 0 ? z.AlphabetLen : chars != nullptr ? 11u : 0u;
    uint32_t bits = 8;
    bool indexed = false;
    if (chars != nullptr) {
      const uint32_t need = BitLength(count - 1u);
      bits = need == 0 ? 0 : need <= 1 ? 1 : need <= 2 ? 2 : need <= 4 ? 4 : 8;
      indexed = (1u << bits) <= static_cast<uint8_t>(chars[count - 1]);
    }
    Sized(w, z.MinSize, z.MaxSize, z.Extensible, bits, false, true, depth, [&](Writer& x, uint64_t n) {
      for (uint64_t i = 0; i < n; ++i) {
        uint32_t code;
        if (bits == 8 && chars == nullptr) {
          code = OneIn(2) ? 0x20 + Below(0x5F) : Pick<uint32_t>({0x00, 0x20, 0x27, 0x30, 0x41, 0x61, 0x7E, 0x7F, 0x80, 0xFF, Random32() & 0xFF});
        } else if (indexed) {
          code = OneIn(4) ? Pick<uint32_t>({0, count - 1u, count, (1u << bits) - 1u}) : Below(count);
        } else {
          code = OneIn(4) ? Below(uint64_t{1} << bits) : static_cast<uint8_t>(chars[Below(count)]);
        }
        x.Put(code & ((1u << bits) - 1u), bits);
      }
    });
  }

  void Struct(const TypeNode* t, Writer& w, int depth) {
    const StructInfo& s = t->Struct;
    const uint32_t n = s.NumberOfComponents;
    const bool extensible = s.RootCount != nullptr;
    const uint32_t R = extensible ? *s.RootCount : n;
    const uint32_t E = extensible ? (s.AdditionsEnd != nullptr ? *s.AdditionsEnd : n) : n;
    uint32_t extBit = extensible && OneIn(3) ? 1 : 0;
    if (extensible) w.Bit(extBit);
    auto presence = [&](const Component& c) -> int {
      switch (c.Presence) {
        case cp_Mandatory: return -1;
        case cp_Present: return OneIn(8) ? 0 : 1;
        case cp_Absent: return OneIn(8) ? 1 : 0;
        default: return depth > deepest ? 0 : static_cast<int>(Below(2));
      }
    };
    auto run = [&](uint32_t from, uint32_t to, bool root) {
      std::vector<int> bits;
      for (uint32_t i = from; i < to; ++i) {
        if (root && i >= R && i < E) continue;
        bits.push_back(presence(s.Components[i]));
        if (bits.back() >= 0) w.Bit(static_cast<uint32_t>(bits.back()));
      }
      size_t j = 0;
      for (uint32_t i = from; i < to; ++i) {
        if (root && i >= R && i < E) continue;
        if (bits[j++] != 0) Value(s.Components[i].Type, w, depth + 1);
      }
    };
    run(0, n, true);
    if (extBit == 0) return;
    // One bit for each single addition and each group.
    std::vector<std::pair<uint32_t, uint32_t>> slots;
    for (uint32_t i = R; i < E; ++i) {
      uint32_t last = i;
      for (uint32_t g = 0; g < s.NumberOfGroups; ++g)
        if (s.ExtensionGroups[g].First == i) last = s.ExtensionGroups[g].Last < E ? s.ExtensionGroups[g].Last : E - 1;
      slots.emplace_back(i, last);
      i = last;
    }
    uint64_t k = Pick<uint64_t>({slots.size(), slots.size(), slots.size() + 1, slots.size() + 2, 1, 1 + Below(slots.size() + 1)});
    if (k == 0) k = 1;
    std::vector<uint32_t> bits(k);
    for (uint32_t& b : bits) b = OneIn(3) ? 0 : 1;
    if (k <= 64 && !OneIn(8)) {
      w.Bit(0);
      w.Put(k - 1, 6);
      for (uint32_t b : bits) w.Bit(b);
    } else {
      w.Bit(1);
      Fragments(w, k, [&, at = size_t{0}](Writer& x, uint64_t count) mutable {
        for (uint64_t i = 0; i < count; ++i) x.Bit(at < bits.size() ? bits[at++] : 0);
      });
    }
    for (uint64_t j = 0; j < k; ++j) {
      if (bits[j] == 0) continue;
      if (j >= slots.size()) {
        Open(w, Garbage());
        continue;
      }
      const auto [first, last] = slots[j];
      if (first == last) {
        Open(w, Whole(s.Components[first].Type, depth + 1));
        continue;
      }
      Writer group;
      std::vector<int> groupBits;
      for (uint32_t i = first; i <= last; ++i) {
        groupBits.push_back(presence(s.Components[i]));
        if (groupBits.back() >= 0) group.Bit(static_cast<uint32_t>(groupBits.back()));
      }
      for (uint32_t i = first; i <= last; ++i)
        if (groupBits[i - first] != 0) Value(s.Components[i].Type, group, depth + 1);
      std::vector<uint8_t> contents = group.Take();
      if (contents.empty()) contents.push_back(0);
      Open(w, contents);
    }
  }

  void Choice(const TypeNode* t, Writer& w, int depth) {
    const ChoiceInfo& ch = t->Choice;
    const uint32_t N = ch.NumberOfAlternatives;
    const bool extensible = ch.RootCount != nullptr;
    const uint32_t root = extensible ? *ch.RootCount : N;
    // Deep down, the first alternative (a leaf in the recursive types);
    // in a deep draw, the second (a list) until far past the limit.
    const bool shallow = depth > deepest;
    uint64_t forced = shallow ? 0 : UINT64_MAX;
    if (deep && !shallow) {
      for (uint32_t i = 0; i < root; ++i)
        if (valuediff::Strip(ch.Alternatives[i].Type)->TypeClass == tc_SEQUENCE_OF) forced = i;
    }
    if (extensible) {
      const uint32_t bit = forced == UINT64_MAX && OneIn(4) ? 1 : 0;
      w.Bit(bit);
      if (bit == 1) {
        const uint64_t e = Pick<uint64_t>({0, N - root == 0 ? 0 : N - root - 1u, N - root, Below(N - root + 2), 63, 64, 200});
        SmallNumber(w, e);
        Open(w, root + e < N ? Whole(ch.Alternatives[root + e].Type, depth + 1) : Garbage());
        return;
      }
    }
    const uint32_t range = extensible ? root : N;
    uint64_t index = 0;
    if (range > 1) index = Number(w, range - 1u, forced);
    if (index < N) Value(ch.Alternatives[index].Type, w, depth + 1);
  }

  void Value(const TypeNode* t, Writer& w, int depth) {
    switch (t->TypeClass) {
      case tc_BOOLEAN:
        return w.Bit(Below(2));
      case tc_NULL:
        return;
      case tc_INTEGER:
        return Integer(t->Integer, w);
      case tc_ENUMERATED:
        return Enumerated(t->Enumerated, w);
      case tc_REAL:
        return Real(w);
      case tc_OBJECT_IDENTIFIER:
        return Identifier(w);
      case tc_BIT_STRING:
      case tc_OCTET_STRING: {
        const bool bits = t->TypeClass == tc_BIT_STRING;
        const SizedInfo& z = t->Sized;
        return Sized(w, z.MinSize, z.MaxSize, z.Extensible, bits ? 1 : 8, false, true, depth, [&](Writer& x, uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) x.Put(bits ? Below(2) : Random32() & 0xFF, bits ? 1 : 8);
        });
      }
      case tc_NumericString:
      case tc_PrintableString:
      case tc_IA5String:
      case tc_VisibleString:
        return Text(t, w, depth);
      case tc_SEQUENCE:
      case tc_SET:
        return Struct(t, w, depth);
      case tc_SEQUENCE_OF:
      case tc_SET_OF: {
        const ListInfo& l = t->List;
        const bool cheap = depth <= 1 && ASN1MayEncodeEmpty(l.ElementType, 0);
        return Sized(w, l.MinSize, l.MaxSize, l.Extensible, 0, true, cheap, depth, [&](Writer& x, uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) Value(l.ElementType, x, depth + 1);
        });
      }
      case tc_CHOICE:
        return Choice(t, w, depth);
      case tc_OPEN: {
        const OpenTable& table = t->Open.Table;
        if (table.NumberOfObjects > 0 && !OneIn(4)) return Open(w, Whole(table.Objects[Below(table.NumberOfObjects)].Type, depth + 1));
        return Open(w, Garbage());
      }
      case tc_TAGGED:
        return Value(t->Tagged.BaseType, w, depth + 1);
      case tc_DEFINED:
      case tc_SELECTION:
      case tc_CONSTRAINED:
      case tc_OPEN_IDENTIFIER:
        return Value(t->Ref.BaseType, w, depth + 1);
      default:
        return;
    }
  }

  std::mt19937& rng_;
  uint32_t large_ = 1;  // counts of many thousand items still to draw
};

// ------------------------------------------------------------------ table

template <const TypeNode* T, size_t Size>
std::vector<Form> Both(const char* name) {
  return {{name, T, static_cast<uint32_t>(Size)}, {name, &Wrap<T, Size>::node, sizeof(WrapValue)}};
}

std::vector<Form> MakeTable() {
  std::vector<std::vector<Form>> parts = {
      Both<&kI5_5, 4>("INTEGER (5..5)"),
      Both<&kI0_1, 4>("INTEGER (0..1)"),
      Both<&kI0_7, 4>("INTEGER (0..7)"),
      Both<&kI0_254, 4>("INTEGER (0..254)"),
      Both<&kI0_255, 4>("INTEGER (0..255)"),
      Both<&kI0_256, 4>("INTEGER (0..256)"),
      Both<&kI0_65535, 4>("INTEGER (0..65535)"),
      Both<&kI0_65536, 4>("INTEGER (0..65536)"),
      Both<&kI0_100000, 4>("INTEGER (0..100000)"),
      Both<&kI0_16777215, 4>("INTEGER (0..16777215)"),
      Both<&kIM16777216_M1, 4>("INTEGER (-16777216..-1)"),
      Both<&kI1_16777216, 4>("INTEGER (1..16777216)"),
      Both<&kI0_Max, 4>("INTEGER (0..2147483647)"),
      Both<&kIFull, 4>("INTEGER (MIN..MAX) as bounds"),
      Both<&kIFullLess1, 4>("INTEGER (-2147483648..2147483646)"),
      Both<&kIBig, 4>("INTEGER (2147483600..2147483647)"),
      Both<&kIBigger, 4>("INTEGER (2147000000..2147483647)"),
      Both<&kI0_, 4>("INTEGER (0..MAX)"),
      Both<&kI1_, 4>("INTEGER (1..MAX)"),
      Both<&kIM5_, 4>("INTEGER (-5..MAX)"),
      Both<&kINear_, 4>("INTEGER (2147483000..MAX)"),
      Both<&kIAny, 4>("INTEGER"),
      Both<&kI_100000, 4>("INTEGER (MIN..100000)"),
      Both<&kI5_5x, 4>("INTEGER (5..5, ...)"),
      Both<&kI0_7x, 4>("INTEGER (0..7, ...)"),
      Both<&kI0_255x, 4>("INTEGER (0..255, ...)"),
      Both<&kI0_65535x, 4>("INTEGER (0..65535, ...)"),
      Both<&kI0_16777215x, 4>("INTEGER (0..16777215, ...)"),
      Both<&kI0_x, 4>("INTEGER (0..MAX, ...)"),
      Both<&kIAnyx, 4>("INTEGER (..., extensible)"),
      Both<&kI_100000x, 4>("INTEGER (MIN..100000, ...)"),
      Both<&kE1, 4>("ENUMERATED one item"),
      Both<&kE3, 4>("ENUMERATED three items"),
      Both<&kE8, 4>("ENUMERATED eight items"),
      Both<&kEExt4, 4>("ENUMERATED four, ..., one"),
      Both<&kEMixed, 4>("ENUMERATED root and extension items interleaved"),
      Both<&kENoRoot, 4>("ENUMERATED { ..., x0, x1 }"),
      Both<&yASN1_BOOLEAN, 4>("BOOLEAN"),
      Both<&yASN1_NULL, 4>("NULL"),
      Both<&yASN1_REAL, 8>("REAL"),
      Both<&yASN1_OBJECT_IDENTIFIER, sizeof(SequenceOf)>("OBJECT IDENTIFIER"),
      Both<&kOs, sizeof(OctetString)>("OCTET STRING"),
      Both<&kOs0, sizeof(OctetString)>("OCTET STRING (SIZE (0))"),
      Both<&kOs2, sizeof(OctetString)>("OCTET STRING (SIZE (2))"),
      Both<&kOs3, sizeof(OctetString)>("OCTET STRING (SIZE (3))"),
      Both<&kOs0_10, sizeof(OctetString)>("OCTET STRING (SIZE (0..10))"),
      Both<&kOs2_4, sizeof(OctetString)>("OCTET STRING (SIZE (2..4))"),
      Both<&kOs0_70000, sizeof(OctetString)>("OCTET STRING (SIZE (0..70000))"),
      Both<&kOs1_, sizeof(OctetString)>("OCTET STRING (SIZE (1..MAX))"),
      Both<&kOs2x, sizeof(OctetString)>("OCTET STRING (SIZE (2, ...))"),
      Both<&kOs0_10x, sizeof(OctetString)>("OCTET STRING (SIZE (0..10, ...))"),
      Both<&kBs, sizeof(OctetString)>("BIT STRING"),
      Both<&kBs4, sizeof(OctetString)>("BIT STRING (SIZE (4))"),
      Both<&kBs16, sizeof(OctetString)>("BIT STRING (SIZE (16))"),
      Both<&kBs17, sizeof(OctetString)>("BIT STRING (SIZE (17))"),
      Both<&kBs0_20, sizeof(OctetString)>("BIT STRING (SIZE (0..20))"),
      Both<&kBs0_70000, sizeof(OctetString)>("BIT STRING (SIZE (0..70000))"),
      Both<&kBs3_8x, sizeof(OctetString)>("BIT STRING (SIZE (3..8, ...))"),
#define MUVA_CHAR_FORMS(tag, what)                                        \
  Both<&k##tag, sizeof(Charstring)>(what), Both<&k##tag##1_4, sizeof(Charstring)>(what " (SIZE (1..4))"), \
      Both<&k##tag##3, sizeof(Charstring)>(what " (SIZE (3))"), Both<&k##tag##5, sizeof(Charstring)>(what " (SIZE (5))"), \
      Both<&k##tag##1_4x, sizeof(Charstring)>(what " (SIZE (1..4, ...))")
      MUVA_CHAR_FORMS(Ia5, "IA5String"),
      MUVA_CHAR_FORMS(Printable, "PrintableString"),
      MUVA_CHAR_FORMS(Visible, "VisibleString"),
      MUVA_CHAR_FORMS(Numeric, "NumericString"),
      MUVA_CHAR_FORMS(Numeric0123, "NumericString (FROM (\"0123\"))"),
      MUVA_CHAR_FORMS(Ia5X, "IA5String (FROM (\"x\"))"),
      MUVA_CHAR_FORMS(PrintableAB, "PrintableString (FROM (\"AB\"))"),
      MUVA_CHAR_FORMS(VisibleABC, "VisibleString (FROM (\"ABC\"))"),
      MUVA_CHAR_FORMS(PrintableDigits, "PrintableString (FROM (\"0\"..\"9\"))"),
      MUVA_CHAR_FORMS(Ia5Sixteen, "IA5String (FROM (\"A\"..\"P\"))"),
      MUVA_CHAR_FORMS(VisibleTwenty, "VisibleString (FROM (\" \"..\"3\"))"),
      MUVA_CHAR_FORMS(Ia5Low3, "IA5String (FROM (1..3))"),
      MUVA_CHAR_FORMS(Ia5Low15, "IA5String (FROM (1..15))"),
#undef MUVA_CHAR_FORMS
      Both<&kIa5Fixed0, sizeof(Charstring)>("IA5String (SIZE (0))"),
      Both<&kIa5Upto70000, sizeof(Charstring)>("IA5String (SIZE (0..70000))"),
      Both<&kIa5Fixed2, sizeof(Charstring)>("IA5String (SIZE (2))"),
      Both<&kNumeric4, sizeof(Charstring)>("NumericString (SIZE (4))"),
      Both<&kIa5X17, sizeof(Charstring)>("IA5String (FROM (\"x\")) (SIZE (17))"),
      Both<&kChoice1, sizeof(ChoiceValue)>("CHOICE of one"),
      Both<&kChoice2, sizeof(ChoiceValue)>("CHOICE of two"),
      Both<&kChoice3, sizeof(ChoiceValue)>("CHOICE of three"),
      Both<&kChoiceRootOnly, sizeof(ChoiceValue)>("CHOICE { a, b, c, ... }"),
      Both<&kChoiceExt, sizeof(ChoiceValue)>("CHOICE { a, b, c, ..., d, e }"),
      Both<&kChoiceTags, sizeof(ChoiceValue)>("CHOICE with present values out of order"),
      Both<&kChoiceTagsExt, sizeof(ChoiceValue)>("CHOICE with present values out of order, ..."),
      Both<&kIntList, sizeof(SequenceOf)>("SEQUENCE OF INTEGER, deferred"),
      Both<&kIntListInPlace, sizeof(SequenceOf)>("SEQUENCE OF INTEGER, in place"),
      Both<&kStrList, sizeof(SequenceOf)>("SEQUENCE OF IA5String, deferred"),
      Both<&kStrListInPlace, sizeof(SequenceOf)>("SEQUENCE OF IA5String, in place"),
      Both<&kBool3, sizeof(SequenceOf)>("SEQUENCE (SIZE (3)) OF BOOLEAN"),
      Both<&kBool0_10, sizeof(SequenceOf)>("SEQUENCE (SIZE (0..10)) OF BOOLEAN"),
      Both<&kBool2_4x, sizeof(SequenceOf)>("SEQUENCE (SIZE (2..4, ...)) OF BOOLEAN"),
      Both<&kInt0_70000List, sizeof(SequenceOf)>("SEQUENCE (SIZE (0..70000)) OF INTEGER"),
      Both<&kNullList, sizeof(SequenceOf)>("SEQUENCE OF NULL"),
      Both<&kSetOfBool, sizeof(SequenceOf)>("SET OF BOOLEAN"),
      Both<&kSetOfSmall, sizeof(SequenceOf)>("SET (SIZE (1..4)) OF INTEGER"),
      Both<&kOuterList, sizeof(SequenceOf)>("SEQUENCE OF SEQUENCE { n, SEQUENCE OF }, in place"),
      Both<&kOuterDeferredList, sizeof(SequenceOf)>("SEQUENCE OF SEQUENCE { n, SEQUENCE OF }, deferred"),
      Both<&kChoiceList, sizeof(SequenceOf)>("SEQUENCE OF extensible CHOICE, in place"),
      Both<&kTreeList, sizeof(SequenceOf)>("SEQUENCE OF Tree"),
      Both<&kTaggedInt, 4>("[1] IMPLICIT INTEGER (0..16777215)"),
      Both<&kDefinedTagged, 4>("a DEFINED reference to a TAGGED one"),
      Both<&kOpenBody, sizeof(OpenValue::body)>("OPEN alone"),
  };
  std::vector<Form> table;
  for (auto& part : parts) table.insert(table.end(), part.begin(), part.end());
  const std::vector<Form> constructed = {
      {"SEQUENCE with OPTIONAL components", &kSeqOpt, sizeof(OptValue)},
      {"SEQUENCE with single additions", &kSeqExt, sizeof(ExtValue)},
      {"SEQUENCE with a second extension marker", &kSeqMarkers, sizeof(MarkersValue)},
      {"SEQUENCE with an extension group", &kSeqGroup, sizeof(GroupValue)},
      {"SEQUENCE with DEFAULT, flagged, present and absent components", &kSeqPresence, sizeof(PresenceValue)},
      {"SEQUENCE with 33 presence bits", &kSeq33, 33 * sizeof(Flag)},
      {"SEQUENCE with 64 presence bits", &kSeq64, 64 * sizeof(Flag)},
      {"SEQUENCE with 65 presence bits", &kSeq65, 65 * sizeof(Flag)},
      {"SEQUENCE with 70 additions", &kSeq70Additions, 71 * sizeof(Flag)},
      {"SEQUENCEs nested ten deep", &Deep<10>::node, sizeof(DeepValue<10>)},
      {"OCTET STRING (SIZE (70000))", &kOs70000, sizeof(OctetString)},
      {"SET", &kSet, sizeof(SetValue)},
      {"SET, ...", &kSetExt, sizeof(SetValue)},
      {"OPEN with a table", &kOpenSeq, sizeof(OpenValue)},
      {"OPEN without a table", &kOpenSeqNoTable, sizeof(OpenValue)},
      {"a DEFINED reference to an extensible SEQUENCE", &kDefinedExt, sizeof(ExtValue)},
      {"Nest, in place", &kNest, sizeof(NestValue)},
      {"Nest, deferred", &kNestDeferred, sizeof(NestValue)},
      {"Tree", &kTree, sizeof(ChoiceValue)},
  };
  table.insert(table.end(), constructed.begin(), constructed.end());
  return table;
}

// ------------------------------------------------------ the two walks side by side

using reporttext::Recording;
using reporttext::Reports;

// A buffer of another kind (its reads and writes not the memory buffer's
// own operations), so that no walk reads or writes its octets directly.
uint8_t OtherGetByte(void* buf) { return SmlBufGetByte(buf); }
void OtherPutByte(void* buf, uint8_t octet) { SmlBufPutByte(buf, octet); }

enum class Source { Memory, Other, Refilled };

struct Outcome {
  int code = 0;
  std::vector<std::string> reports;
  std::vector<uint64_t> value;
};

Outcome Decode(const Form& f, const std::vector<uint8_t>& octets, bool byNodes, Source source, uint32_t chunk) {
  SmlBufOwner buf;
  BaseBuf* b = buf.get();
  if (source == Source::Other) b->GetByte = OtherGetByte;
  buf.Fill(octets.data(), source == Source::Refilled ? 0 : octets.size());
  b->BeginRead(b->buf);
  if (source == Source::Refilled) refillfeed::Start(b, octets, chunk);
  Outcome o;
  o.value.assign((f.size + 7) / 8, 0);
  Reports().clear();
  o.code = byNodes ? PERDecodeByNodes(b, f.type, o.value.data()) : PERDecode(b, f.type, o.value.data());
  o.reports = Reports();
  b->EndRead(b->buf);
  return o;
}

std::string Compare(const Form& f, const Outcome& a, const Outcome& b, bool reports) {
  if (a.code != b.code) return "code " + std::to_string(a.code) + " / " + std::to_string(b.code);
  if (reports && a.reports != b.reports) {
    std::string d = "reports:";
    for (const auto& r : a.reports) d += " [" + r + "]";
    d += " /";
    for (const auto& r : b.reports) d += " [" + r + "]";
    return d;
  }
  return valuediff::Difference(f.type, a.value.data(), b.value.data(), "value");
}

struct Encoding {
  int code;
  std::vector<std::string> reports;
  std::vector<uint8_t> octets;
};

Encoding Encode(const Form& f, const void* value, bool byNodes, Source source) {
  SmlBufOwner buf;
  BaseBuf* b = buf.get();
  if (source == Source::Other) b->PutByte = OtherPutByte;
  b->BeginWrite(b->buf);
  Reports().clear();
  Encoding e;
  e.code = byNodes ? PEREncodeByNodes(b, f.type, value) : PEREncode(b, f.type, value);
  e.reports = Reports();
  b->EndWrite(b->buf);
  e.octets = buf.Bytes();
  return e;
}

std::string EncodeDisagreement(const Form& f, const void* value, size_t* octets = nullptr) {
  const Encoding nodes = Encode(f, value, true, Source::Memory);
  if (octets != nullptr) *octets = nodes.octets.size();
  for (Source source : {Source::Memory, Source::Other}) {
    const Encoding plans = Encode(f, value, false, source);
    const std::string where = source == Source::Other ? " (a buffer of another kind)" : "";
    if (plans.code != nodes.code)
      return "encoding code " + std::to_string(plans.code) + " / " + std::to_string(nodes.code) + where;
    if (plans.reports != nodes.reports) return "encoding reports" + where;
    if (plans.octets != nodes.octets) return "encoding octets " + Hex(plans.octets) + " / " + Hex(nodes.octets) + where;
  }
  return "";
}

// The value as it is, and with each of its words, flags, lengths and marks
// made wrong in turn (the first ones of a large value).
std::string EncodingsDisagree(const Form& f, void* value, bool wrongValues) {
  size_t octets;
  std::string d = EncodeDisagreement(f, value, &octets);
  if (!d.empty() || !wrongValues || octets > 1024) return d;
  std::vector<valuespots::Spot> spots;
  valuespots::Spots(f.type, value, spots);
  if (spots.size() > 48) spots.resize(48);
  for (const valuespots::Spot& s : spots) {
    const int32_t kept = *s.word;
    for (int32_t wrong : s.wrong) {
      *s.word = wrong;
      d = EncodeDisagreement(f, value);
      *s.word = kept;
      if (!d.empty()) return d + " with a word set to " + std::to_string(wrong);
    }
  }
  std::vector<char*> texts;
  valuespots::Texts(f.type, value, texts);
  if (texts.size() > 16) texts.resize(16);
  for (char* text : texts) {
    const char kept = text[0];
    text[0] = 'X';
    d = EncodeDisagreement(f, value);
    text[0] = kept;
    if (!d.empty()) return d + " with a text marked X";
  }
  return "";
}

}  // namespace

std::vector<uint8_t> Draw(const TypeNode* type, std::mt19937& rng) {
  Drawer drawer(rng);
  if (rng() % 32 == 0) {
    drawer.deep = true;
    drawer.deepest = 320;
  }
  std::vector<uint8_t> out = drawer.Whole(type, 0);
  // Octets after the encoding are left unread.
  if (rng() % 8 == 0) {
    for (uint32_t n = 1 + rng() % 3; n > 0; --n) out.push_back(static_cast<uint8_t>(rng()));
  }
  return out;
}

std::string Disagreement(const Form& form, const std::vector<uint8_t>& octets, uint32_t refillChunk,
                         bool wrongValues) {
  Recording recording;
  Outcome nodes = Decode(form, octets, true, Source::Memory, 0);
  Outcome plans = Decode(form, octets, false, Source::Memory, 0);
  std::string d = Compare(form, plans, nodes, true);
  Free(form.type, plans.value.data());
  if (!d.empty()) d = "decoding: " + d;
  if (d.empty()) {
    Outcome other = Decode(form, octets, false, Source::Other, 0);
    d = Compare(form, other, nodes, true);
    if (!d.empty()) d = "decoding from a buffer of another kind: " + d;
    Free(form.type, other.value.data());
  }
  if (d.empty() && refillChunk > 0) {
    // The buffer's own report of a missing octet may name another read.
    for (bool byNodes : {false, true}) {
      Outcome refilled = Decode(form, octets, byNodes, Source::Refilled, refillChunk);
      d = Compare(form, refilled, nodes, false);
      if (!d.empty()) d = std::string("decoding from a refilling buffer") + (byNodes ? " along the nodes" : "") + ": " + d;
      Free(form.type, refilled.value.data());
      if (!d.empty()) break;
    }
  }
  if (d.empty() && nodes.code == 0) d = EncodingsDisagree(form, nodes.value.data(), wrongValues);
  Free(form.type, nodes.value.data());
  return d;
}

const std::vector<Form>& All() {
  static const std::vector<Form> table = MakeTable();
  return table;
}

void Init() {
  for (IncludeComponentProc append :
       {RuntimeAppend<&kIntListInPlace>, RuntimeAppend<&kStrListInPlace>, RuntimeAppend<&kBool3>,
        RuntimeAppend<&kBool0_10>, RuntimeAppend<&kBool2_4x>, RuntimeAppend<&kOuterList>,
        RuntimeAppend<&kChoiceList>, RuntimeAppend<&kNestList>, RuntimeAppend<&kTreeList>}) {
    ASN1DeclareListAppend(append);
  }
}

void Free(const TypeNode* type, void* value) { PerDecFreeParts(type, value, 0); }

// The coder's digits, not BytesToHex: the fuzz targets link no platform.
std::string Hex(const std::vector<uint8_t>& octets) {
  std::string s;
  for (uint8_t o : octets) {
    s += ASN1HexDigits[o >> 4];
    s += ASN1HexDigits[o & 15];
  }
  return s;
}

}  // namespace forms

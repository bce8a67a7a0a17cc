// Descriptors of the cross-check module's types (XCheckModule.asn) that the
// coder's test module and the decoder tests do not already describe.
#pragma once

#include "tests/common/dec_types.h"
#include "tests/common/testmodule.h"

namespace xcheck {

using namespace dectest;

// Bounds are handed to the nodes by address, so each one is a named constant of static lifetime; a
// literal could not stand in its place.
inline const int32_t k65536 = 65536, kM100 = -100, k100 = 100, kM5 = -5, k20 = 20;

// This range has 65537 values, one more than two octets can tell apart. Aligned PER therefore
// sends a length and then the offset, where 0..65535 takes a fixed two-octet field.
inline const TypeNode yASN1_Int0to65536 = IntNode("yASN1_Int0to65536", &k0, &k65536, 0);
// What travels is the offset from the lower bound: -100 goes as 0 and 100 as 200, so the negative
// bound needs no sign on the wire.
inline const TypeNode yASN1_IntNeg = IntNode("yASN1_IntNeg", &kM100, &k100, 0);
// The null upper bound leaves the range open above. Offsets still count from -5, so 300 is sent as
// 305, which needs two octets.
inline const TypeNode yASN1_IntSemiNeg = IntNode("yASN1_IntSemiNeg", &kM5, nullptr, 0);

// The lower and upper size are both 20, so no length is sent. At more than 16 bits, the string
// also starts on an octet boundary in aligned PER.
inline const TypeNode yASN1_Bits20 = SizedNode(tc_BIT_STRING, "yASN1_Bits20", 20, &k20, 0);
// The last argument marks the size as extensible: 10 bits are still in the root, while 11 bits set
// the extension bit and are sent with a general length.
inline const TypeNode yASN1_BitsExt = SizedNode(tc_BIT_STRING, "yASN1_BitsExt", 0, &k10, 1);
inline const TypeNode yASN1_Oct5 = SizedNode(tc_OCTET_STRING, "yASN1_Oct5", 5, &k5, 0);
// Sizes 0 and 5 both fall outside the root 1..4, so the extension form can be reached from below
// as well as from above.
inline const TypeNode yASN1_OctExt = SizedNode(tc_OCTET_STRING, "yASN1_OctExt", 1, &k4, 1);
inline const TypeNode yASN1_Ia5Fixed3 = CharNode(tc_IA5String, "yASN1_Ia5Fixed3", 3, &k3, 0, nullptr, 0);
inline const TypeNode yASN1_Ia5Ext = CharNode(tc_IA5String, "yASN1_Ia5Ext", 1, &k10, 1, nullptr, 0);
// The 26 counts the letters without the closing NUL and has to follow any change of the string.
inline const TypeNode yASN1_Upper =
    CharNode(tc_PrintableString, "yASN1_Upper", 0, nullptr, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26);
// The element size 4 and the 4 of AppendCopy both describe one BOOLEAN value of the list, so they
// change together.
inline const TypeNode yASN1_ListExt =
    ListNode("yASN1_ListExt", &yASN1_BOOLEAN, 4, AppendCopy<4>, 1, &k5, 1);

// CHOICE { only BOOLEAN } and CHOICE { a BOOLEAN, b INTEGER (0..255), c NULL }
inline const TypeNode yASN1_ChoiceOne = {
    .TypeClass = tc_CHOICE, .Name = "yASN1_ChoiceOne", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Choice = {kExtChoiceAlts, 1, offsetof(ExtChoice, u), 4, nullptr, nullptr, 0}};
// Both choices read the same alternatives table and differ in how many entries they take: one
// entry needs no index bits, three need two.
inline const TypeNode yASN1_Choice3 = {
    .TypeClass = tc_CHOICE, .Name = "yASN1_Choice3", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Choice = {kExtChoiceAlts, 3, offsetof(ExtChoice, u), 4, nullptr, nullptr, 0}};

// SEQUENCE { a BOOLEAN, ..., b BOOLEAN OPTIONAL, ..., c INTEGER (0..7) }
struct SeqAfter {
  int32_t a;
  int32_t b;
  // The flag has to directly follow its field: the component table gives its place as a distance
  // from the field, so b at offset 4 with distance 4 finds it at 8.
  uint32_t bPresent;
  // Declared last, yet c belongs to the root, so PER sends it before the addition b.
  int32_t c;
};
inline const Component kSeqAfterComps[3] = {
    {&yASN1_BOOLEAN, "a", cp_Mandatory, offsetof(SeqAfter, a), 4, 0, nullptr, nullptr},
    {&yASN1_BOOLEAN, "b", cp_Optional, offsetof(SeqAfter, b), 4, 4, nullptr, nullptr},
    {&yASN1_Int0_7, "c", cp_Mandatory, offsetof(SeqAfter, c), 4, 0, nullptr, nullptr}};
// The two counts bound the additions: components from index 1 up to, but not including, 2 are
// extensions, which leaves a and c in the root.
inline const TypeNode yASN1_SeqAfter = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqAfter",
                                        .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                        .Struct = {kSeqAfterComps, 3, &kU1, &kU2, nullptr, 0}};

// With no components the null table is not read, and a complete encoding is the single octet 00.
inline const TypeNode yASN1_SeqEmpty = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqEmpty",
                                        .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                        .Struct = {nullptr, 0, nullptr, nullptr, nullptr, 0}};

// PER sends no tags, so the value 5 is encoded just like the untagged INTEGER (0..7).
inline const TypeNode yASN1_ExplicitTag = {
    .TypeClass = tc_TAGGED, .Name = "yASN1_ExplicitTag", .TagClass = tg_CONTEXT, .TagNumber = 5,
    .Tagged = {&yASN1_Int0_7, tk_Explicit}};

// SEQUENCE { d INTEGER (0..7) DEFAULT 3, e BOOLEAN }
struct SeqDef {
  int32_t d;
  uint32_t dPresent;
  int32_t e;
};
// The field arrives untyped and is written as 32 bits, so d must stay an int32_t.
inline void DefaultThree(void* field) { *static_cast<int32_t*>(field) = 3; }
// With d = 3, its flag set and e true, the bits are 1, 011, 1 and three of padding, which gives
// the octet B8.
inline const Component kSeqDefComps[2] = {
    {&yASN1_Int0_7, "d", cp_Default, offsetof(SeqDef, d), 4, 4, DefaultThree, nullptr},
    {&yASN1_BOOLEAN, "e", cp_Mandatory, offsetof(SeqDef, e), 4, 0, nullptr, nullptr}};
inline const TypeNode yASN1_SeqDef = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqDef",
                                      .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                      .Struct = {kSeqDefComps, 2, nullptr, nullptr, nullptr, 0}};

// SEQUENCE { s OCTET STRING (SIZE (0..10)), b BOOLEAN }
struct ZeroThen {
  OctetString s;
  int32_t b;
};
// The BOOLEAN after the string makes the padding visible: with s empty, b still starts on a new
// octet.
inline const Component kZeroThenComps[2] = {
    {&yASN1_Octets0_10, "s", cp_Mandatory, offsetof(ZeroThen, s), sizeof(OctetString), 0, nullptr, nullptr},
    {&yASN1_BOOLEAN, "b", cp_Mandatory, offsetof(ZeroThen, b), 4, 0, nullptr, nullptr}};
inline const TypeNode yASN1_ZeroThen = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_ZeroThen",
                                        .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                        .Struct = {kZeroThenComps, 2, nullptr, nullptr, nullptr, 0}};

// The module's types by their ASN.1 names.
struct NamedType {
  const char* name;
  const TypeNode* node;
};
// The key is the ASN.1 name, not the Name inside the node, because the two can differ: EnumExt
// maps to yASN1_ExtEnum and IntOne to yASN1_Int5_5.
inline const NamedType kTypes[] = {
    {"TestInt", &testmodule::yASN1_TestInt},
    {"TestIntExt", &testmodule::yASN1_TestIntExt},
    {"TestColor", &testmodule::yASN1_TestColor},
    {"TestOctets", &testmodule::yASN1_TestOctets},
    {"TestBits", &testmodule::yASN1_TestBits},
    {"TestName", &testmodule::yASN1_TestName},
    {"TestDigits", &testmodule::yASN1_TestDigits},
    {"TestPrint", &testmodule::yASN1_TestPrint},
    {"TestAbc", &testmodule::yASN1_TestAbc},
    {"TestAlias", &testmodule::yASN1_TestAlias},
    {"TestRecord", &testmodule::yASN1_TestRecord},
    {"TestSet", &testmodule::yASN1_TestSet},
    {"TestChoice", &testmodule::yASN1_TestChoice},
    {"TestList", &testmodule::yASN1_TestList},
    {"TestBag", &testmodule::yASN1_TestBag},
    {"TestOid", &yASN1_OBJECT_IDENTIFIER},
    {"TestOpenHolder", &testmodule::yASN1_TestOpenHolder},
    {"TestPresAbs", &testmodule::yASN1_TestPresAbs},
    {"TestAll", &testmodule::yASN1_TestAll},
    {"IntU", &yASN1_INTEGER},
    {"Int0to7", &yASN1_Int0_7},
    {"Int0to254", &yASN1_Int0_254},
    {"Int0to255", &yASN1_Int0_255},
    {"Int0to256", &yASN1_Int0_256},
    {"Int0to65535", &yASN1_Int0_65535},
    {"Int0to65536", &yASN1_Int0to65536},
    {"Int0to100000", &yASN1_Int0_100000},
    {"IntNeg", &yASN1_IntNeg},
    {"IntSemi", &yASN1_Int1_MAX},
    {"IntSemiNeg", &yASN1_IntSemiNeg},
    {"IntOne", &yASN1_Int5_5},
    {"IntFull", &yASN1_IntFull},
    {"Enum3", &yASN1_Enum3},
    {"EnumExt", &yASN1_ExtEnum},
    {"BitsU", &yASN1_BIT_STRING},
    {"Bits4", &yASN1_Bits4},
    {"Bits20", &yASN1_Bits20},
    {"BitsExt", &yASN1_BitsExt},
    {"OctU", &yASN1_OCTET_STRING},
    {"Oct2", &yASN1_Octets2},
    {"Oct5", &yASN1_Oct5},
    {"OctExt", &yASN1_OctExt},
    {"Ia5U", &yASN1_IA5String},
    {"Ia5Fixed3", &yASN1_Ia5Fixed3},
    {"Ia5Ext", &yASN1_Ia5Ext},
    {"NumU", &yASN1_NumericString},
    {"VisU", &yASN1_VisibleString},
    {"Upper", &yASN1_Upper},
    {"OneX", &yASN1_OneX},
    {"ListU", &yASN1_IntList},
    {"List3", &yASN1_Bool3},
    {"ListExt", &yASN1_ListExt},
    {"ChoiceOne", &yASN1_ChoiceOne},
    {"Choice3", &yASN1_Choice3},
    {"GrpSeq", &yASN1_GrpSeq},
    {"SeqAfter", &yASN1_SeqAfter},
    {"SeqEmpty", &yASN1_SeqEmpty},
    {"ExplicitTag", &yASN1_ExplicitTag},
    {"SeqDef", &yASN1_SeqDef},
    {"ZeroThen", &yASN1_ZeroThen},
    {"ExtSeq", &yASN1_ExtSeq},
};

// Searches linearly for an exact, case-sensitive match. An unknown name gives null, which the
// caller has to test before using the node.
inline const TypeNode* Lookup(const std::string& name) {
  for (const NamedType& t : kTypes) {
    if (name == t.name) return t.node;
  }
  return nullptr;
}

}  // namespace xcheck

// A small hand-built module of type descriptors and value records covering
// every kind the coder supports, for the coder's tests.
//
//   TestInt      ::= INTEGER (0..2047)
//   TestIntExt   ::= INTEGER (0..2047, ...)
//   TestColor    ::= ENUMERATED { red(0), green(1), blue(2), ..., violet(5), white(7) }
//   TestOctets   ::= OCTET STRING (SIZE (2..4))
//   TestBits     ::= BIT STRING (SIZE (3..8))
//   TestName     ::= IA5String (SIZE (1..64))
//   TestDigits   ::= NumericString (SIZE (0..8))
//   TestPrint    ::= PrintableString
//   TestAbc      ::= VisibleString (FROM ("ABC")) (SIZE (1..4))
//   TestAlias    ::= TestInt                                  -- DEFINED
//   TestRecord   ::= SEQUENCE {
//       id    [0] IMPLICIT TestInt,
//       name  [1] IMPLICIT TestName OPTIONAL,
//       flag  [2] IMPLICIT BOOLEAN DEFAULT TRUE,
//       ...,
//       extra [3] IMPLICIT INTEGER OPTIONAL,
//       [[ color [4] IMPLICIT TestColor OPTIONAL,
//          nul   [5] IMPLICIT NULL OPTIONAL ]] }
//   TestSet      ::= SET { a [0] IMPLICIT INTEGER, b [1] IMPLICIT BOOLEAN OPTIONAL }
//   TestChoice   ::= CHOICE { num [0] IMPLICIT INTEGER, text [1] IMPLICIT TestName, ...,
//                             real [2] IMPLICIT REAL }
//   TestList     ::= SEQUENCE (SIZE (0..3)) OF TestInt
//   TestBag      ::= SET OF BOOLEAN
//   TestOid      ::= OBJECT IDENTIFIER
//   TestOpenHolder ::= SEQUENCE { kind TestKindId, body OPEN }   -- kind 1: INTEGER, kind 2: TestName
//   TestPresAbs  ::= SEQUENCE { p INTEGER (present), a INTEGER (absent) }
//   TestAll      ::= SEQUENCE { every kind above once, oid, real, null, choice, list, bag, ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/coderexport.h"

namespace testmodule {

// ------------------------------------------------------------- value helpers

// A heap text "<mark><chars>\0" from the coder's heap.
inline Charstring Text(const char* chars, char mark = 'T') {
  size_t n = std::strlen(chars);
  Charstring text = static_cast<Charstring>(Malloc(static_cast<uint32_t>(n + 2)));
  text[0] = mark;
  std::memcpy(text + 1, chars, n + 1);
  return text;
}

// Appends a copy of `size` octets of element value at the list's tail.
inline void AppendElement(SequenceOf* list, const void* element, size_t size) {
  SequenceOfNode* node = static_cast<SequenceOfNode*>(Malloc(static_cast<uint32_t>(SEQUENCE_OF_NODE_VALUE_OFFSET + size)));
  node->next = nullptr;
  std::memcpy(SequenceOfNodeValue(node), element, size);
  if (list->tail != nullptr) list->tail->next = node;
  else list->head = node;
  list->tail = node;
  ++list->length;
}

inline void AppendSetElement(SequenceOf* list, const void* element, size_t size, uint32_t count = 1) {
  SetOfNode* node = static_cast<SetOfNode*>(Malloc(static_cast<uint32_t>(SET_OF_NODE_VALUE_OFFSET + size)));
  node->next = nullptr;
  node->NoOfItems = count;
  std::memcpy(SetOfNodeValue(node), element, size);
  SequenceOfNode* asNode = reinterpret_cast<SequenceOfNode*>(node);
  if (list->tail != nullptr) list->tail->next = asNode;
  else list->head = asNode;
  list->tail = asNode;
  list->length += static_cast<int32_t>(count);
}

// Frees the nodes of a list whose elements hold no heap parts.
inline void FreeNodes(SequenceOf* list) {
  SequenceOfNode* node = list->head;
  for (int32_t guard = 0; node != nullptr && guard <= list->length; ++guard) {
    SequenceOfNode* next = node->next;
    Mfree(node);
    node = next;
  }
  *list = SequenceOf{nullptr, nullptr, 0, 0};
}

inline ObjectIdentifier Oid(std::initializer_list<uint32_t> arcs) {
  ObjectIdentifier oid = {nullptr, nullptr, 0, 0};
  for (uint32_t arc : arcs) AppendElement(&oid, &arc, sizeof arc);
  return oid;
}

// IncludeComponent callbacks: the element block is copied into a new node.
inline void IncludeInt(void* list, void* element) {
  AppendElement(static_cast<SequenceOf*>(list), element, sizeof(int32_t));
}
inline void IncludeBool(void* list, void* element) {
  AppendSetElement(static_cast<SequenceOf*>(list), element, sizeof(int32_t));
}

inline uint32_t GetEnum(const void* value) { return *static_cast<const uint32_t*>(value); }
inline void PutEnum(void* value, uint32_t position) { *static_cast<uint32_t*>(value) = position; }
inline void DefaultTrue(void* field) { *static_cast<int32_t*>(field) = 1; }

// -------------------------------------------------------------- value records

struct TestRecord {
  int32_t id;
  Charstring name;
  uint32_t name_present;
  int32_t flag;
  uint32_t flag_present;
  int32_t extra;
  uint32_t extra_present;
  int32_t color;
  uint32_t color_present;
  int32_t nul;
  uint32_t nul_present;
};

struct TestSet {
  int32_t a;
  int32_t b;
  uint32_t b_present;
};

struct TestChoice {
  ChoicePresent present;  // 0 num, 1 text, 2 real
  union {
    int32_t num;
    Charstring text;
    double real;
  } u;
};

struct TestOpenBody {
  ChoicePresent present;  // 0 INTEGER (kind 1), 1 TestName (kind 2)
  union {
    int32_t i;
    Charstring name;
  } u;
};

struct TestOpenHolder {
  int32_t kind;
  TestOpenBody body;
};

struct TestPresAbs {
  int32_t p;
  int32_t a;
};

struct TestAll {
  int32_t boolean;
  int32_t integer;        // TestInt
  int32_t intExt;         // TestIntExt
  int32_t color;          // TestColor
  double real;
  int32_t nul;
  OctetString octets;     // TestOctets
  BitString bits;         // TestBits
  Charstring name;        // TestName
  Charstring digits;      // TestDigits
  Charstring print;       // TestPrint
  Charstring abc;         // TestAbc
  ObjectIdentifier oid;
  int32_t alias;          // TestAlias
  TestRecord record;
  TestSet set;
  TestChoice choice;
  SequenceOf list;        // TestList
  SequenceOf bag;         // TestBag
  TestOpenHolder open;
};

// ----------------------------------------------------------------- constants

inline constexpr int32_t kZero = 0;
inline constexpr int32_t k2047 = 2047;
inline constexpr int32_t kTwo = 2;
inline constexpr int32_t kThree = 3;
inline constexpr int32_t kFour = 4;
inline constexpr int32_t kEight = 8;
inline constexpr int32_t kSixtyFour = 64;
inline constexpr uint32_t kRoot3 = 3;
inline constexpr uint32_t kRoot2 = 2;
inline constexpr int32_t kKindInt = 1;
inline constexpr int32_t kKindName = 2;

inline int MatchKindInt(const void* id) { return id != nullptr && *static_cast<const int32_t*>(id) == kKindInt; }
inline int MatchKindName(const void* id) { return id != nullptr && *static_cast<const int32_t*>(id) == kKindName; }

// ------------------------------------------------------------------- nodes

inline const TypeNode yASN1_TestInt = {
    .TypeClass = tc_INTEGER, .Name = "yASN1_TestInt", .TagClass = tg_UNIVERSAL, .TagNumber = 2,
    .Integer = {.LowerBound = &kZero, .UpperBound = &k2047, .Extensible = 0}};

inline const TypeNode yASN1_TestIntExt = {
    .TypeClass = tc_INTEGER, .Name = "yASN1_TestIntExt", .TagClass = tg_UNIVERSAL, .TagNumber = 2,
    .Integer = {.LowerBound = &kZero, .UpperBound = &k2047, .Extensible = 1}};

inline const EnumItem kColorItems[] = {
    {"red", 0, if_FromRoot, 0},       {"green", 1, if_FromRoot, 1}, {"blue", 2, if_FromRoot, 2},
    {"violet", 5, if_FromExtension, 0}, {"white", 7, if_FromExtension, 1},
};

inline const TypeNode yASN1_TestColor = {
    .TypeClass = tc_ENUMERATED, .Name = "yASN1_TestColor", .TagClass = tg_UNIVERSAL, .TagNumber = 10,
    .Enumerated = {.Items = kColorItems, .NumberOfItems = 5, .ValueSize = sizeof(int32_t),
                   .GetValue = GetEnum, .PutValue = PutEnum, .RootCount = &kRoot3}};

inline const TypeNode yASN1_TestOctets = {
    .TypeClass = tc_OCTET_STRING, .Name = "yASN1_TestOctets", .TagClass = tg_UNIVERSAL, .TagNumber = 4,
    .Sized = {.MinSize = 2, .MaxSize = &kFour, .Extensible = 0}};

inline const TypeNode yASN1_TestBits = {
    .TypeClass = tc_BIT_STRING, .Name = "yASN1_TestBits", .TagClass = tg_UNIVERSAL, .TagNumber = 3,
    .Sized = {.MinSize = 3, .MaxSize = &kEight, .Extensible = 0}};

inline const TypeNode yASN1_TestName = {
    .TypeClass = tc_IA5String, .Name = "yASN1_TestName", .TagClass = tg_UNIVERSAL, .TagNumber = 22,
    .Chars = {.MinSize = 1, .MaxSize = &kSixtyFour, .Extensible = 0, .Alphabet = nullptr, .AlphabetLen = 0}};

inline const TypeNode yASN1_TestDigits = {
    .TypeClass = tc_NumericString, .Name = "yASN1_TestDigits", .TagClass = tg_UNIVERSAL, .TagNumber = 18,
    .Chars = {.MinSize = 0, .MaxSize = &kEight, .Extensible = 0, .Alphabet = nullptr, .AlphabetLen = 0}};

inline const TypeNode yASN1_TestPrint = {
    .TypeClass = tc_PrintableString, .Name = "yASN1_TestPrint", .TagClass = tg_UNIVERSAL, .TagNumber = 19,
    .Chars = {.MinSize = 0, .MaxSize = nullptr, .Extensible = 0, .Alphabet = nullptr, .AlphabetLen = 0}};

inline const TypeNode yASN1_TestAbc = {
    .TypeClass = tc_VisibleString, .Name = "yASN1_TestAbc", .TagClass = tg_UNIVERSAL, .TagNumber = 26,
    .Chars = {.MinSize = 1, .MaxSize = &kFour, .Extensible = 0, .Alphabet = "ABC", .AlphabetLen = 3}};

inline const TypeNode yASN1_TestAlias = {
    .TypeClass = tc_DEFINED, .Name = "yASN1_TestAlias", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Ref = {.BaseType = &yASN1_TestInt}};

// An IMPLICIT context tag over a base node.
#define TESTMODULE_TAG(name, number, base)                                                    \
  inline const TypeNode name = {.TypeClass = tc_TAGGED, .Name = #name, .TagClass = tg_CONTEXT, \
                                .TagNumber = number,                                          \
                                .Tagged = {.BaseType = &base, .TagKind = tk_Implicit}};

TESTMODULE_TAG(yASN1_TestRecord_id, 0, yASN1_TestInt)
TESTMODULE_TAG(yASN1_TestRecord_name, 1, yASN1_TestName)
TESTMODULE_TAG(yASN1_TestRecord_flag, 2, yASN1_BOOLEAN)
TESTMODULE_TAG(yASN1_TestRecord_extra, 3, yASN1_INTEGER)
TESTMODULE_TAG(yASN1_TestRecord_color, 4, yASN1_TestColor)
TESTMODULE_TAG(yASN1_TestRecord_nul, 5, yASN1_NULL)
TESTMODULE_TAG(yASN1_TestSet_a, 0, yASN1_INTEGER)
TESTMODULE_TAG(yASN1_TestSet_b, 1, yASN1_BOOLEAN)
TESTMODULE_TAG(yASN1_TestChoice_num, 0, yASN1_INTEGER)
TESTMODULE_TAG(yASN1_TestChoice_text, 1, yASN1_TestName)
TESTMODULE_TAG(yASN1_TestChoice_real, 2, yASN1_REAL)

#define TESTMODULE_FIELD(record, field) \
  static_cast<uint32_t>(offsetof(record, field)), static_cast<uint32_t>(sizeof(record::field))
#define TESTMODULE_FLAG(record, field, flag) \
  static_cast<uint32_t>(offsetof(record, flag) - offsetof(record, field))

inline const Component kRecordComponents[] = {
    {&yASN1_TestRecord_id, "id", cp_Mandatory, TESTMODULE_FIELD(TestRecord, id), 0, nullptr, nullptr},
    {&yASN1_TestRecord_name, "name", cp_Optional, TESTMODULE_FIELD(TestRecord, name),
     TESTMODULE_FLAG(TestRecord, name, name_present), nullptr, nullptr},
    {&yASN1_TestRecord_flag, "flag", cp_Default, TESTMODULE_FIELD(TestRecord, flag),
     TESTMODULE_FLAG(TestRecord, flag, flag_present), DefaultTrue, nullptr},
    {&yASN1_TestRecord_extra, "extra", cp_Optional, TESTMODULE_FIELD(TestRecord, extra),
     TESTMODULE_FLAG(TestRecord, extra, extra_present), nullptr, nullptr},
    {&yASN1_TestRecord_color, "color", cp_Optional, TESTMODULE_FIELD(TestRecord, color),
     TESTMODULE_FLAG(TestRecord, color, color_present), nullptr, nullptr},
    {&yASN1_TestRecord_nul, "nul", cp_Optional, TESTMODULE_FIELD(TestRecord, nul),
     TESTMODULE_FLAG(TestRecord, nul, nul_present), nullptr, nullptr},
};

inline const ExtensionGroup kRecordGroups[] = {{4, 5}};

inline const TypeNode yASN1_TestRecord = {
    .TypeClass = tc_SEQUENCE, .Name = "yASN1_TestRecord", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
    .Struct = {.Components = kRecordComponents, .NumberOfComponents = 6, .RootCount = &kRoot3,
               .AdditionsEnd = nullptr, .ExtensionGroups = kRecordGroups, .NumberOfGroups = 1}};

inline const Component kSetComponents[] = {
    {&yASN1_TestSet_a, "a", cp_Mandatory, TESTMODULE_FIELD(TestSet, a), 0, nullptr, nullptr},
    {&yASN1_TestSet_b, "b", cp_Optional, TESTMODULE_FIELD(TestSet, b), TESTMODULE_FLAG(TestSet, b, b_present),
     nullptr, nullptr},
};

inline const TypeNode yASN1_TestSet = {
    .TypeClass = tc_SET, .Name = "yASN1_TestSet", .TagClass = tg_UNIVERSAL, .TagNumber = 17,
    .Struct = {.Components = kSetComponents, .NumberOfComponents = 2, .RootCount = nullptr,
               .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

inline const Alternative kChoiceAlternatives[] = {
    {&yASN1_TestChoice_num, "num", ap_Normal, 0, sizeof(int32_t)},
    {&yASN1_TestChoice_text, "text", ap_Normal, 1, sizeof(Charstring)},
    {&yASN1_TestChoice_real, "real", ap_Normal, 2, sizeof(double)},
};

inline const TypeNode yASN1_TestChoice = {
    .TypeClass = tc_CHOICE, .Name = "yASN1_TestChoice", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Choice = {.Alternatives = kChoiceAlternatives, .NumberOfAlternatives = 3,
               .UnionOffset = static_cast<uint32_t>(offsetof(TestChoice, u)),
               .PresentSize = sizeof(ChoicePresent), .RootCount = &kRoot2, .ExtensionGroups = nullptr,
               .NumberOfGroups = 0}};

inline const TypeNode yASN1_TestList = {
    .TypeClass = tc_SEQUENCE_OF, .Name = "yASN1_TestList", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
    .List = {.ElementType = &yASN1_TestInt, .ElementSize = sizeof(int32_t), .IncludeComponent = IncludeInt,
             .MinSize = 0, .MaxSize = &kThree, .Extensible = 0}};

inline const TypeNode yASN1_TestBag = {
    .TypeClass = tc_SET_OF, .Name = "yASN1_TestBag", .TagClass = tg_UNIVERSAL, .TagNumber = 17,
    .List = {.ElementType = &yASN1_BOOLEAN, .ElementSize = sizeof(int32_t), .IncludeComponent = IncludeBool,
             .MinSize = 0, .MaxSize = nullptr, .Extensible = 0}};

inline const TypeNode yASN1_TestKindId = {
    .TypeClass = tc_OPEN_IDENTIFIER, .Name = "yASN1_TestKindId", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Ref = {.BaseType = &yASN1_INTEGER}};

inline const OpenObject kOpenObjects[] = {
    {&yASN1_INTEGER, "int", 0, &kKindInt, MatchKindInt},
    {&yASN1_TestName, "name", 1, &kKindName, MatchKindName},
};

inline const TypeNode yASN1_TestOpen = {
    .TypeClass = tc_OPEN, .Name = "yASN1_TestOpen", .TagClass = tg_UNIVERSAL, .TagNumber = 0,
    .Open = {.Table = {kOpenObjects, 2}, .UnionOffset = static_cast<uint32_t>(offsetof(TestOpenBody, u)),
             .PresentSize = sizeof(ChoicePresent), .IdentifierType = &yASN1_TestKindId,
             .IdentifierPath = "kind"}};

inline const Component kOpenHolderComponents[] = {
    {&yASN1_TestKindId, "kind", cp_Mandatory, TESTMODULE_FIELD(TestOpenHolder, kind), 0, nullptr, nullptr},
    {&yASN1_TestOpen, "body", cp_Mandatory, TESTMODULE_FIELD(TestOpenHolder, body), 0, nullptr, nullptr},
};

inline const TypeNode yASN1_TestOpenHolder = {
    .TypeClass = tc_SEQUENCE, .Name = "yASN1_TestOpenHolder", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
    .Struct = {.Components = kOpenHolderComponents, .NumberOfComponents = 2, .RootCount = nullptr,
               .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

inline const Component kPresAbsComponents[] = {
    {&yASN1_TestInt, "p", cp_Present, TESTMODULE_FIELD(TestPresAbs, p), 0, nullptr, nullptr},
    {&yASN1_TestInt, "a", cp_Absent, TESTMODULE_FIELD(TestPresAbs, a), 0, nullptr, nullptr},
};

inline const TypeNode yASN1_TestPresAbs = {
    .TypeClass = tc_SEQUENCE, .Name = "yASN1_TestPresAbs", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
    .Struct = {.Components = kPresAbsComponents, .NumberOfComponents = 2, .RootCount = nullptr,
               .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// Every kind once, in one SEQUENCE of mandatory components.
#define TESTMODULE_ALL(field, type) \
  {&type, #field, cp_Mandatory, TESTMODULE_FIELD(TestAll, field), 0, nullptr, nullptr}

inline const Component kAllComponents[] = {
    TESTMODULE_ALL(boolean, yASN1_BOOLEAN),   TESTMODULE_ALL(integer, yASN1_TestInt),
    TESTMODULE_ALL(intExt, yASN1_TestIntExt), TESTMODULE_ALL(color, yASN1_TestColor),
    TESTMODULE_ALL(real, yASN1_REAL),         TESTMODULE_ALL(nul, yASN1_NULL),
    TESTMODULE_ALL(octets, yASN1_TestOctets), TESTMODULE_ALL(bits, yASN1_TestBits),
    TESTMODULE_ALL(name, yASN1_TestName),     TESTMODULE_ALL(digits, yASN1_TestDigits),
    TESTMODULE_ALL(print, yASN1_TestPrint),   TESTMODULE_ALL(abc, yASN1_TestAbc),
    TESTMODULE_ALL(oid, yASN1_OBJECT_IDENTIFIER), TESTMODULE_ALL(alias, yASN1_TestAlias),
    TESTMODULE_ALL(record, yASN1_TestRecord), TESTMODULE_ALL(set, yASN1_TestSet),
    TESTMODULE_ALL(choice, yASN1_TestChoice), TESTMODULE_ALL(list, yASN1_TestList),
    TESTMODULE_ALL(bag, yASN1_TestBag),       TESTMODULE_ALL(open, yASN1_TestOpenHolder),
};

inline const TypeNode yASN1_TestAll = {
    .TypeClass = tc_SEQUENCE, .Name = "yASN1_TestAll", .TagClass = tg_UNIVERSAL, .TagNumber = 16,
    .Struct = {.Components = kAllComponents, .NumberOfComponents = sizeof kAllComponents / sizeof kAllComponents[0],
               .RootCount = nullptr, .AdditionsEnd = nullptr, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

#undef TESTMODULE_TAG
#undef TESTMODULE_ALL

// A valid TestAll value with every heap part from the coder's heap; release
// it with FreeAll.
inline void MakeAll(TestAll* v) {
  std::memset(v, 0, sizeof *v);
  v->boolean = 1;
  v->integer = 2047;
  v->intExt = 5000;
  v->color = 4;  // white
  v->real = 2.5;
  v->octets.length = 3;
  v->octets.data = static_cast<uint8_t*>(Malloc(3));
  std::memcpy(v->octets.data, "\x01\x02\x03", 3);
  v->bits.length = 3;
  v->bits.data = static_cast<uint8_t*>(Malloc(3));
  std::memcpy(v->bits.data, "\x01\x00\x01", 3);
  v->name = Text("hello");
  v->digits = Text("12 34", 'V');
  v->print = Text("Ab1 '()+,-./:=?");
  v->abc = Text("CAB");
  v->oid = Oid({1, 1, 1, 1, 1, 1, 1, 1});
  v->alias = 7;
  v->record.id = 1;
  v->record.name = Text("rec");
  v->record.name_present = 1;
  v->record.flag = 0;
  v->record.flag_present = 1;
  v->record.color = 1;
  v->record.color_present = 1;
  v->set.a = -3;
  v->choice.present = 1;
  v->choice.u.text = Text("alt");
  for (int32_t i = 0; i < 3; ++i) AppendElement(&v->list, &i, sizeof i);
  int32_t yes = 1;
  AppendSetElement(&v->bag, &yes, sizeof yes, 2);
  v->open.kind = kKindName;
  v->open.body.present = 1;
  v->open.body.u.name = Text("opened");
}

inline void FreeAll(TestAll* v) {
  Mfree(v->octets.data);
  Mfree(v->bits.data);
  Mfree(v->name);
  Mfree(v->digits);
  Mfree(v->print);
  Mfree(v->abc);
  FreeNodes(&v->oid);
  Mfree(v->record.name);
  if (v->choice.present == 1) Mfree(v->choice.u.text);
  FreeNodes(&v->list);
  FreeNodes(&v->bag);
  if (v->open.kind == kKindName) Mfree(v->open.body.u.name);
  std::memset(v, 0, sizeof *v);
}

}  // namespace testmodule

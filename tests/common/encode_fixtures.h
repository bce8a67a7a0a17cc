// Hand-built type descriptors and helpers shared by the encoder and printer
// tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/coderexport.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "platform/Strings.h"

namespace encfix {

// ------------------------------------------------------------------ helpers

inline std::string Repeat(const std::string& hex, size_t times) {
  // The result holds times copies of hex; with times at 0 or hex empty it is empty. The final
  // length is known beforehand, so the string grows without reallocating.
  std::string s;
  s.reserve(hex.size() * times);
  for (size_t i = 0; i < times; ++i) s += hex;
  return s;
}

// A forward memory buffer; Contents is what the writes left, in hex.
struct Buffer {
  // owner must stay declared before b: members are initialised in that order, and b takes its
  // pointer from owner.
  SmlBufOwner owner;
  BaseBuf* b = owner.get();
  // The octets are read from the owner on every call, so a later call also shows what has been
  // written since the earlier one.
  std::string Contents() {
    const std::span<const uint8_t> octets = owner.Octets();
    return BytesToHex(octets.data(), octets.size());
  }
};

// A temporary Charstring "T<text>" kept alive by the holder.
struct Text {
  std::vector<char> bytes;
  Charstring value;
  // The two extra bytes are the mark and a closing zero: "ABC" gives five bytes, T, A, B, C and
  // zero. An empty text still has its mark. value points into bytes, so it is good for as long as
  // the holder lives.
  explicit Text(const std::string& s, char mark = 'T') : bytes(s.size() + 2, '\0') {
    bytes[0] = mark;
    std::copy(s.begin(), s.end(), bytes.begin() + 1);
    value = bytes.data();
  }
};

// A list of nodes built on the heap, freed by the holder.
struct Oid {
  // The braces make the list empty, with null ends and length 0. The constructor relies on this
  // when it tests tail for the first node.
  ObjectIdentifier value{};
  explicit Oid(std::initializer_list<uint32_t> arcs) {
    for (uint32_t a : arcs) {
      // Nodes come from Malloc because the destructor returns them through Mfree; the two have to
      // change together.
      auto* n = static_cast<SequenceOfNode*>(Malloc(OBJECT_IDENTIFIER_NODE_SIZE));
      n->next = nullptr;
      *ObjectIdentifierArc(n) = a;
      // The first node becomes the head and later ones are hung on the tail, so the arcs keep the
      // order of the initialiser list without a walk from the head.
      if (value.tail) value.tail->next = n; else value.head = n;
      value.tail = n;
      ++value.length;
    }
  }
  ~Oid() {
    for (SequenceOfNode* n = value.head; n;) {
      // The link is read before the node is freed, since it lies in the memory being released. An
      // empty list skips the loop.
      SequenceOfNode* next = n->next;
      Mfree(n);
      n = next;
    }
  }
};

// A SEQUENCE OF of 32-bit elements.
struct WordList {
  SequenceOf value{};
  explicit WordList(const std::vector<int32_t>& words) {
    for (int32_t w : words) {
      // The 4 is the size of one int32_t element after the node's header. It matches the
      // ElementSize of 4 in the list descriptors further down, which must agree with the nodes
      // built here.
      auto* n = static_cast<SequenceOfNode*>(Malloc(SEQUENCE_OF_NODE_VALUE_OFFSET + 4));
      n->next = nullptr;
      *static_cast<int32_t*>(SequenceOfNodeValue(n)) = w;
      if (value.tail) value.tail->next = n; else value.head = n;
      value.tail = n;
      ++value.length;
    }
  }
  ~WordList() {
    for (SequenceOfNode* n = value.head; n;) {
      // As in Oid, the next link is saved first, because freeing the node takes its link away.
      SequenceOfNode* next = n->next;
      Mfree(n);
      n = next;
    }
  }
};

// A SET OF of 32-bit elements given as (element, repeat count) pairs.
struct WordBag {
  // Its length counts elements, not nodes: the items (5, 3) and (7, 1) make two nodes and a length
  // of 4. Equal elements given as separate pairs are not merged, and a count of 0 adds a node but
  // nothing to the length.
  SequenceOf value{};
  explicit WordBag(const std::vector<std::pair<int32_t, uint32_t>>& items) {
    for (auto [w, count] : items) {
      auto* n = static_cast<SetOfNode*>(Malloc(SET_OF_NODE_VALUE_OFFSET + 4));
      n->next = nullptr;
      n->NoOfItems = count;
      *static_cast<int32_t*>(SetOfNodeValue(n)) = w;
      // The value is a SequenceOf, whose links are typed for sequence nodes, so set nodes are
      // stored there through a cast. They must be cast back before next is used, as the following
      // line and the destructor do.
      auto* as = reinterpret_cast<SequenceOfNode*>(n);
      if (value.tail) reinterpret_cast<SetOfNode*>(value.tail)->next = n; else value.head = as;
      value.tail = as;
      value.length += static_cast<int32_t>(count);
    }
  }
  ~WordBag() {
    // The walk goes over the nodes by the type they were made with, so that next is found at its
    // place in a SetOfNode.
    for (auto* n = reinterpret_cast<SetOfNode*>(value.head); n;) {
      SetOfNode* next = n->next;
      Mfree(n);
      n = next;
    }
  }
};

// Fills the IncludeComponent slot of the list descriptors below. It ignores both arguments, so
// calling it adds no element; lists of these types are built with WordList or WordBag instead.
inline void IncludeNothing(void*, void*) {}
// Reads a whole 32-bit word, in step with the ValueSize of 4 in the ENUMERATED nodes. A value of a
// narrower enumeration type would need another pair of accessors.
inline uint32_t EnumGet(const void* v) { return *static_cast<const uint32_t*>(v); }
inline void EnumPut(void* v, uint32_t p) { *static_cast<uint32_t*>(v) = p; }

// ------------------------------------------------------------ simple nodes

#define ENCFIX_INT(name, lbp, ubp, ext)                                                    \
  inline const TypeNode name = {.TypeClass = tc_INTEGER, .Name = "yASN1_" #name,          \
                                .TagClass = tg_UNIVERSAL, .TagNumber = 2,                 \
                                .Integer = {.LowerBound = lbp, .UpperBound = ubp, .Extensible = ext}}

// Bounds are held by address, so that a null pointer can stand for a missing one; hence these
// named objects in place of plain numbers. They must outlive the descriptors, and several
// descriptors share the same one.
inline const int32_t kZero = 0, kOne = 1, kFive = 5, kSeven = 7, kFifteen = 15, k254 = 254,
                     k255 = 255, k256 = 256, k2047 = 2047, k4095 = 4095, k65535 = 65535,
                     k100000 = 100000, kIntMin = INT32_MIN, kIntMax = INT32_MAX;

ENCFIX_INT(Int0_7, &kZero, &kSeven, 0);
// Differs from Int0_7 in its name and the extension flag alone, so a difference between the
// encodings of 5 under the two comes from extensibility.
ENCFIX_INT(Int0_7x, &kZero, &kSeven, 1);
ENCFIX_INT(Int0_15, &kZero, &kFifteen, 0);
// This and the next two have 255, 256 and 257 possible values. One octet tells apart 256, so they
// lie just below, at and just above that limit.
ENCFIX_INT(Int0_254, &kZero, &k254, 0);
ENCFIX_INT(Int0_255, &kZero, &k255, 0);
ENCFIX_INT(Int0_256, &kZero, &k256, 0);
ENCFIX_INT(Int0_2047, &kZero, &k2047, 0);
ENCFIX_INT(Int0_4095, &kZero, &k4095, 0);
// Has 65536 possible values, as many as two octets can tell apart; 0 to 100000 goes past that and
// needs 17 bits.
ENCFIX_INT(Int0_65535, &kZero, &k65535, 0);
ENCFIX_INT(Int0_100000, &kZero, &k100000, 0);
// The null upper bound leaves the type open at the top, so there is no finite range from which to
// work out a field width.
ENCFIX_INT(Int1_Max, &kOne, nullptr, 0);
// Both bounds are the same object, so 5 is the single legal value and its encoding has nothing to
// choose between.
ENCFIX_INT(Int5_5, &kFive, &kFive, 0);
// The distance between the bounds is 4294967295, which overflows a signed 32-bit subtraction but
// fits an unsigned one.
ENCFIX_INT(IntFull, &kIntMin, &kIntMax, 0);
// The mirror of Int1_Max: an upper bound without a lower one, so there is no base from which to
// count offsets.
ENCFIX_INT(IntMin_5, nullptr, &kFive, 0);

// The minimum is stored by value and the maximum by address, so a size can be open at the top
// while its minimum is a plain number. A fixed size is written by giving the same number in both.
#define ENCFIX_SIZED(name, tc, tagnum, minsz, maxp, ext)                                    \
  inline const TypeNode name = {.TypeClass = tc, .Name = "yASN1_" #name,                   \
                                .TagClass = tg_UNIVERSAL, .TagNumber = tagnum,             \
                                .Sized = {.MinSize = minsz, .MaxSize = maxp, .Extensible = ext}}

inline const int32_t kTwo = 2, kThree = 3, kFour = 4, kTen = 10, kSixteen = 16, kTwenty = 20,
                     k64 = 64, k65536 = 65536;

ENCFIX_SIZED(Octets0_10, tc_OCTET_STRING, 4, 0, &kTen, 0);
// Two octets and three lie on either side of a rule of aligned PER: a fixed-size string of up to
// 16 bits is not aligned, a longer one is. The flagged sequences below put both after a single bit
// to show it.
ENCFIX_SIZED(Octets2, tc_OCTET_STRING, 4, 2, &kTwo, 0);
ENCFIX_SIZED(Octets3, tc_OCTET_STRING, 4, 3, &kThree, 0);
// A size of 65536 is one more than the largest 16-bit count. This type has it as its fixed size,
// the next as the top of a range from 0.
ENCFIX_SIZED(Octets65536, tc_OCTET_STRING, 4, 65536, &k65536, 0);
ENCFIX_SIZED(Octets0_65536, tc_OCTET_STRING, 4, 0, &k65536, 0);
// Sizes of bit strings count bits, not octets: 16 fills two octets exactly, while 20 ends halfway
// through a third.
ENCFIX_SIZED(Bits16, tc_BIT_STRING, 3, 16, &kSixteen, 0);
ENCFIX_SIZED(Bits20, tc_BIT_STRING, 3, 20, &kTwenty, 0);
// Strings of 0 to 4 bits are within the root size; one of 5 bits is legal only through the
// extension.
ENCFIX_SIZED(Bits0_4x, tc_BIT_STRING, 3, 0, &kFour, 1);

// The alphabet's length is passed separately and must match the literal, whose closing zero is not
// counted. A null alphabet with length 0 leaves the string type without a narrower set of
// characters.
#define ENCFIX_CHARS(name, tc, tagnum, minsz, maxp, ext, alpha, alen)                       \
  inline const TypeNode name = {.TypeClass = tc, .Name = "yASN1_" #name,                   \
                                .TagClass = tg_UNIVERSAL, .TagNumber = tagnum,             \
                                .Chars = {.MinSize = minsz, .MaxSize = maxp, .Extensible = ext, \
                                          .Alphabet = alpha, .AlphabetLen = alen}}

ENCFIX_CHARS(Ia5_1_64, tc_IA5String, 22, 1, &k64, 0, nullptr, 0);
ENCFIX_CHARS(Ia5_1_4x, tc_IA5String, 22, 1, &kFour, 1, nullptr, 0);
// Three letters fit in 2 bits a character, but their codes, 65 to 67, do not, so the position in
// the alphabet has to be encoded in place of the code.
ENCFIX_CHARS(PrintABC3, tc_PrintableString, 19, 3, &kThree, 0, "ABC", 3);
// With a single letter in the alphabet the characters carry no information; strings of this type
// differ in length alone, from 1 to 4.
ENCFIX_CHARS(PrintA1_4, tc_PrintableString, 19, 1, &kFour, 0, "a", 1);
// The counterpart of PrintABC3: again three characters, but their codes, 1 to 3, already fit in 2
// bits and need no mapping to positions.
ENCFIX_CHARS(Ia5Low2, tc_IA5String, 22, 2, &kTwo, 0, "\x01\x02\x03", 3);
// NumericString has eleven characters, the digits and the space, which take 4 bits each in PER: 8
// bits of content here and 80 in the next type.
ENCFIX_CHARS(Numeric2, tc_NumericString, 18, 2, &kTwo, 0, nullptr, 0);
ENCFIX_CHARS(Numeric20, tc_NumericString, 18, 20, &kTwenty, 0, nullptr, 0);

// -------------------------------------------------------------- ENUMERATED

inline const EnumItem kEnum8Items[] = {
    {"e0", 0, if_FromRoot, 0}, {"e1", 1, if_FromRoot, 1}, {"e2", 2, if_FromRoot, 2},
    {"e3", 3, if_FromRoot, 3}, {"e4", 4, if_FromRoot, 4}, {"e5", 5, if_FromRoot, 5},
    {"e6", 6, if_FromRoot, 6}, {"e7", 7, if_FromRoot, 7},
};
// The null RootCount marks the enumeration as not extensible; EnumExt below points it at a number
// instead. Eight items give the indexes 0 to 7, which fill 3 bits exactly.
inline const TypeNode Enum8 = {.TypeClass = tc_ENUMERATED, .Name = "yASN1_Enum8",
                               .TagClass = tg_UNIVERSAL, .TagNumber = 10,
                               .Enumerated = {.Items = kEnum8Items, .NumberOfItems = 8,
                                              .ValueSize = 4, .GetValue = EnumGet,
                                              .PutValue = EnumPut, .RootCount = nullptr}};
// Takes the first four entries of the Enum8 table, e0 to e3, so reordering that table changes both
// types.
inline const TypeNode Enum4 = {.TypeClass = tc_ENUMERATED, .Name = "yASN1_Enum4",
                               .TagClass = tg_UNIVERSAL, .TagNumber = 10,
                               .Enumerated = {.Items = kEnum8Items, .NumberOfItems = 4,
                                              .ValueSize = 4, .GetValue = EnumGet,
                                              .PutValue = EnumPut, .RootCount = nullptr}};

// Four root items, an extension marker, then two extension items whose
// indexes are 0 and 70 (gaps in the numbering of additions are legal).
inline const EnumItem kEnumExtItems[] = {
    {"idle", 0, if_FromRoot, 0},   {"active", 1, if_FromRoot, 1}, {"active1", 2, if_FromRoot, 2},
    {"gone", 3, if_FromRoot, 3},   {"later", 10, if_FromExtension, 0},
    {"muchLater", 80, if_FromExtension, 70},
};
inline const uint32_t kRoot4 = 4;
// Value and index differ for the additions: "later" is 10 in memory with index 0, "muchLater" 80
// with index 70. The second index lies beyond 63, the largest that PER's short form for small
// numbers holds. RootCount must match the number of if_FromRoot entries, here four.
inline const TypeNode EnumExt = {.TypeClass = tc_ENUMERATED, .Name = "yASN1_EnumExt",
                                 .TagClass = tg_UNIVERSAL, .TagNumber = 10,
                                 .Enumerated = {.Items = kEnumExtItems, .NumberOfItems = 6,
                                                .ValueSize = 4, .GetValue = EnumGet,
                                                .PutValue = EnumPut, .RootCount = &kRoot4}};

// ------------------------------------------------------------ constructed

// A record of 32-bit fields, each followed by its present flag.
struct Slots {
  // Sixteen slots leave room to spare: the widest record here, Params, uses slots 0 to 12.
  struct Slot {
    int32_t v;
    int32_t present;
  } s[16];
};
// ENCFIX_SLOT works out offsets as 8 times the index rather than with offsetof, so a change in the
// slot's size has to stop the build.
static_assert(sizeof(Slots::Slot) == 8);

// Slot 2, for example, has its value at byte 16 and its present flag 4 bytes further on, at 20.
// The index must be the slot the test fills, and the value must fit in 4 bytes.
#define ENCFIX_SLOT(i, type, name, presence) \
  {&type, name, presence, 8 * (i), 4, 4, nullptr, nullptr}

// SEQUENCE { a Enum8, b INTEGER (0..15), ..., c Enum4 OPTIONAL }
inline const Component kSeqAddComps[] = {
    ENCFIX_SLOT(0, Enum8, "a", cp_Mandatory),
    ENCFIX_SLOT(1, Int0_15, "b", cp_Mandatory),
    ENCFIX_SLOT(2, Enum4, "c", cp_Optional),
};
// Shared by three descriptors: it is the root count of SeqAdd and Channel and the end of the
// additions in SeqTwoMarkers. A change for one of them would alter the others.
inline const uint32_t kRoot2 = 2;
// With a root count of 2, a and b are root components and c, at index 2, is an addition. The null
// AdditionsEnd means that no root components follow the additions.
inline const TypeNode SeqAdd = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqAdd",
                                .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                .Struct = {.Components = kSeqAddComps, .NumberOfComponents = 3,
                                           .RootCount = &kRoot2, .AdditionsEnd = nullptr,
                                           .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// Five OPTIONAL root components and eight OPTIONAL additions, the first an
// INTEGER without bounds.
inline const Component kParamsComps[] = {
    ENCFIX_SLOT(0, yASN1_BOOLEAN, "r0", cp_Optional),  ENCFIX_SLOT(1, yASN1_BOOLEAN, "r1", cp_Optional),
    ENCFIX_SLOT(2, yASN1_BOOLEAN, "r2", cp_Optional),  ENCFIX_SLOT(3, yASN1_BOOLEAN, "r3", cp_Optional),
    ENCFIX_SLOT(4, yASN1_BOOLEAN, "r4", cp_Optional),  ENCFIX_SLOT(5, yASN1_INTEGER, "traceLevel", cp_Optional),
    ENCFIX_SLOT(6, yASN1_BOOLEAN, "x1", cp_Optional),  ENCFIX_SLOT(7, yASN1_BOOLEAN, "x2", cp_Optional),
    ENCFIX_SLOT(8, yASN1_BOOLEAN, "x3", cp_Optional),  ENCFIX_SLOT(9, yASN1_BOOLEAN, "x4", cp_Optional),
    ENCFIX_SLOT(10, yASN1_BOOLEAN, "x5", cp_Optional), ENCFIX_SLOT(11, yASN1_BOOLEAN, "x6", cp_Optional),
    ENCFIX_SLOT(12, yASN1_NULL, "x7", cp_Optional),
};
inline const uint32_t kRoot5 = 5;
// Thirteen components less five in the root leave eight additions, at indexes 5 to 12, so their
// presence flags make up exactly one octet. The last is a NULL, which has presence but no content.
inline const TypeNode Params = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Params",
                                .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                .Struct = {.Components = kParamsComps, .NumberOfComponents = 13,
                                           .RootCount = &kRoot5, .AdditionsEnd = nullptr,
                                           .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// SEQUENCE { a BOOLEAN, ..., [[ b INTEGER (0..7) OPTIONAL, c BOOLEAN OPTIONAL ]],
//            d BOOLEAN OPTIONAL }
inline const Component kGroupComps[] = {
    ENCFIX_SLOT(0, yASN1_BOOLEAN, "a", cp_Mandatory),
    ENCFIX_SLOT(1, Int0_7, "b", cp_Optional),
    ENCFIX_SLOT(2, yASN1_BOOLEAN, "c", cp_Optional),
    ENCFIX_SLOT(3, yASN1_BOOLEAN, "d", cp_Optional),
};
inline const uint32_t kRoot1 = 1;
// The group covers components 1 and 2 of the table, counted from zero, which are b and c; d stays
// outside as an addition of its own.
inline const ExtensionGroup kGroup1_2[] = {{1, 2}};
inline const TypeNode SeqGroup = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqGroup",
                                  .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                  .Struct = {.Components = kGroupComps, .NumberOfComponents = 4,
                                             .RootCount = &kRoot1, .AdditionsEnd = nullptr,
                                             .ExtensionGroups = kGroup1_2, .NumberOfGroups = 1}};

// SEQUENCE { a BOOLEAN, ..., b BOOLEAN OPTIONAL, ..., c BOOLEAN }
inline const Component kTwoMarkerComps[] = {
    ENCFIX_SLOT(0, yASN1_BOOLEAN, "a", cp_Mandatory),
    ENCFIX_SLOT(1, yASN1_BOOLEAN, "b", cp_Optional),
    ENCFIX_SLOT(2, yASN1_BOOLEAN, "c", cp_Mandatory),
};
// The additions run from index 1 up to, but not including, index 2, so b is the single addition.
// c, though last in the table, belongs to the root together with a.
inline const TypeNode SeqTwoMarkers = {
    .TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqTwoMarkers", .TagClass = tg_UNIVERSAL,
    .TagNumber = 16,
    .Struct = {.Components = kTwoMarkerComps, .NumberOfComponents = 3, .RootCount = &kRoot1,
               .AdditionsEnd = &kRoot2, .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// SEQUENCE { x BOOLEAN (always present), y BOOLEAN (always absent), z BOOLEAN OPTIONAL }
inline const Component kPresenceComps[] = {
    ENCFIX_SLOT(0, yASN1_BOOLEAN, "x", cp_Present),
    ENCFIX_SLOT(1, yASN1_BOOLEAN, "y", cp_Absent),
    ENCFIX_SLOT(2, yASN1_BOOLEAN, "z", cp_Optional),
};
// Here x and y have a fixed presence, so z is the one component whose presence the value decides.
// The null RootCount makes the sequence not extensible.
inline const TypeNode SeqPresence = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqPresence",
                                     .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                     .Struct = {.Components = kPresenceComps, .NumberOfComponents = 3,
                                                .RootCount = nullptr, .AdditionsEnd = nullptr,
                                                .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// The component table is null, so code that walks it has to go by the count of 0 and not touch the
// pointer.
inline const TypeNode SeqEmpty = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_SeqEmpty",
                                  .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                  .Struct = {.Components = nullptr, .NumberOfComponents = 0,
                                             .RootCount = nullptr, .AdditionsEnd = nullptr,
                                             .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// SEQUENCE { flag BOOLEAN, data <string type> } for alignment checks: the
// string follows one bit.
struct FlagAndString {
  // Unlike Slots, this record has no present flags, so both components must stay mandatory.
  int32_t flag;
  OctetString data;
};
// The component table gets its name from the descriptor's, so one file can hold many of these. Bit
// strings go through the same macro: their value takes the OctetString place as well.
#define ENCFIX_FLAGGED(name, stringType)                                                        \
  inline const Component k##name##Comps[] = {                                                   \
      {&yASN1_BOOLEAN, "flag", cp_Mandatory, offsetof(FlagAndString, flag), 4, 4, nullptr, nullptr}, \
      {&stringType, "data", cp_Mandatory, offsetof(FlagAndString, data), sizeof(OctetString), \
       sizeof(OctetString), nullptr, nullptr}};                                                 \
  inline const TypeNode name = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_" #name,              \
                                .TagClass = tg_UNIVERSAL, .TagNumber = 16,                     \
                                .Struct = {.Components = k##name##Comps, .NumberOfComponents = 2, \
                                           .RootCount = nullptr, .AdditionsEnd = nullptr,      \
                                           .ExtensionGroups = nullptr, .NumberOfGroups = 0}}

ENCFIX_FLAGGED(FlagOctets0_10, Octets0_10);
ENCFIX_FLAGGED(FlagOctets2, Octets2);
ENCFIX_FLAGGED(FlagOctets3, Octets3);
ENCFIX_FLAGGED(FlagBits16, Bits16);
ENCFIX_FLAGGED(FlagBits20, Bits20);

// ------------------------------------------------------------------ lists

#define ENCFIX_LIST(name, tc, tagnum, element, minsz, maxp, ext)                          \
  inline const TypeNode name = {.TypeClass = tc, .Name = "yASN1_" #name,                  \
                                .TagClass = tg_UNIVERSAL, .TagNumber = tagnum,            \
                                .List = {.ElementType = &element, .ElementSize = 4,       \
                                         .IncludeComponent = IncludeNothing,              \
                                         .MinSize = minsz, .MaxSize = maxp, .Extensible = ext}}

// ElementSize is 4 for all the lists, so an element is one 32-bit word in memory, even a BOOLEAN.
ENCFIX_LIST(BoolList, tc_SEQUENCE_OF, 16, yASN1_BOOLEAN, 0, nullptr, 0);
ENCFIX_LIST(BoolList0_10, tc_SEQUENCE_OF, 16, yASN1_BOOLEAN, 0, &kTen, 0);
ENCFIX_LIST(BoolList3, tc_SEQUENCE_OF, 16, yASN1_BOOLEAN, 3, &kThree, 0);
// A list of up to two elements is within the root size; a third takes it into the extension.
ENCFIX_LIST(BoolList0_2x, tc_SEQUENCE_OF, 16, yASN1_BOOLEAN, 0, &kTwo, 1);
// Values of the SET OF types must come from WordBag: its nodes carry a repeat count, which the
// nodes of WordList lack.
ENCFIX_LIST(ByteBag, tc_SET_OF, 17, Int0_255, 0, nullptr, 0);
ENCFIX_LIST(BoolBag, tc_SET_OF, 17, yASN1_BOOLEAN, 0, nullptr, 0);

// ----------------------------------------------------------------- CHOICE

// A value of a CHOICE: present field, then the alternative at offset 8.
struct ChoiceValue {
  uint32_t present;
  // The union needs 4-byte alignment at most, so without this word it would start at offset 4
  // rather than 8.
  uint32_t pad;
  union {
    int32_t word;
    Slots slots;
  } u;
};

// The numbering starts at 0 and follows the order of the table, so a zeroed ChoiceValue selects
// media.
enum Body_Alternative : int32_t { Body_media, Body_term, Body_acp };
inline const Alternative kBodyAlts[] = {
    {&yASN1_NULL, "media", ap_Normal, Body_media, 4},
    {&yASN1_NULL, "term", ap_Normal, Body_term, 4},
    {&yASN1_NULL, "acp", ap_Normal, Body_acp, 4},
};
// Three alternatives need an index of 2 bits, of whose four patterns one is left unused. All are
// NULL, so the index is the whole content.
inline const TypeNode Body = {.TypeClass = tc_CHOICE, .Name = "yASN1_Body",
                              .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                              .Choice = {.Alternatives = kBodyAlts, .NumberOfAlternatives = 3,
                                         .UnionOffset = offsetof(ChoiceValue, u), .PresentSize = 4,
                                         .RootCount = nullptr, .ExtensionGroups = nullptr,
                                         .NumberOfGroups = 0}};

// Borrows the last entry of the Body table as its one alternative. Its position is 0 but its
// present value is still Body_acp, which is 2, so the two cannot be taken for each other.
inline const TypeNode Single = {.TypeClass = tc_CHOICE, .Name = "yASN1_Single",
                                .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                .Choice = {.Alternatives = kBodyAlts + 2, .NumberOfAlternatives = 1,
                                           .UnionOffset = offsetof(ChoiceValue, u), .PresentSize = 4,
                                           .RootCount = nullptr, .ExtensionGroups = nullptr,
                                           .NumberOfGroups = 0}};

// An extensible SEQUENCE of two INTEGERs without bounds.
inline const Component kChannelComps[] = {
    ENCFIX_SLOT(0, yASN1_INTEGER, "channel", cp_Mandatory),
    ENCFIX_SLOT(1, yASN1_INTEGER, "block", cp_Mandatory),
};
// The root count equals the number of components, so the type is extensible with no additions
// defined yet; a null pointer would have made it not extensible.
inline const TypeNode Channel = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_Channel",
                                 .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                 .Struct = {.Components = kChannelComps, .NumberOfComponents = 2,
                                            .RootCount = &kRoot2, .AdditionsEnd = nullptr,
                                            .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

// Seventeen alternatives, six in the root; the seventh is a Channel.
enum Command_Alternative : int32_t {
  Command_version, Command_c1, Command_c2, Command_c3, Command_c4, Command_c5,
  // Command_channel1_block1 is 6 and the root has six alternatives, 0 to 5, so this is the first
  // addition.
  Command_channel1_block1, Command_x7, Command_x8, Command_x9, Command_x10, Command_x11,
  Command_x12, Command_x13, Command_x14, Command_x15, Command_x16,
};
inline const Alternative kCommandAlts[] = {
    {&yASN1_NULL, "version", ap_Normal, Command_version, 4},
    {&yASN1_NULL, "c1", ap_Normal, Command_c1, 4},
    {&yASN1_NULL, "c2", ap_Normal, Command_c2, 4},
    {&yASN1_NULL, "c3", ap_Normal, Command_c3, 4},
    {&yASN1_NULL, "c4", ap_Normal, Command_c4, 4},
    {&yASN1_NULL, "c5", ap_Normal, Command_c5, 4},
    {&Channel, "channel1_block1", ap_Normal, Command_channel1_block1, sizeof(Slots)},
    {&yASN1_NULL, "x7", ap_Normal, Command_x7, 4},
    {&yASN1_NULL, "x8", ap_Normal, Command_x8, 4},
    {&yASN1_NULL, "x9", ap_Normal, Command_x9, 4},
    {&yASN1_NULL, "x10", ap_Normal, Command_x10, 4},
    {&yASN1_NULL, "x11", ap_Normal, Command_x11, 4},
    {&yASN1_NULL, "x12", ap_Normal, Command_x12, 4},
    {&yASN1_NULL, "x13", ap_Normal, Command_x13, 4},
    {&yASN1_NULL, "x14", ap_Normal, Command_x14, 4},
    {&yASN1_NULL, "x15", ap_Normal, Command_x15, 4},
    {&yASN1_BOOLEAN, "x16", ap_Normal, Command_x16, 4},
};
inline const uint32_t kRoot6 = 6;
// Eleven of the seventeen alternatives are additions, from channel1_block1 as number 0 to x16 as
// number 10. Those two carry content, a sequence and a BOOLEAN; the others are NULL.
inline const TypeNode Command = {.TypeClass = tc_CHOICE, .Name = "yASN1_Command",
                                 .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                 .Choice = {.Alternatives = kCommandAlts, .NumberOfAlternatives = 17,
                                            .UnionOffset = offsetof(ChoiceValue, u), .PresentSize = 4,
                                            .RootCount = &kRoot6, .ExtensionGroups = nullptr,
                                            .NumberOfGroups = 0}};

// ---------------------------------------------------------- references, OPEN

inline const TypeNode TaggedInt = {.TypeClass = tc_TAGGED, .Name = "yASN1_TaggedInt",
                                   .TagClass = tg_CONTEXT, .TagNumber = 3,
                                   .Tagged = {.BaseType = &Int0_7, .TagKind = tk_Implicit}};
// Reaches Int0_7 in two steps, through TaggedInt. PER does not encode tags, so a value takes the
// same bits under all three types.
inline const TypeNode DefinedInt = {.TypeClass = tc_DEFINED, .Name = "yASN1_DefinedInt",
                                    .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                    .Ref = {.BaseType = &TaggedInt}};

// SEQUENCE { id <OPEN identifier over INTEGER (0..255)>, body <OPEN> }: the
// object with identifier 1 carries an INTEGER, identifier 2 a BOOLEAN.
struct OpenRecord {
  int32_t id;
  uint32_t pad;
  ChoiceValue body;
};
inline const TypeNode OpenId = {.TypeClass = tc_OPEN_IDENTIFIER, .Name = "yASN1_OpenId",
                                .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                .Ref = {.BaseType = &Int0_255}};
// The identifier is compared as a 32-bit word, as it is stored in OpenRecord. An identifier other
// than 1 or 2 matches neither function and so selects no object.
inline int MatchOne(const void* id) { return *static_cast<const int32_t*>(id) == 1; }
inline int MatchTwo(const void* id) { return *static_cast<const int32_t*>(id) == 2; }
inline const int32_t kIdOne = 1, kIdTwo = 2;
// The body's index holds the interface tag of its object.
enum OpenBody_Alternative : int32_t { OpenBody_Number = 1, OpenBody_Flag = 2 };
// The identifier's address and the match function of an entry must name the same number, or a
// lookup by value and one by function would disagree. The interface tags start at 1, so a zeroed
// present field names no object.
inline const OpenObject kOpenObjects[] = {
    {&yASN1_INTEGER, "Number", OpenBody_Number, &kIdOne, MatchOne},
    {&yASN1_BOOLEAN, "Flag", OpenBody_Flag, &kIdTwo, MatchTwo},
};
// IdentifierPath repeats the name of the sibling component that holds the identifier; renaming
// "id" in the component table means renaming it here too.
inline const TypeNode OpenBody = {.TypeClass = tc_OPEN, .Name = "yASN1_OpenBody",
                                  .TagClass = tg_UNIVERSAL, .TagNumber = 0,
                                  .Open = {.Table = {kOpenObjects, 2},
                                           .UnionOffset = offsetof(ChoiceValue, u),
                                           .PresentSize = 4, .IdentifierType = &OpenId,
                                           .IdentifierPath = "id"}};
// The identifier comes before the body, so its value is at hand when the type of the body has to
// be chosen.
inline const Component kOpenRecordComps[] = {
    {&OpenId, "id", cp_Mandatory, offsetof(OpenRecord, id), 4, 4, nullptr, nullptr},
    {&OpenBody, "body", cp_Mandatory, offsetof(OpenRecord, body), sizeof(ChoiceValue),
     sizeof(ChoiceValue), nullptr, nullptr},
};
inline const TypeNode OpenSeq = {.TypeClass = tc_SEQUENCE, .Name = "yASN1_OpenSeq",
                                 .TagClass = tg_UNIVERSAL, .TagNumber = 16,
                                 .Struct = {.Components = kOpenRecordComps, .NumberOfComponents = 2,
                                            .RootCount = nullptr, .AdditionsEnd = nullptr,
                                            .ExtensionGroups = nullptr, .NumberOfGroups = 0}};

}  // namespace encfix

// Type descriptors (TypeNode and its records), the representation of values
// as the coder reads and writes them, and the built-in type nodes.
//
// Descriptors are constant data apart from three caches that the coder fills
// on first use (Facts, ChoiceSize and Plan). Value layouts are natural 64-bit
// records: every Offset/Size in a descriptor is taken from offsetof/sizeof. A
// present flag is one 32-bit word (0 or 1); the present field of a CHOICE or
// OPEN value is one 32-bit word, always read and written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------- enumerators

enum TypeClass : uint8_t {
  tc_Unknown = 0,
  tc_BOOLEAN = 1,
  tc_INTEGER = 2,
  tc_BIT_STRING = 3,
  tc_OCTET_STRING = 4,
  tc_NULL = 5,
  tc_OBJECT_IDENTIFIER = 6,
  tc_ObjectDescriptor = 7,
  tc_EXTERNAL = 8,
  tc_REAL = 9,
  tc_ENUMERATED = 10,
  tc_EMBEDDED_PDV = 11,
  tc_SEQUENCE = 12,
  tc_SET = 13,
  tc_SEQUENCE_OF = 14,
  tc_SET_OF = 15,
  tc_TAGGED = 16,
  tc_CHOICE = 17,
  tc_DEFINED = 18,
  tc_SELECTION = 19,
  tc_CONSTRAINED = 20,
  tc_OPEN_IDENTIFIER = 21,
  tc_OPEN = 22,
  tc_NumericString = 23,
  tc_PrintableString = 24,
  tc_TeletexString = 25,
  tc_T61String = 26,
  tc_VideotexString = 27,
  tc_IA5String = 28,
  tc_UTCTime = 29,
  tc_GeneralizedTime = 30,
  tc_GraphicString = 31,
  tc_VisibleString = 32,
  tc_ISO646String = 33,
  tc_GeneralString = 34,
  tc_UniversalString = 35,
  tc_CHARACTER_STRING = 36,
  tc_BMPString = 37,
};

// The class bits of a BER identifier octet.
enum TagClass : uint8_t {
  tg_UNIVERSAL = 0x00,
  tg_APPLICATION = 0x40,
  tg_CONTEXT = 0x80,
  tg_PRIVATE = 0xC0,
};

enum TagKind : uint8_t {
  tk_Explicit = 0,
  tk_Implicit = 1,
};

enum ItemFlag : uint8_t {
  if_FromRoot = 0,
  if_FromExtension = 1,
};

enum ComponentPresence : uint8_t {
  cp_Mandatory = 0,  // no present flag; always coded and checked
  cp_Optional = 1,   // 32-bit present flag, 0 or 1
  cp_Flagged = 2,    // as cp_Optional (not shown as OPTIONAL by the printer)
  cp_Default = 3,    // as cp_Optional; an absent one is filled by DefaultInit
  cp_Present = 4,    // no flag; encoded with presence bit 1
  cp_Absent = 5,     // no flag; encoded with presence bit 0, never checked
};

enum AlternativePresence : uint8_t {
  ap_Normal = 0,
  ap_Absent = 1,
};

// ------------------------------------------------------- value representations

// Character-string value: a heap text "<mark><characters>\0", mark 'T'
// (temporary) or 'V' (variable); null is an absent text.
typedef char* Charstring;

constexpr char CHARSTRING_MARK_TEMPORARY = 'T';
constexpr char CHARSTRING_MARK_VARIABLE = 'V';

// OCTET STRING value.
struct OctetString {
  int32_t length;      // octets
  int32_t isVariable;  // 0 temporary, otherwise variable
  uint8_t* data;       // `length` octets (not read when length is 0)
};

// BIT STRING value: the layout of OctetString (length in bits), one octet
// (0 or 1) per bit, the first bit first. The byte-string operations serve both.
typedef OctetString BitString;

// One heap list node: `next`, then the element's value in place at
// SEQUENCE_OF_NODE_VALUE_OFFSET (node block size = offset + element size).
struct SequenceOfNode {
  SequenceOfNode* next;
};

// One SET OF node: `next`, the multiplicity, then the element's value.
struct SetOfNode {
  SetOfNode* next;
  uint32_t NoOfItems;  // at least 1
};

// Element values start at an offset aligned for any field of a value record
// (pointers, doubles), whatever the header size.
constexpr size_t SEQUENCE_OF_NODE_VALUE_OFFSET =
    (sizeof(SequenceOfNode) + alignof(double) - 1) / alignof(double) * alignof(double);
constexpr size_t SET_OF_NODE_VALUE_OFFSET =
    (sizeof(SetOfNode) + alignof(double) - 1) / alignof(double) * alignof(double);

inline void* SequenceOfNodeValue(SequenceOfNode* node) {
  return reinterpret_cast<char*>(node) + SEQUENCE_OF_NODE_VALUE_OFFSET;
}
inline const void* SequenceOfNodeValue(const SequenceOfNode* node) {
  return reinterpret_cast<const char*>(node) + SEQUENCE_OF_NODE_VALUE_OFFSET;
}
inline void* SetOfNodeValue(SetOfNode* node) {
  return reinterpret_cast<char*>(node) + SET_OF_NODE_VALUE_OFFSET;
}
inline const void* SetOfNodeValue(const SetOfNode* node) {
  return reinterpret_cast<const char*>(node) + SET_OF_NODE_VALUE_OFFSET;
}

// SEQUENCE OF (and SET OF) value; all zero is the empty list. For SET OF,
// head and tail point at SetOfNode records and length is the sum of their
// NoOfItems.
struct SequenceOf {
  SequenceOfNode* head;
  SequenceOfNode* tail;
  int32_t length;
  int32_t isVariable;
};

// OBJECT IDENTIFIER value: a SequenceOf whose elements are uint32_t arcs.
typedef SequenceOf ObjectIdentifier;

// Value of one OBJECT IDENTIFIER node's arc.
inline uint32_t* ObjectIdentifierArc(SequenceOfNode* node) {
  return static_cast<uint32_t*>(SequenceOfNodeValue(node));
}
inline uint32_t ObjectIdentifierArc(const SequenceOfNode* node) {
  return *static_cast<const uint32_t*>(SequenceOfNodeValue(node));
}
constexpr size_t OBJECT_IDENTIFIER_NODE_SIZE = SEQUENCE_OF_NODE_VALUE_OFFSET + sizeof(uint32_t);

// Width of the present field of CHOICE and OPEN values.
typedef uint32_t ChoicePresent;

// ------------------------------------------------------------ descriptor records

struct TypeNode;
struct TypePlan;

typedef uint32_t (*EnumGetValueProc)(const void* value);
typedef void (*EnumPutValueProc)(void* value, uint32_t position);
typedef void (*DefaultProc)(void* field);
typedef void (*IncludeComponentProc)(void* listValue, void* elementValue);
typedef int (*OpenMatchProc)(const void* identifierValue);

struct EnumItem {
  const char* Name;
  int32_t Number;            // the item's number
  ::ItemFlag ItemFlag;
  uint32_t Index;            // position among the root (or extension) items
};

struct Component {
  const TypeNode* Type;
  const char* Name;
  ComponentPresence Presence;
  uint32_t Offset;           // offsetof the field in the value record
  uint32_t Size;             // sizeof the field
  uint32_t PresentOffset;    // present flag's offset from the field's start
  DefaultProc DefaultInit;   // stores the DEFAULT value (cp_Default)
  DefaultProc DefaultFree;   // releases what DefaultInit made, or null
};

// A component with a 32-bit present flag of its own in the record.
constexpr bool HasPresentFlag(ComponentPresence presence) {
  return presence == cp_Optional || presence == cp_Flagged || presence == cp_Default;
}
// A component that takes a bit in its SEQUENCE's presence bitmap.
constexpr bool HasPresenceBit(ComponentPresence presence) {
  return presence >= cp_Optional && presence <= cp_Absent;
}
// The present flag of a component that has one, as the record holds it.
inline uint32_t ComponentPresentFlag(const Component& c, const void* record) {
  uint32_t flag;
  std::memcpy(&flag, static_cast<const char*>(record) + c.Offset + c.PresentOffset, sizeof flag);
  return flag;
}
// Whether the record holds the component: one without a flag always, but an
// absent one; one with a flag when the flag is 1 (any other value is no
// value: the check refuses it).
inline bool ComponentIsPresent(const Component& c, const void* record) {
  if (HasPresentFlag(c.Presence)) return ComponentPresentFlag(c, record) == 1;
  return c.Presence != cp_Absent;
}

struct Alternative {
  const TypeNode* Type;
  const char* Name;
  AlternativePresence Presence;
  uint32_t InterfaceTag;     // value of the present field for this alternative
  uint32_t Size;             // sizeof the alternative's value
};

struct ExtensionGroup {
  uint32_t First;
  uint32_t Last;
};

struct OpenObject {
  const TypeNode* Type;
  const char* Name;
  uint32_t InterfaceTag;
  const void* Identifier;    // the identifier value selecting the object
  OpenMatchProc Match;       // identifier value -> 1 when it selects this object
};

struct OpenTable {
  const OpenObject* Objects;
  uint32_t NumberOfObjects;
};

// Fields of each kind, in their order.
struct IntegerInfo {                       // INTEGER
  const int32_t* LowerBound;               // null: no lower bound
  const int32_t* UpperBound;               // null: no upper bound
  uint8_t Extensible;
};

struct SizedInfo {                         // BIT STRING, OCTET STRING
  int32_t MinSize;                         // 0: no lower bound
  const int32_t* MaxSize;                  // null: no upper bound
  uint8_t Extensible;
};

struct CharstringInfo {                    // NumericString, PrintableString, IA5String, VisibleString
  int32_t MinSize;
  const int32_t* MaxSize;
  uint8_t Extensible;
  const char* Alphabet;                    // strictly ascending, null: unrestricted
  uint32_t AlphabetLen;                    // 0: unrestricted
};

struct EnumeratedInfo {                    // ENUMERATED
  const EnumItem* Items;
  uint32_t NumberOfItems;
  uint32_t ValueSize;                      // width of the value: 4
  EnumGetValueProc GetValue;
  EnumPutValueProc PutValue;
  const uint32_t* RootCount;               // null: no extension marker
};

struct StructInfo {                        // SEQUENCE, SET
  const Component* Components;
  uint32_t NumberOfComponents;
  const uint32_t* RootCount;               // null: no extension marker
  const uint32_t* AdditionsEnd;            // null: additions run to the end
  const ExtensionGroup* ExtensionGroups;
  uint32_t NumberOfGroups;
};

struct ListInfo {                          // SEQUENCE OF, SET OF
  const TypeNode* ElementType;
  uint32_t ElementSize;                    // sizeof one element's value
  IncludeComponentProc IncludeComponent;   // the list's append callback
  int32_t MinSize;
  const int32_t* MaxSize;
  uint8_t Extensible;
};

struct TaggedInfo {                        // TAGGED
  const TypeNode* BaseType;
  ::TagKind TagKind;
};

struct ChoiceInfo {                        // CHOICE
  const Alternative* Alternatives;
  uint32_t NumberOfAlternatives;
  uint32_t UnionOffset;                    // offsetof the alternative's value
  uint32_t PresentSize;                    // sizeof the present field: 4
  const uint32_t* RootCount;
  const ExtensionGroup* ExtensionGroups;
  uint32_t NumberOfGroups;
};

struct ReferenceInfo {                     // DEFINED, SELECTION, CONSTRAINED, OPEN identifier
  const TypeNode* BaseType;
};

struct OpenInfo {                          // OPEN
  OpenTable Table;
  uint32_t UnionOffset;
  uint32_t PresentSize;
  const TypeNode* IdentifierType;          // node of kind tc_OPEN_IDENTIFIER
  const char* IdentifierPath;
};

// One ASN.1 type. The head is common; the union member of the node's kind
// holds the rest. Write nodes with designated initializers, e.g.
//   const TypeNode yASN1_X = {.TypeClass = tc_INTEGER, .Name = "yASN1_X",
//     .TagClass = tg_UNIVERSAL, .TagNumber = 2,
//     .Integer = {.LowerBound = &lb, .UpperBound = &ub, .Extensible = 0}};
struct TypeNode {
  ::TypeClass TypeClass;
  const char* Name;
  ::TagClass TagClass;
  uint32_t TagNumber;
  union {
    IntegerInfo Integer;          // tc_INTEGER
    SizedInfo Sized;              // tc_BIT_STRING, tc_OCTET_STRING
    CharstringInfo Chars;         // character strings
    EnumeratedInfo Enumerated;    // tc_ENUMERATED
    StructInfo Struct;            // tc_SEQUENCE, tc_SET
    ListInfo List;                // tc_SEQUENCE_OF, tc_SET_OF
    TaggedInfo Tagged;            // tc_TAGGED
    ChoiceInfo Choice;            // tc_CHOICE
    ReferenceInfo Ref;            // tc_DEFINED, tc_SELECTION, tc_CONSTRAINED, tc_OPEN_IDENTIFIER
    OpenInfo Open;                // tc_OPEN
  };
  // Facts about the node's whole tree, worked out on first use and kept
  // (codertypefacts.h); 0 until then. Not part of the type's description.
  mutable uint8_t Facts = 0;
  // Octets of a CHOICE value record, worked out on first use; 0 until then.
  mutable uint32_t ChoiceSize = 0;
  // The plan of the node's tree (codertypeplan.h), worked out on first use;
  // null until then. Not part of the type's description.
  mutable const TypePlan* Plan = nullptr;
};

// Reads and writes the whole 32-bit present field of a CHOICE or OPEN value.
inline uint32_t ASN1GetPresent(const void* value) {
  return *static_cast<const ChoicePresent*>(value);
}
inline void ASN1SetPresent(void* value, uint32_t present) {
  *static_cast<ChoicePresent*>(value) = present;
}

// True for the kinds that the coder checks, codes and prints.
bool ASN1IsSupportedTypeClass(uint8_t typeClass);

// True for the four character-string kinds.
bool ASN1IsCharstringClass(uint8_t typeClass);

// ---------------------------------------------------------- built-in nodes

extern const TypeNode yASN1_BOOLEAN;
extern const TypeNode yASN1_INTEGER;
extern const TypeNode yASN1_BIT_STRING;
extern const TypeNode yASN1_OCTET_STRING;
extern const TypeNode yASN1_NULL;
extern const TypeNode yASN1_OBJECT_IDENTIFIER;
extern const TypeNode yASN1_REAL;
extern const TypeNode yASN1_IA5String;
extern const TypeNode yASN1_NumericString;
extern const TypeNode yASN1_PrintableString;
extern const TypeNode yASN1_VisibleString;

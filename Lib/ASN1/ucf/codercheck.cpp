// Value check (run before encoding and printing and after decoding) and the
// check of a type-node tree.
#include "Lib/ASN1/ucf/codercheck.h"

#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codertypefacts.h"
#include "Lib/ASN1/ucf/codertypeplan.h"

namespace {

// The ASN.1 names of the supported kinds, as the messages show them.
const char* KindName(uint8_t typeClass) {
  switch (typeClass) {
    case tc_BOOLEAN: return "BOOLEAN";
    case tc_INTEGER: return "INTEGER";
    case tc_BIT_STRING: return "BIT STRING";
    case tc_OCTET_STRING: return "OCTET STRING";
    case tc_NULL: return "NULL";
    case tc_OBJECT_IDENTIFIER: return "OBJECT IDENTIFIER";
    case tc_REAL: return "REAL";
    case tc_ENUMERATED: return "ENUMERATED";
    case tc_SEQUENCE: return "SEQUENCE";
    case tc_SET: return "SET";
    case tc_SEQUENCE_OF: return "SEQUENCE OF";
    case tc_SET_OF: return "SET OF";
    case tc_TAGGED: return "TAGGED";
    case tc_CHOICE: return "CHOICE";
    case tc_DEFINED: return "DEFINED";
    case tc_SELECTION: return "SELECTION";
    case tc_CONSTRAINED: return "CONSTRAINED";
    case tc_OPEN_IDENTIFIER: return "OPEN identifier";
    case tc_OPEN: return "OPEN";
    case tc_NumericString: return "NumericString";
    case tc_PrintableString: return "PrintableString";
    case tc_IA5String: return "IA5String";
    case tc_VisibleString: return "VisibleString";
    // Reached only for a kind outside the list above, so a message can still be built from any
    // TypeClass octet without a null name.
    default: return "Unknown type";
  }
}

// UNIVERSAL number that the type check requires of a kind (0 for the
// untagged kinds).
uint32_t UniversalNumber(uint8_t typeClass) {
  switch (typeClass) {
    case tc_BOOLEAN: return 1;
    case tc_INTEGER: return 2;
    case tc_BIT_STRING: return 3;
    case tc_OCTET_STRING: return 4;
    case tc_NULL: return 5;
    case tc_OBJECT_IDENTIFIER: return 6;
    case tc_REAL: return 9;
    case tc_ENUMERATED: return 10;
    case tc_SEQUENCE: case tc_SEQUENCE_OF: return 16;
    case tc_SET: case tc_SET_OF: return 17;
    case tc_NumericString: return 18;
    case tc_PrintableString: return 19;
    case tc_IA5String: return 22;
    case tc_VisibleString: return 26;
    // Untagged kinds such as CHOICE, DEFINED and OPEN come here, so ClassTest accepts them only
    // with class UNIVERSAL and number 0. A TAGGED node would get 0 as well, but CheckNodeBody
    // never runs ClassTest on it, because it carries a tag of its own.
    default: return 0;
  }
}

}  // namespace

// Serves both halves of the check: CheckCharstring applies it to the text of a value,
// CheckCharstringNode to the permitted alphabet of a type. Taking `unsigned char` matters, since
// octets from 0x80 on must compare as large numbers rather than negative ones. A kind that is not
// one of the four string kinds admits no character at all.
bool ASN1CheckCharInKind(uint8_t typeClass, unsigned char c) {
  switch (typeClass) {
    case tc_NumericString:
      return (c >= '0' && c <= '9') || c == ' ';
    case tc_PrintableString:
      // strchr also finds the terminating NUL, which is no PrintableString character.
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             (c != '\0' && std::strchr(" '()+,-./:=?", c) != nullptr);
    case tc_IA5String:
      return c < 0x80;
    case tc_VisibleString:
      return c >= 0x20 && c <= 0x7E;
    default:
      return false;
  }
}

namespace {

// Label for a character that its string kind does not admit, worded for the type check or the
// value check. VisibleString is the fallback, so callers must pass one of the four string kinds.
const char* KindLabel(uint8_t typeClass, bool typeCheck) {
  switch (typeClass) {
    case tc_NumericString: return typeCheck ? "CHECK_TYPE_NumericString" : "CHECK_VALUE_NumericString";
    case tc_PrintableString: return typeCheck ? "CHECK_TYPE_PrintableString" : "CHECK_VALUE_PrintableString";
    case tc_IA5String: return typeCheck ? "CHECK_TYPE_IA5String" : "CHECK_VALUE_IA5String";
    default: return typeCheck ? "CHECK_TYPE_VisibleString" : "CHECK_VALUE_VisibleString";
  }
}

// Reports the error and hands the same code back, so a check can end with `return Fail(...)`. Each
// failure is reported where it is found; callers further up only pass the code on and must not
// report it again.
int Fail(const char* label, int code) {
  ASN1Error(label, code);
  return code;
}
int Fail(const char* label, int code, const char* argument) {
  ASN1Error(label, code, argument);
  return code;
}
int Fail(const char* label, int code, const char* argument1, const char* argument2) {
  ASN1Error(label, code, argument1, argument2);
  return code;
}
// The numeric argument is a position, such as the 1-based place of a wrong arc in an OBJECT
// IDENTIFIER.
int FailNumber(const char* label, int code, int32_t argument) {
  ASN1Error(label, code, argument);
  return code;
}

const uint8_t* At(const void* value, uint32_t offset) {
  return static_cast<const uint8_t*>(value) + offset;
}

// Copying through memcpy reads the word without asking for alignment and without breaking the
// aliasing rules, whatever type the value's memory was declared with.
uint32_t ReadWord(const void* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

int32_t ReadInt(const void* p) {
  int32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Size constraint of strings and lists; an extensible one is not enforced.
bool SizeViolated(int64_t length, int32_t minSize, const int32_t* maxSize, uint8_t extensible) {
  // Both limits are inclusive and a null `maxSize` means no upper limit: with MinSize 1 and
  // MaxSize 4, lengths 1 to 4 pass while 0 and 5 are violations. The 64-bit length takes both an
  // int32_t count and a strlen result.
  if (extensible != 0) return false;
  if (length < minSize) return true;
  return maxSize != nullptr && length > *maxSize;
}

// Walks a list's chain without trusting it: at most length + 1 nodes are
// visited, so a cyclic or overlong chain ends the walk.
struct ChainShape {
  // Null when the list has no head. In an overlong chain this is just the node where the walk gave
  // up, not the real end, which is why TailWrong ignores it then.
  const SequenceOfNode* last;  // last node reached
  int64_t nodes;               // nodes visited
  int64_t items;               // sum of NoOfItems (SET OF)
  bool overlong;               // more nodes than length (or a cycle)
  bool zeroItems;              // a SET OF node with NoOfItems 0
};

ChainShape WalkChain(const SequenceOf* list, bool setOf) {
  ChainShape shape{nullptr, 0, 0, false, false};
  // A negative length counts as 0, so the walk still visits at most one node and then marks the
  // chain overlong.
  int64_t limit = list->length < 0 ? 0 : static_cast<int64_t>(list->length);
  const SequenceOfNode* node = list->head;
  // Going one node past the limit is what tells an exact chain from a longer one. With length 2, a
  // chain of 2 nodes ends at null with `nodes` 2 and is fine; a chain of 3 or a cycle stops with
  // `nodes` 3 and is overlong.
  for (; node != nullptr && shape.nodes <= limit; node = node->next) {
    shape.last = node;
    ++shape.nodes;
    if (setOf) {
      // A SET OF node stands for NoOfItems equal elements, so its list length is the sum of these
      // counts: two nodes with counts 2 and 3 make a length of 5. The sum is 64-bit, as even two
      // uint32_t counts could overflow 32 bits.
      uint32_t count = reinterpret_cast<const SetOfNode*>(node)->NoOfItems;
      if (count == 0) shape.zeroItems = true;
      shape.items += count;
    }
  }
  shape.overlong = node != nullptr || shape.nodes > limit;
  return shape;
}

// An empty list must have a null tail, and a non-empty one must have its tail on the last node
// reached. An overlong chain is not blamed on the tail, so that the callers report it as a wrong
// list length instead.
bool TailWrong(const SequenceOf* list, const ChainShape& shape) {
  if (list->head == nullptr) return list->tail != nullptr;
  return !shape.overlong && shape.last != list->tail;
}

// Runs from cheap to costly tests: pointer, leading octet, size, permitted alphabet, then the
// character set of the kind. The order decides which error is reported when several rules are
// broken, since the first failure ends the check.
int CheckCharstring(const TypeNode* type, const void* value) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(*static_cast<const Charstring*>(value));
  if (text == nullptr) return Fail("CHECK_POINTER", ec_NULL_POINTER, "string value");
  if (text[0] != 'V' && text[0] != 'T') return Fail("CHECK_VALUE_Charstring", ec_WRONG_VALUE, "character string");
  // The leading 'V' or 'T' is not part of the text, so size and characters are counted from the
  // next octet: "Vabc" has length 3. The text ends at the first NUL, and a value holding just the
  // prefix has length 0.
  const unsigned char* chars = text + 1;
  size_t length = std::strlen(reinterpret_cast<const char*>(chars));
  const CharstringInfo& info = type->Chars;
  if (SizeViolated(static_cast<int64_t>(length), info.MinSize, info.MaxSize, info.Extensible)) {
    return Fail("CHECK_VALUE_Charstring", ec_WRONG_VALUE, "character string");
  }
  // An alphabet length of 0 means no alphabet constraint rather than an empty alphabet. The kind's
  // own character set is still tested below in either case.
  if (info.AlphabetLen > 0 && info.Alphabet != nullptr) {
    for (size_t i = 0; i < length; ++i) {
      if (std::memchr(info.Alphabet, chars[i], info.AlphabetLen) == nullptr) {
        return Fail("CHECK_VALUE_Charstring", ec_WRONG_VALUE, "character string");
      }
    }
  }
  for (size_t i = 0; i < length; ++i) {
    if (!ASN1CheckCharInKind(type->TypeClass, chars[i])) {
      return Fail(KindLabel(type->TypeClass, false), ec_WRONG_VALUE, KindName(type->TypeClass));
    }
  }
  return ec_SUCCESS;
}

// BIT STRING and OCTET STRING share one layout of length and data. For a BIT STRING the length
// counts bits, and each bit takes a whole octet of value 0 or 1: the bits 101 are length 3 with
// the octets 1, 0, 1.
int CheckByteString(const TypeNode* type, const void* value) {
  const OctetString* s = static_cast<const OctetString*>(value);
  bool bits = type->TypeClass == tc_BIT_STRING;
  const char* label = bits ? "CHECK_VALUE_BIT_STRING" : "CHECK_VALUE_OCTET_STRING";
  const char* name = KindName(type->TypeClass);
  // Tested ahead of the size constraint because an extensible constraint lets every length through
  // SizeViolated, negative ones included.
  if (s->length < 0) return Fail(label, ec_WRONG_LENGTH, name);
  if (SizeViolated(s->length, type->Sized.MinSize, type->Sized.MaxSize, type->Sized.Extensible)) {
    return Fail(label, ec_WRONG_VALUE, name);
  }
  // The coders read `length` octets behind `data`.
  if (s->length > 0 && s->data == nullptr) return Fail(label, ec_WRONG_VALUE, name);
  if (bits) {
    for (int32_t i = 0; i < s->length; ++i) {
      if (s->data[i] > 1) return Fail(label, ec_WRONG_VALUE, name);
    }
  }
  return ec_SUCCESS;
}

// The arcs are kept in a list of nodes like a SEQUENCE OF. Arc values are tested before tail and
// length, so a list with several faults is reported by its first wrong arc.
int CheckObjectIdentifier(const void* value) {
  const char* label = "CHECK_VALUE_OBJECT_IDENTIFIER";
  const ObjectIdentifier* list = static_cast<const ObjectIdentifier*>(value);
  if (list->length < 2) return Fail(label, ec_WRONG_SUBIDENTIFIERS_NUMBER);
  ChainShape shape = WalkChain(list, false);
  int32_t position = 1;
  // Bounded by the nodes WalkChain visited, because the chain may still be cyclic here: its tail
  // and length are judged only after this loop.
  for (const SequenceOfNode* node = list->head; node != nullptr && position <= shape.nodes;
       node = node->next, ++position) {
    uint32_t arc = ObjectIdentifierArc(node);
    // The first arc may be 0 to 2, the second 0 to 39, and later ones up to 2147483647. The cast
    // makes any larger uint32_t negative, so a third arc of 0x80000000 is refused at position 3.
    bool wrong = position == 1 ? arc > 2 : position == 2 ? arc > 39 : static_cast<int32_t>(arc) < 0;
    if (wrong) return FailNumber(label, ec_WRONG_SUBIDENTIFIER, position);
  }
  if (TailWrong(list, shape)) return Fail(label, ec_WRONG_LAST_POINTER, "OBJECT IDENTIFIER");
  if (shape.overlong || shape.nodes != list->length) {
    return Fail(label, ec_WRONG_LIST_LENGTH, "OBJECT IDENTIFIER");
  }
  return ec_SUCCESS;
}

// Tags and references are looked through in a loop rather than by recursion.
inline const TypeNode* LookThrough(const TypeNode* type) {
  // Stops at the first node that is not a mere wrapper. OPEN_IDENTIFIER also has a base type but
  // is deliberately returned as it is, because ASN1CheckValue has to register the identifier in
  // the open-type list before it goes on to the base.
  for (;;) {
    if (type->TypeClass == tc_TAGGED) {
      ASN1_ASSERT(type->Tagged.BaseType != nullptr);
      type = type->Tagged.BaseType;
    } else if (type->TypeClass == tc_DEFINED || type->TypeClass == tc_SELECTION ||
               type->TypeClass == tc_CONSTRAINED) {
      ASN1_ASSERT(type->Ref.BaseType != nullptr);
      type = type->Ref.BaseType;
    } else {
      return type;
    }
  }
}

// The one-word kinds, checked in place.
inline int CheckBoolean(const void* value) {
  // The whole 32-bit word must be 0 or 1; other nonzero words are not taken as true.
  int32_t v = ReadInt(value);
  if (v != 0 && v != 1) return Fail("CHECK_VALUE_BOOLEAN", ec_WRONG_VALUE, "BOOLEAN");
  return ec_SUCCESS;
}

inline int CheckInteger(const TypeNode* type, const void* value) {
  const IntegerInfo& info = type->Integer;
  int32_t v = ReadInt(value);
  // An extensible constraint admits values outside its bounds, so the bounds are not applied then.
  // Otherwise each bound is inclusive and a null one leaves that side open.
  if (info.Extensible == 0 && ((info.LowerBound != nullptr && v < *info.LowerBound) ||
                               (info.UpperBound != nullptr && v > *info.UpperBound))) {
    return Fail("CHECK_VALUE_INTEGER", ec_WRONG_VALUE, "INTEGER");
  }
  return ec_SUCCESS;
}

inline int CheckNull(const void* value) {
  // NULL still takes up one word in the value, and that word must be zero.
  if (ReadWord(value) != 0) return Fail("CHECK_NULL_VALUE", ec_WRONG_VALUE, "NULL");
  return ec_SUCCESS;
}

inline int CheckEnumerated(const TypeNode* type, const void* value) {
  int32_t v = ReadInt(value);
  // The value must be a position among the items, from 0 to NumberOfItems - 1, whatever Number the
  // items carry: with three items 0, 1 and 2 pass. An empty item table therefore accepts no value.
  if (v < 0 || static_cast<uint32_t>(v) >= type->Enumerated.NumberOfItems) {
    return Fail("CHECK_VALUE_ENUMERATED", ec_WRONG_ENUMERATED_INDEX);
  }
  return ec_SUCCESS;
}

// A member of a SEQUENCE, CHOICE or list: the one-word kinds are checked
// here, the others by the whole check (the same rules either way).
[[gnu::always_inline]] inline int CheckMember(const TypeNode* type, const void* value, OpenTypeList* list, MemoryStack* stack) {
  // The one-word cases below read the value at once, so null has to be caught here and not just in
  // ASN1CheckValue.
  if (value == nullptr) return Fail("CHECK_VALUE", ec_NO_VALUE);
  const TypeNode* t = LookThrough(type);
  switch (t->TypeClass) {
    case tc_BOOLEAN:
      return CheckBoolean(value);
    case tc_INTEGER:
      return CheckInteger(t, value);
    case tc_NULL:
      return CheckNull(value);
    case tc_ENUMERATED:
      return CheckEnumerated(t, value);
    case tc_REAL:
      // Any bit pattern is an acceptable REAL, so nothing is read.
      return ec_SUCCESS;
    default:
      // Hands over the node already looked through, so wrappers are not followed twice. OPEN and
      // OPEN_IDENTIFIER members take this way too and register themselves in `list`.
      return ASN1CheckValue(t, value, list, stack);
  }
}

// First proves the shape of the chain (counts, tail, length), then walks it once more to check the
// elements. The second walk follows `next` without tests and relies on the first having shown that
// the chain ends after `shape.nodes` nodes.
int CheckList(const TypeNode* type, const void* value, OpenTypeList* list, MemoryStack* stack) {
  bool setOf = type->TypeClass == tc_SET_OF;
  const char* label = setOf ? "CHECK_VALUE_SET_OF" : "CHECK_VALUE_SEQUENCE_OF";
  const char* name = KindName(type->TypeClass);
  const SequenceOf* s = static_cast<const SequenceOf*>(value);
  const ListInfo& info = type->List;
  if (SizeViolated(s->length, info.MinSize, info.MaxSize, info.Extensible)) {
    return Fail(label, ec_WRONG_VALUE, name);
  }
  ChainShape shape = WalkChain(s, setOf);
  if (setOf && shape.zeroItems) return Fail(label, ec_WRONG_NO_OF_ITEMS);
  if (TailWrong(s, shape)) return Fail(label, ec_WRONG_LAST_POINTER, name);
  // A SEQUENCE OF is counted by nodes, a SET OF by the items its nodes stand for. `counted` is
  // never negative, so a negative length ends here as a wrong list length if an extensible size
  // constraint let it pass.
  int64_t counted = setOf ? shape.items : shape.nodes;
  if (shape.overlong || counted != s->length) return Fail(label, ec_WRONG_LIST_LENGTH, name);
  const SequenceOfNode* node = s->head;
  // Asked once for the element type, not per element, and not at all for an empty list.
  const bool holdsOpen = shape.nodes > 0 && ASN1TypeHoldsOpen(info.ElementType);
  // Loops over nodes rather than over the length: the value in a SET OF node with a count of 3 is
  // checked once, not three times.
  for (int64_t i = 0; i < shape.nodes; ++i, node = node->next) {
    const void* element = setOf ? SetOfNodeValue(reinterpret_cast<const SetOfNode*>(node))
                                : SequenceOfNodeValue(node);
    // An element whose type holds no open parts registers nothing, so it
    // needs no list of its own.
    OpenTypeList* child = holdsOpen ? OpenTypeListAddAppend(list, nullptr, nullptr, nullptr, stack) : list;
    int rc = CheckMember(info.ElementType, element, child, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  return ec_SUCCESS;
}

int CheckStruct(const TypeNode* type, const void* value, OpenTypeList* list, MemoryStack* stack) {
  const StructInfo& info = type->Struct;
  // All present flags are tested before any member is checked, so a flag other than 0 or 1 is
  // reported ahead of errors inside members and before any open part is registered.
  for (uint32_t i = 0; i < info.NumberOfComponents; ++i) {
    const Component& c = info.Components[i];
    if (!HasPresentFlag(c.Presence)) continue;
    if (ComponentPresentFlag(c, value) > 1) return Fail("CHECK_VALUE_COMPONENT", ec_WRONG_PRESENT, KindName(type->TypeClass));
  }
  for (uint32_t i = 0; i < info.NumberOfComponents; ++i) {
    const Component& c = info.Components[i];
    if (!ComponentIsPresent(c, value)) continue;
    // The members share the SEQUENCE's own `list`, so an identifier in one member and an open body
    // in another are registered together and can be bound later.
    int rc = CheckMember(c.Type, At(value, c.Offset), list, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  return ec_SUCCESS;
}

// All alternatives lie at the same UnionOffset, and the present word alone says how to read it. A
// word that matches no normal alternative is an error, as nothing then tells the type of the
// union's contents.
int CheckChoice(const TypeNode* type, const void* value, OpenTypeList* list, MemoryStack* stack) {
  const ChoiceInfo& info = type->Choice;
  uint32_t present = ASN1GetPresent(value);
  for (uint32_t i = 0; i < info.NumberOfAlternatives; ++i) {
    const Alternative& a = info.Alternatives[i];
    if (a.Presence == ap_Normal && a.InterfaceTag == present) {
      return CheckMember(a.Type, At(value, info.UnionOffset), list, stack);
    }
  }
  return Fail("CHECK_VALUE_CHOICE", ec_WRONG_CHOICE_TAG);
}

}  // namespace

// Full check by the type nodes, which reports the first error found. OPEN parts are not followed
// but noted in `list` for the caller to bind and check afterwards. `list` may be null only for a
// type without open parts, as in ASN1CheckOpenValueByNodes.
int ASN1CheckValue(const TypeNode* type, const void* value, OpenTypeList* list, MemoryStack* stack) {
  if (value == nullptr) return Fail("CHECK_VALUE", ec_NO_VALUE);
  type = LookThrough(type);
  switch (type->TypeClass) {
    case tc_BOOLEAN:
      return CheckBoolean(value);
    case tc_INTEGER:
      return CheckInteger(type, value);
    case tc_REAL:
      return ec_SUCCESS;
    case tc_BIT_STRING:
    case tc_OCTET_STRING:
      return CheckByteString(type, value);
    case tc_NULL:
      return CheckNull(value);
    case tc_OBJECT_IDENTIFIER:
      return CheckObjectIdentifier(value);
    case tc_ENUMERATED:
      return CheckEnumerated(type, value);
    case tc_SEQUENCE:
    case tc_SET:
      return CheckStruct(type, value, list, stack);
    case tc_SEQUENCE_OF:
    case tc_SET_OF:
      return CheckList(type, value, list, stack);
    case tc_TAGGED:
      ASN1_ASSERT(type->Tagged.BaseType != nullptr);
      return ASN1CheckValue(type->Tagged.BaseType, value, list, stack);
    case tc_DEFINED:
    case tc_SELECTION:
    case tc_CONSTRAINED:
      ASN1_ASSERT(type->Ref.BaseType != nullptr);
      return ASN1CheckValue(type->Ref.BaseType, value, list, stack);
    case tc_CHOICE:
      return CheckChoice(type, value, list, stack);
    case tc_OPEN_IDENTIFIER: {
      ASN1_ASSERT(type->Ref.BaseType != nullptr);
      // The contents of the identifier are checked under the child list returned here, so open
      // parts found inside it are registered below this identifier and not next to it.
      OpenTypeList* child = OpenTypeListAddIdentifier(list, type, value, stack);
      return ASN1CheckValue(type->Ref.BaseType, value, child, stack);
    }
    case tc_OPEN:
      // Checked once the identifier that selects its object is known.
      OpenTypeListAddOpenBody(list, type, const_cast<void*>(value), nullptr, stack);
      return ec_SUCCESS;
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString:
      return CheckCharstring(type, value);
    default:
      ASN1_ASSERT(ASN1IsSupportedTypeClass(type->TypeClass));
      return ec_UNKNOWN_TYPE_CLASS;
  }
}

// Quiet form of CheckCharstring driven by the plan: a failure gives false and no error report.
// `*textLength` is written as soon as all characters have passed, even if the size then does not
// fit; on an earlier failure it is left untouched.
bool ASN1TextPasses(const TypePlan* p, const void* value, size_t* textLength) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(*static_cast<const Charstring*>(value));
  if (text == nullptr || (text[0] != 'V' && text[0] != 'T')) return false;
  const auto& s = p->sized;
  size_t length = 0;
  if (s.charRule.below80) {
    // For a rule that admits all octets below 0x80, the octets are ORed together and the top bit
    // is tested once at the end. Text with 0x41 and 0xC3 gives 0xC3, whose top bit is set, so it
    // fails. The same pass counts the length.
    unsigned high = 0;
    for (const unsigned char* c = text + 1; *c != 0; ++c, ++length) high |= *c;
    if ((high & 0x80u) != 0) return false;
  } else {
    for (const unsigned char* c = text + 1; *c != 0; ++c, ++length) {
      if (!s.charRule.allowed[*c]) return false;
    }
  }
  *textLength = length;
  return ASN1SizeFits(static_cast<int64_t>(length), s.minSize, s.bounded, s.maxSize, s.extensible);
}

// Quiet form of CheckByteString with the same rules. The null test has to stay ahead of the bit
// loop, which reads `length` octets through `data`.
bool ASN1BytesPass(const TypePlan* p, const void* value) {
  const bool bits = p->kind == pk_BitString;
  const OctetString* s = static_cast<const OctetString*>(value);
  const auto& z = p->sized;
  if (s->length < 0 || !ASN1SizeFits(s->length, z.minSize, z.bounded, z.maxSize, z.extensible)) return false;
  if (s->length > 0 && s->data == nullptr) return false;
  if (bits) {
    for (int32_t i = 0; i < s->length; ++i) {
      if (s->data[i] > 1) return false;
    }
  }
  return true;
}

// Takes exactly `length` steps, so a cyclic chain cannot hold it: after the last step a cycle or a
// longer chain still has a node and fails. For length 0, head and tail must both be null. Unlike
// WalkChain it does not say what is wrong.
bool ASN1ChainFits(const SequenceOf* list) {
  if (list->length < 0) return false;
  const SequenceOfNode* last = nullptr;
  const SequenceOfNode* node = list->head;
  for (int32_t i = 0; i < list->length; ++i) {
    if (node == nullptr) return false;
    last = node;
    node = node->next;
  }
  return node == nullptr && last == list->tail;
}

// The limits on the arcs are those of CheckObjectIdentifier, but the chain is proved first. Once
// it fits a length of at least 2, the first two nodes exist and the list surely ends in null, so
// the loop over the remaining arcs needs no counter.
bool ASN1ArcsPass(const void* value) {
  const ObjectIdentifier* list = static_cast<const ObjectIdentifier*>(value);
  if (list->length < 2 || !ASN1ChainFits(list)) return false;
  const SequenceOfNode* node = list->head;
  if (ObjectIdentifierArc(node) > 2 || ObjectIdentifierArc(static_cast<const SequenceOfNode*>(node->next)) > 39) return false;
  for (node = node->next->next; node != nullptr; node = node->next) {
    if (static_cast<int32_t>(ObjectIdentifierArc(node)) < 0) return false;
  }
  return true;
}

// Follows the precomputed plan instead of the type nodes and answers yes or no without a report.
// Passing must imply that the node check would pass too, because ASN1CheckOpenValue skips that
// check on true; a wrong false merely costs a second walk. A rule changed in one of the two has to
// be changed in the other.
bool ASN1PassesPlan(const TypePlan* p, const void* value) {
  switch (p->kind) {
    case pk_Boolean: {
      int32_t v = ReadInt(value);
      return v == 0 || v == 1;
    }
    case pk_Null:
      return ReadWord(value) == 0;
    case pk_Integer: {
      const IntegerInfo& info = p->node->Integer;
      int32_t v = ReadInt(value);
      return info.Extensible != 0 || ((info.LowerBound == nullptr || v >= *info.LowerBound) &&
                                      (info.UpperBound == nullptr || v <= *info.UpperBound));
    }
    case pk_Enumerated: {
      int32_t v = ReadInt(value);
      return v >= 0 && static_cast<uint32_t>(v) < p->node->Enumerated.NumberOfItems;
    }
    case pk_Real:
      return true;
    case pk_Charstring: {
      size_t length;
      return ASN1TextPasses(p, value, &length);
    }
    case pk_OctetString:
    case pk_BitString:
      return ASN1BytesPass(p, value);
    case pk_ObjectIdentifier:
      return ASN1ArcsPass(value);
    case pk_SequenceOf: {
      const SequenceOf* list = static_cast<const SequenceOf*>(value);
      const auto& l = p->list;
      // The chain must be proved before the loop below, which stops only at a null `next`.
      if (!ASN1SizeFits(list->length, l.minSize, l.bounded, l.maxSize, l.extensible) || !ASN1ChainFits(list))
        return false;
      for (const SequenceOfNode* node = list->head; node != nullptr; node = node->next) {
        if (!ASN1PassesPlan(l.element.plan, SequenceOfNodeValue(node))) return false;
      }
      return true;
    }
    case pk_Sequence: {
      const auto& q = p->sequence;
      // Unlike CheckStruct this tests a flag and its member in one pass. The order makes no
      // difference here, since no error is reported and any failure gives the same false.
      for (uint32_t i = 0; i < q.count; ++i) {
        const PlanComponent& c = q.components[i];
        if (c.optional) {
          uint32_t flag = ReadWord(At(value, c.flagOffset));
          if (flag > 1) return false;
          if (flag == 0) continue;
        }
        if (!ASN1PassesPlan(c.type.plan, At(value, c.offset))) return false;
      }
      return true;
    }
    case pk_Choice: {
      // The plan yields null when no alternative belongs to the present word, and the value then
      // fails before the union is read.
      const PlanAlternative* a = ASN1PlanSelected(p, ASN1GetPresent(value));
      return a != nullptr && ASN1PassesPlan(a->type.plan, At(value, p->choice.unionOffset));
    }
    default:
      // A kind without a case above is never passed here, so its values go to the node check for
      // the real verdict.
      return false;
  }
}

// Entry for a complete value, open parts included. The plan can only say yes; on no, the value is
// checked again by its nodes, which finds the error and reports it. Null skips the plan, which
// would read through it, and is reported by the node check as a missing value.
int ASN1CheckOpenValue(const TypeNode* type, const void* value, MemoryStack* stack) {
  // A value that surely passes needs no walk along the nodes.
  if (!ASN1TypeHoldsOpen(type) && value != nullptr && ASN1PassesPlan(ASN1TypePlan(type), value)) return ec_SUCCESS;
  return ASN1CheckOpenValueByNodes(type, value, stack);
}

// Works in three steps: walk the value and register identifiers and open bodies, bind each body to
// its identifier, then check the bodies. Bodies must wait until the walk is done, as an identifier
// may come after the body it selects. The list is freed on success only; after an error it is left
// on the caller's stack.
int ASN1CheckOpenValueByNodes(const TypeNode* type, const void* value, MemoryStack* stack) {
  // Without open parts the walk registers nothing: no list is needed.
  if (!ASN1TypeHoldsOpen(type)) return ASN1CheckValue(type, value, nullptr, stack);
  OpenTypeList* root = OpenTypeListCreate(stack);
  int rc = ASN1CheckValue(type, value, root, stack);
  if (rc != ec_SUCCESS) return rc;
  if (!OpenTypeListBind(root, stack)) return Fail("ASN1CheckOpenValue", ec_OPEN_IDENTIFIER_ABSENT);
  const TypeNode* open;
  void* body;
  const void* identifierValue;
  BaseBuf* buffer;
  while (OpenTypeListNextOpenBody(root, &open, &body, &identifierValue, &buffer, stack)) {
    // Leads back to ASN1CheckOpenValue for the selected object, so open parts nested in a body get
    // a list of their own and are bound within that body.
    rc = ASN1CheckOpenBody(open, body, identifierValue, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  OpenTypeListFree(root, stack);
  return ec_SUCCESS;
}

// The identifier's value, not the body, chooses the object. The first object whose Match accepts
// it is final: if the body's present word names another object, the check fails without trying
// later rows. An identifier that matches no row is an error as well.
int ASN1CheckOpenBody(const TypeNode* open, const void* value, const void* identifierValue,
                      MemoryStack* stack) {
  const OpenTable& table = open->Open.Table;
  for (uint32_t i = 0; i < table.NumberOfObjects; ++i) {
    const OpenObject& object = table.Objects[i];
    if (object.Match == nullptr || !object.Match(identifierValue)) continue;
    if (ASN1GetPresent(value) != object.InterfaceTag) {
      return Fail("ASN1CheckOpenValue", ec_WRONG_OPEN_IDENTIFIER);
    }
    return ASN1CheckOpenValue(object.Type, At(value, open->Open.UnionOffset), stack);
  }
  return Fail("ASN1CheckOpenValue", ec_WRONG_OPEN_IDENTIFIER);
}

// ----------------------------------------------------------------- type check

namespace {

// Nodes on the path of the node walk: a recursive type (a SEQUENCE holding a
// list of itself) is checked once instead of recursing without end. OPEN
// nodes whose objects are being checked are kept in the same way.
struct TypeWalk {
  // Nodes now being checked, innermost last. CheckNode adds a node before its body and takes it
  // off after success, so the last-in, first-out order must hold.
  BagPtr* path;
  // OPEN nodes whose object types are being checked. Kept apart from `path`, since CheckObjects
  // runs only after the node walk has emptied its own entries again.
  BagPtr* openPath;
};

int CheckTypeTree(const TypeNode* type, TypeWalk& walk, MemoryStack* stack);
int CheckNode(const TypeNode* type, OpenTypeList* list, TypeWalk& walk, MemoryStack* stack);
int CheckObjects(const TypeNode* open, TypeWalk& walk, MemoryStack* stack);

bool ValidTagClass(uint8_t tagClass) {
  return tagClass == tg_UNIVERSAL || tagClass == tg_APPLICATION || tagClass == tg_CONTEXT ||
         tagClass == tg_PRIVATE;
}

// Applied to all kinds but TAGGED. A BOOLEAN must carry UNIVERSAL 1, for example, and a CHOICE,
// having no tag itself, UNIVERSAL 0.
int ClassTest(const TypeNode* type) {
  if (type->TagClass != tg_UNIVERSAL) return Fail("CHECK_UT_TAG", ec_WRONG_TAG_CLASS, KindName(type->TypeClass));
  if (type->TagNumber != UniversalNumber(type->TypeClass)) {
    return Fail("CHECK_UT_TAG", ec_WRONG_TAG_NUMBER, KindName(type->TypeClass));
  }
  return ec_SUCCESS;
}

// Extension groups must follow each other from `first` on and end by `end`.
int CheckGroups(const ExtensionGroup* groups, uint32_t count, uint64_t first, uint64_t end,
                const char* name) {
  if (count > 0 && groups == nullptr) return Fail("CHECK_EXTENSION_GROUPS", ec_WRONG_EXTENSION_GROUP, name);
  uint64_t next = first;
  for (uint32_t i = 0; i < count; ++i) {
    // Gaps between groups are allowed, overlaps and reversed groups are not. With `first` 2 and
    // `end` 6, the groups 2..3 and 5..5 pass, while 2..3 followed by 3..4 fails because `next` is
    // 4 by then.
    if (groups[i].First < next || groups[i].Last < groups[i].First) {
      return Fail("CHECK_EXTENSION_GROUPS", ec_WRONG_EXTENSION_GROUP, name);
    }
    // The sum is made in 64 bits: a Last of 0xFFFFFFFF would wrap to 0 in 32 bits and slip past
    // the test against `end`.
    next = static_cast<uint64_t>(groups[i].Last) + 1;
  }
  if (next > end) return Fail("CHECK_EXTENSION_GROUPS", ec_WRONG_EXTENSION_GROUP, name);
  return ec_SUCCESS;
}

// Equal bounds are accepted and stand for a single permitted value. The order is tested even for
// an extensible constraint, whose bounds CheckInteger does not enforce.
int CheckIntegerNode(const TypeNode* type) {
  const IntegerInfo& info = type->Integer;
  if (info.LowerBound != nullptr && info.UpperBound != nullptr && *info.UpperBound < *info.LowerBound) {
    return Fail("CHECK_TYPE_INTEGER", ec_WRONG_CONSTRAINT_BOUNDS, "INTEGER constraint");
  }
  if (info.Extensible > 1) return Fail("CHECK_TYPE_INTEGER", ec_WRONG_EXTENSION_FLAG, "INTEGER constraint");
  return ec_SUCCESS;
}

int CheckSizedNode(const TypeNode* type) {
  const SizedInfo& info = type->Sized;
  const char* name = type->TypeClass == tc_BIT_STRING ? "BIT STRING constraint" : "OCTET STRING constraint";
  if (info.MinSize < 0) return Fail("CHECK_TYPE_STRING", ec_WRONG_CONSTRAINT_BOUNDS, name);
  if (info.MaxSize != nullptr && *info.MaxSize < info.MinSize) {
    return Fail("CHECK_TYPE_STRING", ec_WRONG_CONSTRAINT_BOUNDS, name);
  }
  if (info.Extensible > 1) return Fail("CHECK_TYPE_STRING", ec_WRONG_EXTENSION_FLAG, name);
  return ec_SUCCESS;
}

// Checks the size bounds first and then the alphabet, which must be strictly ascending and drawn
// from the characters of the kind.
int CheckCharstringNode(const TypeNode* type) {
  const CharstringInfo& info = type->Chars;
  const char* name;
  switch (type->TypeClass) {
    case tc_NumericString: name = "NumericString constraint"; break;
    case tc_PrintableString: name = "PrintableString constraint"; break;
    case tc_IA5String: name = "IA5String constraint"; break;
    default: name = "VisibleString constraint"; break;
  }
  const char* label = "CHECK_TYPE_Charstring";
  if (info.MinSize < 0) return Fail(label, ec_WRONG_CONSTRAINT_BOUNDS, name);
  if (info.MaxSize != nullptr && *info.MaxSize < info.MinSize) return Fail(label, ec_WRONG_CONSTRAINT_BOUNDS, name);
  if (info.Extensible > 1) return Fail(label, ec_WRONG_EXTENSION_FLAG, name);
  if (info.AlphabetLen > 0 && info.Alphabet == nullptr) return Fail(label, ec_WRONG_ALPHABET, name);
  const unsigned char* alphabet = reinterpret_cast<const unsigned char*>(info.Alphabet);
  for (uint32_t i = 1; i < info.AlphabetLen; ++i) {
    // Strict order also rules out duplicates: "ABB" fails at its third character. The comparison
    // is made on unsigned octets, so the order does not depend on whether `char` is signed.
    if (alphabet[i] <= alphabet[i - 1]) return Fail(label, ec_WRONG_ALPHABET, name);
  }
  for (uint32_t i = 0; i < info.AlphabetLen; ++i) {
    if (!ASN1CheckCharInKind(type->TypeClass, alphabet[i])) {
      return Fail(KindLabel(type->TypeClass, true), ec_WRONG_ALPHABET, name);
    }
  }
  return ec_SUCCESS;
}

// Tests names and flags over all items before the numbering, so each later loop can rely on what
// the earlier ones proved. In particular, an item that is not a root item is surely an extension
// item once the flags are known to be 0 or 1.
int CheckEnumeratedNode(const TypeNode* type) {
  const EnumeratedInfo& info = type->Enumerated;
  if (info.Items == nullptr && info.NumberOfItems > 0) {
    return Fail("CHECK_POINTER", ec_NULL_POINTER, "item of ENUMERATED items");
  }
  for (uint32_t i = 0; i < info.NumberOfItems; ++i) {
    if (info.Items[i].Name == nullptr) return Fail("CHECK_POINTER_TO_NAME", ec_NULL_NAME, "ENUMERATED item");
  }
  for (uint32_t i = 0; i < info.NumberOfItems; ++i) {
    if (info.Items[i].ItemFlag > 1) return Fail("CHECK_TYPE_ENUMERATED", ec_WRONG_ENUM_ITEM_FLAG);
  }
  // Root and extension items are numbered separately, each from 0 in table order, while the table
  // as a whole is sorted by Number. Items 0 (root), 1 (extension) and 2 (root) must have the
  // indexes 0, 0 and 1, leaving `roots` at 2 and `extensions` at 1.
  uint32_t roots = 0, extensions = 0;
  for (uint32_t i = 0; i < info.NumberOfItems; ++i) {
    bool root = info.Items[i].ItemFlag == if_FromRoot;
    uint32_t& counter = root ? roots : extensions;
    if (info.Items[i].Index != counter) {
      return Fail("CHECK_TYPE_ENUMERATED", ec_WRONG_ENUM_ITEM_INDEX, root ? "root" : "extension");
    }
    ++counter;
  }
  for (uint32_t i = 1; i < info.NumberOfItems; ++i) {
    if (info.Items[i].Number <= info.Items[i - 1].Number) {
      return Fail("CHECK_TYPE_ENUMERATED", ec_WRONG_ENUM_ITEM_ORDER);
    }
  }
  // The value check reads an enumerated value as one 32-bit word, so no other size can be
  // described.
  if (info.ValueSize != 4) return Fail("CHECK_TYPE_ENUMERATED", ec_WRONG_TYPE_SIZE, "ENUMERATED");
  if (info.GetValue == nullptr) {
    return Fail("CHECK_POINTER_TO_FUNCTION", ec_NULL_FUNCTION, "ENUMERATED", "get value");
  }
  if (info.PutValue == nullptr) {
    return Fail("CHECK_POINTER_TO_FUNCTION", ec_NULL_FUNCTION, "ENUMERATED", "put value");
  }
  // A given RootCount must equal the root items counted above. Without one the type is not
  // extensible, so a single extension item is already an error.
  if ((info.RootCount != nullptr && *info.RootCount != roots) || (info.RootCount == nullptr && extensions > 0)) {
    return Fail("CHECK_TYPE_ENUMERATED", ec_WRONG_EXTENSION_MARKER, "ENUMERATED");
  }
  return ec_SUCCESS;
}

// Settles the component table itself first (extension layout, names, presence, tags) and descends
// into the component types last. The null tests must precede the tag comparisons, which take the
// component types as they stand.
int CheckStructNode(const TypeNode* type, OpenTypeList* list, TypeWalk& walk, MemoryStack* stack) {
  const StructInfo& info = type->Struct;
  bool set = type->TypeClass == tc_SET;
  const char* name = KindName(type->TypeClass);
  const char* componentName = set ? "SET component" : "SEQUENCE component";
  if (info.RootCount != nullptr) {
    // Extension additions occupy the components from RootCount up to `end`, and components from
    // `end` on follow the additions. With 5 components, RootCount 2 and AdditionsEnd 4, groups may
    // cover components 2 and 3, and component 4 comes after them. Without AdditionsEnd the
    // additions run to the last component.
    uint64_t end = info.AdditionsEnd != nullptr ? *info.AdditionsEnd : info.NumberOfComponents;
    if (info.NumberOfComponents < *info.RootCount || end > info.NumberOfComponents || end < *info.RootCount) {
      return Fail("CHECK_TYPE_COMPONENT", ec_WRONG_EXTENSION_MARKER, name);
    }
    int rc = CheckGroups(info.ExtensionGroups, info.NumberOfGroups, *info.RootCount, end, name);
    if (rc != ec_SUCCESS) return rc;
  } else {
    if (info.AdditionsEnd != nullptr) return Fail("CHECK_TYPE_COMPONENT", ec_WRONG_EXTENSION_MARKER, name);
    if (info.NumberOfGroups > 0) return Fail("CHECK_TYPE_COMPONENT", ec_WRONG_EXTENSION_GROUP, name);
  }
  if (info.Components == nullptr && info.NumberOfComponents > 0) {
    return Fail("CHECK_POINTER", ec_NULL_POINTER,
                set ? "component of SET components" : "component of SEQUENCE components");
  }
  for (uint32_t i = 0; i < info.NumberOfComponents; ++i) {
    const Component& c = info.Components[i];
    if (c.Name == nullptr) return Fail("CHECK_POINTER_TO_NAME", ec_NULL_NAME, componentName);
    if (c.Type == nullptr) return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, componentName);
    if (c.Presence == cp_Default && c.DefaultInit == nullptr) {
      return Fail("CHECK_POINTER_TO_FUNCTION", ec_NULL_FUNCTION, "SEQUENCE component", "default initialization");
    }
    // cp_Absent is the highest known presence, so the comparison catches any undefined value.
    if (c.Presence > cp_Absent) return Fail("CHECK_TYPE_COMPONENT", ec_UNKNOWN_COMPONENT_PRESENCE, name);
  }
  if (!set) {
    for (uint32_t i = 0; i < info.NumberOfComponents; ++i) {
      if (info.Components[i].Presence == cp_Mandatory) continue;
      for (uint32_t j = i + 1; j < info.NumberOfComponents && info.Components[j].Presence != cp_Mandatory; ++j) {
        BagPtr* bagA = BagPtrCreate(stack);
        BagPtr* bagB = BagPtrCreate(stack);
        int overlap = TagsOverlap(info.Components[i].Type, bagA, info.Components[j].Type, bagB, stack);
        BagPtrFree(bagB, stack);
        BagPtrFree(bagA, stack);
        if (overlap) return Fail("CHECK_TYPE_SEQUENCE_S", ec_WRONG_COMPONENT_TAGS, "SEQUENCE");
      }
    }
  } else {
    // Components after the additions are refused for a SET; its additions always reach to the end
    // of the table.
    if (info.AdditionsEnd != nullptr) return Fail("CHECK_TYPE_SET", ec_WRONG_EXTENSION_MARKER, "SET");
    if (info.RootCount != nullptr) {
      for (uint32_t k = 1; k < info.NumberOfComponents; ++k) {
        // Root components and additions are each in canonical order, but not across the border
        // between them. With RootCount 2 and 4 components, the pairs 0-1 and 2-3 are compared and
        // 1-2 is left out.
        if (k == *info.RootCount) continue;
        BagPtr* bagA = BagPtrCreate(stack);
        BagPtr* bagB = BagPtrCreate(stack);
        int precedes = TagPrecedes(info.Components[k - 1].Type, bagA, info.Components[k].Type, bagB, stack);
        BagPtrFree(bagB, stack);
        BagPtrFree(bagA, stack);
        if (!precedes) return Fail("CHECK_TYPE_SET_S", ec_WRONG_CANONICAL_ORDER, "SET components");
      }
    }
    // Each component is compared with all later ones regardless of presence, as the members of a
    // SET may arrive in any order and only the tag tells them apart. Four components make six
    // pairs.
    for (uint32_t i = 0; i < info.NumberOfComponents; ++i) {
      for (uint32_t j = i + 1; j < info.NumberOfComponents; ++j) {
        BagPtr* bagA = BagPtrCreate(stack);
        BagPtr* bagB = BagPtrCreate(stack);
        int overlap = TagsOverlap(info.Components[i].Type, bagA, info.Components[j].Type, bagB, stack);
        BagPtrFree(bagB, stack);
        BagPtrFree(bagA, stack);
        if (overlap) return Fail("CHECK_TYPE_SET_S", ec_WRONG_COMPONENT_TAGS, "SET");
      }
    }
  }
  for (uint32_t i = 0; i < info.NumberOfComponents; ++i) {
    int rc = CheckNode(info.Components[i].Type, list, walk, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  return ec_SUCCESS;
}

// Checks the list node itself and then its element type once. The same `list` is passed down, so
// open parts of the element type are registered with those of the enclosing type.
int CheckListNode(const TypeNode* type, OpenTypeList* list, TypeWalk& walk, MemoryStack* stack) {
  const ListInfo& info = type->List;
  bool setOf = type->TypeClass == tc_SET_OF;
  if (info.ElementType == nullptr) {
    return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, setOf ? "SET OF" : "SEQUENCE OF");
  }
  if (info.IncludeComponent == nullptr) {
    return Fail("CHECK_POINTER_TO_FUNCTION", ec_NULL_FUNCTION, "SEQUENCE OF", "include component");
  }
  const char* name = setOf ? "SET OF constraint" : "SEQUENCE OF constraint";
  if (info.MaxSize != nullptr && *info.MaxSize < info.MinSize) {
    return Fail("CHECK_TYPE_COMPONENT_OF", ec_WRONG_CONSTRAINT_BOUNDS, name);
  }
  if (info.Extensible > 1) return Fail("CHECK_TYPE_COMPONENT_OF", ec_WRONG_EXTENSION_FLAG, name);
  return CheckNode(info.ElementType, list, walk, stack);
}

// Proves the table first, then the order and distinctness of the tags, and descends into the
// alternatives last. At least one alternative is required, since otherwise no value could exist.
int CheckChoiceNode(const TypeNode* type, OpenTypeList* list, TypeWalk& walk, MemoryStack* stack) {
  const ChoiceInfo& info = type->Choice;
  if (info.NumberOfAlternatives == 0) return Fail("CHECK_TYPE_CHOICE", ec_WRONG_NUMBER_OF_ALTERNATIVES);
  if (info.Alternatives == nullptr) return Fail("CHECK_POINTER", ec_NULL_POINTER, "alternative of CHOICE alternatives");
  for (uint32_t i = 0; i < info.NumberOfAlternatives; ++i) {
    const Alternative& a = info.Alternatives[i];
    if (a.Name == nullptr) return Fail("CHECK_POINTER_TO_NAME", ec_NULL_NAME, "CHOICE alternative");
    if (a.Type == nullptr) return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, "CHOICE alternative");
  }
  for (uint32_t i = 0; i < info.NumberOfAlternatives; ++i) {
    if (info.Alternatives[i].Presence > ap_Absent) return Fail("CHECK_TYPE_CHOICE", ec_UNKNOWN_ALTERNATIVE_PRESENCE);
  }
  if (info.PresentSize != 4) return Fail("CHECK_TYPE_CHOICE", ec_WRONG_TYPE_SIZE, "CHOICE present");
  // Without RootCount all alternatives belong to the root, and then no extension group can pass:
  // with 3 alternatives a group must start at 3 or later, which puts its end beyond the table.
  uint32_t rootCount = info.RootCount != nullptr ? *info.RootCount : info.NumberOfAlternatives;
  if (info.NumberOfAlternatives < rootCount) return Fail("CHECK_TYPE_CHOICE", ec_WRONG_EXTENSION_MARKER, "CHOICE");
  int rc = CheckGroups(info.ExtensionGroups, info.NumberOfGroups, rootCount, info.NumberOfAlternatives, "CHOICE");
  if (rc != ec_SUCCESS) return rc;
  if (info.RootCount != nullptr) {
    for (uint32_t k = 1; k < info.NumberOfAlternatives; ++k) {
      // As in a SET, the order is required within the root and within the additions, not from the
      // last root alternative to the first addition.
      if (k == *info.RootCount) continue;
      // Both bags are created with the CHOICE node itself, unlike the plain ones used for SEQUENCE
      // and SET components, and a new pair serves each comparison so that nothing carries over.
      BagPtr* bagA = BagPtrCreateWith(type, stack);
      BagPtr* bagB = BagPtrCreateWith(type, stack);
      int precedes = TagPrecedes(info.Alternatives[k - 1].Type, bagA, info.Alternatives[k].Type, bagB, stack);
      BagPtrFree(bagB, stack);
      BagPtrFree(bagA, stack);
      if (!precedes) return Fail("CHECK_TYPE_CHOICE_S", ec_WRONG_CANONICAL_ORDER, "CHOICE alternatives");
    }
  }
  for (uint32_t i = 0; i < info.NumberOfAlternatives; ++i) {
    // Tags must differ across the whole table, additions included, because the tag alone selects
    // the alternative. Neighbours are not enough here: the ordering test above is skipped when
    // there is no RootCount.
    for (uint32_t j = i + 1; j < info.NumberOfAlternatives; ++j) {
      BagPtr* bagA = BagPtrCreateWith(type, stack);
      BagPtr* bagB = BagPtrCreateWith(type, stack);
      int overlap = TagsOverlap(info.Alternatives[i].Type, bagA, info.Alternatives[j].Type, bagB, stack);
      BagPtrFree(bagB, stack);
      BagPtrFree(bagA, stack);
      if (overlap) return Fail("CHECK_TYPE_CHOICE_S", ec_WRONG_ALTERNATIVE_TAGS);
    }
  }
  for (uint32_t i = 0; i < info.NumberOfAlternatives; ++i) {
    rc = CheckNode(info.Alternatives[i].Type, list, walk, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  return ec_SUCCESS;
}

// Checks the OPEN node but not its object types; these follow in CheckTypeTree once all
// identifiers are known. An empty object table is accepted, yet the identifier type and path are
// required even then.
int CheckOpenNode(const TypeNode* type, OpenTypeList* list, MemoryStack* stack) {
  const OpenInfo& info = type->Open;
  if (info.Table.NumberOfObjects > 0) {
    if (info.Table.Objects == nullptr) return Fail("CHECK_POINTER", ec_NULL_POINTER, "Object of OPEN Objects");
    for (uint32_t i = 0; i < info.Table.NumberOfObjects; ++i) {
      const OpenObject& o = info.Table.Objects[i];
      if (o.Name == nullptr) return Fail("CHECK_POINTER_TO_NAME", ec_NULL_NAME, "OPEN Object");
      if (o.Type == nullptr) return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, "OPEN Object");
    }
    if (info.PresentSize != 4) return Fail("CHECK_TYPE_OPEN", ec_WRONG_TYPE_SIZE, "OPEN field present");
  }
  if (info.IdentifierType == nullptr) return Fail("CHECK_POINTER", ec_NULL_POINTER, "OPEN identifier type");
  if (info.IdentifierPath == nullptr) return Fail("CHECK_POINTER_TO_NAME", ec_NULL_NAME, "OPEN identifier path");
  if (info.IdentifierType->TypeClass != tc_OPEN_IDENTIFIER) {
    return Fail("CHECK_TYPE_OPEN", ec_OPEN_REFERENCES_OPEN_IDENTIFIER);
  }
  // Registered without a value, since the type check has none. Binding then only has to show that
  // an identifier for this OPEN exists.
  OpenTypeListAddOpenBody(list, type, nullptr, nullptr, stack);
  return ec_SUCCESS;
}

// Kinds whose walk can come back to the same node through a recursive type.
bool CanRecurse(uint8_t typeClass) {
  // OPEN is not listed although its objects can lead back to it, because that loop is broken by
  // `openPath` in CheckObjects. The remaining kinds are leaves and need no entry on the path.
  switch (typeClass) {
    case tc_SEQUENCE: case tc_SET: case tc_SEQUENCE_OF: case tc_SET_OF: case tc_CHOICE:
    case tc_TAGGED: case tc_DEFINED: case tc_SELECTION: case tc_CONSTRAINED: case tc_OPEN_IDENTIFIER:
      return true;
    default:
      return false;
  }
}

// Tests the node's own tag first, then its details, then what lies below it. CheckNode is the way
// in, as it proves the name, the tag class and the kind and guards against endless recursion;
// recursive calls must go through it too.
int CheckNodeBody(const TypeNode* type, OpenTypeList* list, TypeWalk& walk, MemoryStack* stack) {
  int rc;
  switch (type->TypeClass) {
    case tc_BOOLEAN: case tc_NULL: case tc_OBJECT_IDENTIFIER: case tc_REAL:
      return ClassTest(type);
    case tc_INTEGER:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckIntegerNode(type);
    case tc_BIT_STRING: case tc_OCTET_STRING:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckSizedNode(type);
    case tc_NumericString: case tc_PrintableString: case tc_IA5String: case tc_VisibleString:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckCharstringNode(type);
    case tc_ENUMERATED:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckEnumeratedNode(type);
    case tc_SEQUENCE: case tc_SET:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckStructNode(type, list, walk, stack);
    case tc_SEQUENCE_OF: case tc_SET_OF:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckListNode(type, list, walk, stack);
    case tc_TAGGED:
      if (type->Tagged.BaseType == nullptr) return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, "TAGGED");
      if (type->Tagged.TagKind > tk_Implicit) return Fail("CHECK_TYPE_TAGGED", ec_UNKNOWN_TAG_KIND);
      // Implicit tagging replaces the tag of the base, so a base that has none cannot be tagged
      // this way. The null test above has to come first, because this one looks into the base.
      if (type->Tagged.TagKind == tk_Implicit && TaggedBaseIsUntagged(type)) {
        return Fail("CHECK_TYPE_TAGGED_S", ec_WRONG_IMPLICIT_TAGGED);
      }
      return CheckNode(type->Tagged.BaseType, list, walk, stack);
    case tc_CHOICE:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckChoiceNode(type, list, walk, stack);
    case tc_DEFINED: case tc_SELECTION: case tc_CONSTRAINED:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      if (type->Ref.BaseType == nullptr) {
        return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, KindName(type->TypeClass));
      }
      return CheckNode(type->Ref.BaseType, list, walk, stack);
    case tc_OPEN_IDENTIFIER: {
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      if (type->Ref.BaseType == nullptr) return Fail("CHECK_TYPE_REFERENCE", ec_NULL_TYPE_REFERENCE, "OPEN identifier");
      // Like in the value check, the base is walked under a child list, so that open parts inside
      // the identifier are kept below it.
      OpenTypeList* child = OpenTypeListAddIdentifier(list, type, nullptr, stack);
      return CheckNode(type->Ref.BaseType, child, walk, stack);
    }
    case tc_OPEN:
      if ((rc = ClassTest(type)) != ec_SUCCESS) return rc;
      return CheckOpenNode(type, list, stack);
    default:
      return Fail("CHECK_TYPE", ec_UNKNOWN_TYPE_CLASS);
  }
}

// Every node of the tree passes through here, and the tests common to all kinds are made before
// the path is touched. A null type is reported rather than asserted, as type tables are what this
// check is meant to judge.
int CheckNode(const TypeNode* type, OpenTypeList* list, TypeWalk& walk, MemoryStack* stack) {
  if (type == nullptr) return Fail("CHECK_POINTER", ec_NULL_POINTER, "type");
  if (type->Name == nullptr) return Fail("CHECK_POINTER_TO_NAME", ec_NULL_NAME, "type");
  if (!ValidTagClass(type->TagClass)) return Fail("CHECK_TYPE", ec_UNKNOWN_TAG_CLASS);
  if (!ASN1IsSupportedTypeClass(type->TypeClass)) return Fail("CHECK_TYPE", ec_UNKNOWN_TYPE_CLASS);
  if (!CanRecurse(type->TypeClass)) return CheckNodeBody(type, list, walk, stack);
  // A node already on the path is being checked further up.
  if (!BagPtrAdd(walk.path, type, stack)) return ec_SUCCESS;
  int rc = CheckNodeBody(type, list, walk, stack);
  // Taken off again so that a type used in two places is checked in both, each time with the list
  // of that place. After an error the entry stays, which does no harm because the whole check ends
  // then.
  if (rc == ec_SUCCESS) BagPtrRemoveLast(walk.path);
  return rc;
}

// Checks one type with an open-type list of its own: walk the nodes, bind every OPEN to an
// identifier, refuse recursion among the open parts, and only then check the object types. An
// object type comes back here through CheckObjects and so must contain the identifiers for its own
// open parts.
int CheckTypeTree(const TypeNode* type, TypeWalk& walk, MemoryStack* stack) {
  OpenTypeList* root = OpenTypeListCreate(stack);
  int rc = CheckNode(type, root, walk, stack);
  if (rc != ec_SUCCESS) return rc;
  if (!OpenTypeListBind(root, stack)) return Fail("ASN1CheckType", ec_NO_OPEN_TABLE_IDENTIFIER);
  BagPtr* bag = BagPtrCreate(stack);
  int recursive = OpenTypeListIsRecursive(root, bag, stack);
  BagPtrFree(bag, stack);
  if (recursive) return Fail("ASN1CheckType", ec_OPEN_RECURSIVE);
  const TypeNode* open;
  void* value;
  const void* identifierValue;
  BaseBuf* buffer;
  while (OpenTypeListNextOpenBody(root, &open, &value, &identifierValue, &buffer, stack)) {
    rc = CheckObjects(open, walk, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  OpenTypeListFree(root, stack);
  return ec_SUCCESS;
}

int CheckObjects(const TypeNode* open, TypeWalk& walk, MemoryStack* stack) {
  // An object type that holds the same OPEN again is checked once.
  if (!BagPtrAdd(walk.openPath, open, stack)) return ec_SUCCESS;
  const OpenTable& table = open->Open.Table;
  for (uint32_t i = 0; i < table.NumberOfObjects; ++i) {
    int rc = CheckTypeTree(table.Objects[i].Type, walk, stack);
    if (rc != ec_SUCCESS) return rc;
  }
  // Reached only when all objects passed. The entry must be gone before the next OPEN of the
  // enclosing tree is checked, so that `openPath` again holds just the OPEN nodes further up.
  BagPtrRemoveLast(walk.openPath);
  return ec_SUCCESS;
}

// Holds the two bags for one run from a public entry point. There is no destructor: Release must
// be called by hand, which frees the bags in the reverse order of their creation.
struct WalkScope {
  TypeWalk walk;
  MemoryStack* stack;
  explicit WalkScope(MemoryStack* s) : walk{BagPtrCreate(s), BagPtrCreate(s)}, stack(s) {}
  // Released on success only: a failed check leaves its state to the caller's stack.
  void Release() {
    BagPtrFree(walk.openPath, stack);
    BagPtrFree(walk.path, stack);
  }
};

}  // namespace

// Complete check of a type, its open parts and their object types. The value functions here do not
// call it; they assert on a missing base type instead of reporting it, so a type should pass this
// check before values are judged by it.
int ASN1CheckType(const TypeNode* type, MemoryStack* stack) {
  WalkScope scope(stack);
  int rc = CheckTypeTree(type, scope.walk, stack);
  if (rc == ec_SUCCESS) scope.Release();
  return rc;
}

// Checks the nodes only: open parts are left registered in the caller's `list`, neither bound to
// identifiers nor followed into their objects. The caller has to do that, with
// ASN1CheckOpenObjects for the object types of an OPEN.
int ASN1CheckTypeNode(const TypeNode* type, OpenTypeList* list, MemoryStack* stack) {
  WalkScope scope(stack);
  int rc = CheckNode(type, list, scope.walk, stack);
  if (rc == ec_SUCCESS) scope.Release();
  return rc;
}

// Starts with empty paths, so it does not know of an OPEN being checked by a caller; within this
// run a repeated OPEN is still visited once. The `open` node must have passed CheckOpenNode, as
// its table is read here without tests.
int ASN1CheckOpenObjects(const TypeNode* open, MemoryStack* stack) {
  WalkScope scope(stack);
  int rc = CheckObjects(open, scope.walk, stack);
  if (rc == ec_SUCCESS) scope.Release();
  return rc;
}

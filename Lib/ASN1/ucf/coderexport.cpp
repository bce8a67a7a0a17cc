// The built-in type nodes that module descriptors refer to for unconstrained
// components, and kind predicates.
#include "Lib/ASN1/ucf/coderexport.h"

// The nodes fix each type's kind, universal tag and limits, with null bounds and zero minimum
// sizes leaving a type unconstrained. Facts, ChoiceSize and Plan are left out of the initializers,
// so they start at the defaults that mean not yet worked out. The two predicates look only at a
// kind number, never at a node.
const TypeNode yASN1_BOOLEAN = {
    .TypeClass = tc_BOOLEAN, .Name = "yASN1_BOOLEAN", .TagClass = tg_UNIVERSAL, .TagNumber = 1, .Integer = {}};
const TypeNode yASN1_INTEGER = {
    .TypeClass = tc_INTEGER, .Name = "yASN1_INTEGER", .TagClass = tg_UNIVERSAL, .TagNumber = 2,
    .Integer = {.LowerBound = nullptr, .UpperBound = nullptr, .Extensible = 0}};
const TypeNode yASN1_BIT_STRING = {
    .TypeClass = tc_BIT_STRING, .Name = "yASN1_BIT_STRING", .TagClass = tg_UNIVERSAL, .TagNumber = 3,
    .Sized = {.MinSize = 0, .MaxSize = nullptr, .Extensible = 0}};
const TypeNode yASN1_OCTET_STRING = {
    .TypeClass = tc_OCTET_STRING, .Name = "yASN1_OCTET_STRING", .TagClass = tg_UNIVERSAL, .TagNumber = 4,
    .Sized = {.MinSize = 0, .MaxSize = nullptr, .Extensible = 0}};
const TypeNode yASN1_NULL = {
    .TypeClass = tc_NULL, .Name = "yASN1_NULL", .TagClass = tg_UNIVERSAL, .TagNumber = 5, .Integer = {}};
const TypeNode yASN1_OBJECT_IDENTIFIER = {
    .TypeClass = tc_OBJECT_IDENTIFIER, .Name = "yASN1_OBJECT_IDENTIFIER", .TagClass = tg_UNIVERSAL,
    .TagNumber = 6, .Integer = {}};
const TypeNode yASN1_REAL = {
    .TypeClass = tc_REAL, .Name = "yASN1_REAL", .TagClass = tg_UNIVERSAL, .TagNumber = 9, .Integer = {}};

// The kind argument is pasted into the enumerator, so it must match a tc_ name exactly.
#define ASN1_PLAIN_CHARSTRING(kind, number)                                                       \
  const TypeNode yASN1_##kind = {.TypeClass = tc_##kind, .Name = "yASN1_" #kind,                \
                                 .TagClass = tg_UNIVERSAL, .TagNumber = number,                  \
                                 .Chars = {.MinSize = 0, .MaxSize = nullptr, .Extensible = 0,    \
                                           .Alphabet = nullptr, .AlphabetLen = 0}};

// The number is the universal tag, not the TypeClass value: IA5String has tag 22 but kind 28, and
// kind 22 is tc_OPEN.
ASN1_PLAIN_CHARSTRING(IA5String, 22)
ASN1_PLAIN_CHARSTRING(NumericString, 18)
ASN1_PLAIN_CHARSTRING(PrintableString, 19)
ASN1_PLAIN_CHARSTRING(VisibleString, 26)

#undef ASN1_PLAIN_CHARSTRING

bool ASN1IsSupportedTypeClass(uint8_t typeClass) {
  // Numbers outside the enumeration reach the default and give false, as do tc_Unknown and kinds
  // such as tc_UTCTime.
  switch (typeClass) {
    case tc_BOOLEAN: case tc_INTEGER: case tc_BIT_STRING: case tc_OCTET_STRING: case tc_NULL:
    case tc_OBJECT_IDENTIFIER: case tc_REAL: case tc_ENUMERATED: case tc_SEQUENCE: case tc_SET:
    case tc_SEQUENCE_OF: case tc_SET_OF: case tc_TAGGED: case tc_CHOICE: case tc_DEFINED:
    case tc_SELECTION: case tc_CONSTRAINED: case tc_OPEN_IDENTIFIER: case tc_OPEN:
    case tc_NumericString: case tc_PrintableString: case tc_IA5String: case tc_VisibleString:
      return true;
    default:
      return false;
  }
}

// These kinds are numbered 23, 24, 28 and 32 with other kinds in between, so a range test would
// not do.
bool ASN1IsCharstringClass(uint8_t typeClass) {
  return typeClass == tc_NumericString || typeClass == tc_PrintableString ||
         typeClass == tc_IA5String || typeClass == tc_VisibleString;
}

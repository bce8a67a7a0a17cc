// Value and type printers in ASN.1 notation. The message trace copies the
// value text into the log, so every character here is part of the format.
#include "Lib/ASN1/ucf/coderprint.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codercheck.h"
#include "Lib/ASN1/ucf/codererror.h"

namespace {

const char* const kTypeClassNames[] = {
    "Unknown type",     "BOOLEAN",         "INTEGER",          "BIT STRING",
    "OCTET STRING",     "NULL",            "OBJECT IDENTIFIER", "ObjectDescriptor",
    "EXTERNAL",         "REAL",            "ENUMERATED",       "EMBEDDED PDV",
    "SEQUENCE",         "SET",             "SEQUENCE OF",      "SET OF",
    "TAGGED",           "CHOICE",          "DEFINED",          "SELECTION",
    "CONSTRAINED",      "OPEN identifier", "OPEN",             "NumericString",
    "PrintableString",  "TeletexString",   "T61String",        "VideotexString",
    "IA5String",        "UTCTime",         "GeneralizedTime",  "GraphicString",
    "VisibleString",    "ISO646String",    "GeneralString",    "UniversalString",
    "CHARACTER STRING", "BMPString",
};
constexpr uint32_t kTypeClassCount = sizeof(kTypeClassNames) / sizeof(kTypeClassNames[0]);

const void* At(const void* value, uint32_t offset) {
  return static_cast<const char*>(value) + offset;
}

void PrintHexByte(FILE* out, uint8_t b) {
  fputc(ASN1HexDigits[b >> 4], out);
  fputc(ASN1HexDigits[b & 0x0F], out);
}

// Names and numbers of values go out without the format parser: the
// message trace prints every message it logs, and they are most of it.
void PrintName(FILE* out, const char* name) { fputs(name != nullptr ? name : "(null)", out); }

// What "%d" of a signed and "%u" of an unsigned 32-bit number print.
void PrintDecimal(FILE* out, int64_t v) {
  char digits[24];
  char* p = digits + sizeof digits;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  fwrite(p, 1, static_cast<size_t>(digits + sizeof digits - p), out);
}

char Printable(uint8_t c) { return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.'; }

// -------------------------------------------------------------- value kinds

void PrintReal(FILE* out, double v) {
  if (v == 0.0) {
    fputs("0", out);
    return;
  }
  // The largest finite doubles stand for the infinities; IEEE infinities and
  // not-a-number get their own names so that printing always ends.
  if (std::isnan(v)) {
    fputs("NOT-A-NUMBER", out);
    return;
  }
  if (v <= -DBL_MAX) {
    fputs("MINUS-INFINITY", out);
    return;
  }
  if (v >= DBL_MAX) {
    fputs("PLUS-INFINITY", out);
    return;
  }
  const double limit = 2147483647.0;
  double m = std::fabs(v);
  const int sign = v < 0 ? -1 : 1;
  int exponent = 0;
  if (m >= limit) {
    while (m > limit) {
      m /= 2;
      ++exponent;
    }
  } else {
    double t = 2 * m;
    while (t < limit) {
      m = t;
      --exponent;
      if (m == std::floor(m)) break;
      t = 2 * m;
    }
  }
  const int mantissa = sign * static_cast<int>(m);
  fprintf(out, "{ mantissa %d, base %d, exponent %d }", mantissa, 2, exponent);
}

void PrintObjectIdentifier(FILE* out, const ObjectIdentifier& oid) {
  fputc('{', out);
  const SequenceOfNode* first = oid.head;
  const SequenceOfNode* second = first->next;
  PrintDecimal(out, ObjectIdentifierArc(first));
  fputc(' ', out);
  PrintDecimal(out, ObjectIdentifierArc(second));
  for (const SequenceOfNode* n = second->next; n; n = n->next) {
    fputc(' ', out);
    PrintDecimal(out, ObjectIdentifierArc(n));
  }
  fputc('}', out);
}

void PrintOctetString(FILE* out, const OctetString& s) {
  fputc('\'', out);
  for (int32_t i = 0; i < s.length; ++i) PrintHexByte(out, s.data[i]);
  fputs("'H", out);
}

void PrintBitString(FILE* out, const BitString& s) {
  fputc('\'', out);
  for (int32_t i = 0; i < s.length; ++i) PrintDecimal(out, s.data[i]);
  fputs("'B  -- '", out);
  for (int32_t i = 0; i < s.length; i += 8) {
    uint8_t octet = 0;
    for (int32_t j = 0; j < 8; ++j) {
      const uint8_t bit = i + j < s.length ? s.data[i + j] : 0;
      octet = static_cast<uint8_t>(octet | (bit ? 0x80 >> j : 0));
    }
    PrintHexByte(out, octet);
  }
  fputs("'H --", out);
}

void PrintCharstring(FILE* out, Charstring text) {
  const uint8_t* chars = reinterpret_cast<const uint8_t*>(text + 1);
  fputc('"', out);
  for (const uint8_t* p = chars; *p; ++p) fputc(Printable(*p), out);
  fputs("\"  -- '", out);
  for (const uint8_t* p = chars; *p; ++p) PrintHexByte(out, *p);
  fputs("'H --", out);
}

// ",\n" and an extension marker on a line of its own, one level in.
void PrintMarkerLine(FILE* out, uint32_t level) {
  fputs(",\n", out);
  ASN1PrintIndent(out, level + 2);
  fputs("...", out);
}

// Ends a braced member list: a line break, then "}" at the type's level.
void PrintClosingBrace(FILE* out, uint32_t level) {
  fputc('\n', out);
  ASN1PrintIndent(out, level);
  fputc('}', out);
}

int32_t PrintStruct(FILE* out, const TypeNode* type, const void* value, MemoryStack* stack,
                    uint32_t level) {
  const StructInfo& s = type->Struct;
  fputs("{\n", out);
  bool first = true;
  for (uint32_t i = 0; i < s.NumberOfComponents; ++i) {
    const Component& c = s.Components[i];
    if (!ComponentIsPresent(c, value)) continue;
    if (!first) fputs(",\n", out);
    first = false;
    ASN1PrintIndent(out, level + 2);
    PrintName(out, c.Name);
    fputc(' ', out);
    if (int32_t rc = ASN1PrintValueNode(out, c.Type, At(value, c.Offset), stack, level + 2)) {
      return rc;
    }
  }
  PrintClosingBrace(out, level);
  return 0;
}

int32_t PrintSequenceOf(FILE* out, const TypeNode* type, const void* value, MemoryStack* stack,
                        uint32_t level) {
  const SequenceOf& list = *static_cast<const SequenceOf*>(value);
  fputs("{\n", out);
  for (const SequenceOfNode* n = list.head; n; n = n->next) {
    ASN1PrintIndent(out, level + 2);
    if (int32_t rc =
            ASN1PrintValueNode(out, type->List.ElementType, SequenceOfNodeValue(n), stack, level + 2)) {
      return rc;
    }
    fputs(n->next ? ",\n" : "\n", out);
  }
  ASN1PrintIndent(out, level);
  fputc('}', out);
  return 0;
}

int32_t PrintSetOf(FILE* out, const TypeNode* type, const void* value, MemoryStack* stack,
                   uint32_t level) {
  const SequenceOf& list = *static_cast<const SequenceOf*>(value);
  fputs("{\n", out);
  for (const SetOfNode* n = reinterpret_cast<const SetOfNode*>(list.head); n; n = n->next) {
    for (uint32_t k = 0; k < n->NoOfItems; ++k) {
      ASN1PrintIndent(out, level + 2);
      if (int32_t rc =
              ASN1PrintValueNode(out, type->List.ElementType, SetOfNodeValue(n), stack, level + 2)) {
        return rc;
      }
      const bool last = !n->next && k + 1 == n->NoOfItems;
      fputs(last ? "\n" : ",\n", out);
    }
  }
  ASN1PrintIndent(out, level);
  fputc('}', out);
  return 0;
}

int32_t PrintChoice(FILE* out, const TypeNode* type, const void* value, MemoryStack* stack,
                    uint32_t level) {
  const ChoiceInfo& ch = type->Choice;
  const uint32_t present = ASN1GetPresent(value);
  uint32_t i = 0;
  while (i < ch.NumberOfAlternatives && !(ch.Alternatives[i].Presence == ap_Normal &&
                                          ch.Alternatives[i].InterfaceTag == present)) {
    ++i;
  }
  const TypeNode* ChoiceType = type;
  ASN1_ASSERT(i < ChoiceType->Choice.NumberOfAlternatives);
  const Alternative& alt = ch.Alternatives[i];
  PrintName(out, alt.Name);
  fputc(':', out);
  return ASN1PrintValueNode(out, alt.Type, At(value, ch.UnionOffset), stack, level + 2);
}

int32_t PrintOpen(FILE* out, const TypeNode* type, const void* value, MemoryStack* stack,
                  uint32_t level) {
  const OpenInfo& o = type->Open;
  const uint32_t present = ASN1GetPresent(value);
  uint32_t i = 0;
  while (i < o.Table.NumberOfObjects && o.Table.Objects[i].InterfaceTag != present) ++i;
  const TypeNode* OpenType = type;
  ASN1_ASSERT(i < OpenType->Open.Table.NumberOfObjects);
  const OpenObject& obj = o.Table.Objects[i];
  PrintName(out, obj.Name);
  fputc(':', out);
  return ASN1PrintValueNode(out, obj.Type, At(value, o.UnionOffset), stack, level + 2);
}

// --------------------------------------------------------------- type kinds

void PrintAlphabet(FILE* out, const CharstringInfo& z) {
  fputc('"', out);
  for (uint32_t i = 0; i < z.AlphabetLen; ++i) fputc(Printable(static_cast<uint8_t>(z.Alphabet[i])), out);
  fputc('"', out);
}

void PrintIntegerType(FILE* out, const TypeNode* type) {
  const IntegerInfo& z = type->Integer;
  fputs(ASN1TypeClassName(type), out);
  if (z.LowerBound || z.UpperBound) {
    if (z.LowerBound) {
      fprintf(out, " (%d ", *z.LowerBound);
    } else {
      fputs(" (MIN ", out);
    }
    if (z.UpperBound) {
      fprintf(out, ".. %d", *z.UpperBound);
    } else {
      fputs(".. MAX", out);
    }
    if (z.Extensible) fputs(", ...", out);
    fputc(')', out);
  } else if (z.Extensible) {
    fputs(" (...)", out);
  }
}

void PrintSizedType(FILE* out, const TypeNode* type) {
  const SizedInfo& z = type->Sized;
  fputs(ASN1TypeClassName(type), out);
  if (z.MaxSize) {
    fprintf(out, " ( SIZE (%d .. %d", z.MinSize, *z.MaxSize);
    if (z.Extensible) fputs(", ...", out);
    fputs(") )", out);
  } else if (z.Extensible) {
    fputs(" ( SIZE (...) )", out);
  }
}

void PrintCharstringType(FILE* out, const TypeNode* type) {
  const CharstringInfo& z = type->Chars;
  fputs(ASN1TypeClassName(type), out);
  if (z.AlphabetLen > 0 && z.Alphabet) {
    fputs("( FROM (", out);
    PrintAlphabet(out, z);
    fputc(')', out);
    if (z.MaxSize) {
      fprintf(out, " ^ SIZE (%d .. %d", z.MinSize, *z.MaxSize);
      if (z.Extensible) fputs(", ...", out);
      // Closes the size and the outer constraint, so the text stays balanced.
      fputs(") )", out);
    } else {
      fputs(" )", out);
    }
  } else if (z.MaxSize) {
    fprintf(out, "( SIZE (%d .. %d", z.MinSize, *z.MaxSize);
    if (z.Extensible) fputs(", ...", out);
    fputs(") )", out);
  } else if (z.Extensible) {
    fputs("( SIZE (...) )", out);
  }
}

void PrintEnumeratedType(FILE* out, const TypeNode* type, uint32_t level) {
  const EnumeratedInfo& e = type->Enumerated;
  fprintf(out, "%s {\n", ASN1TypeClassName(type));
  bool first = true;
  for (uint32_t i = 0; i < e.NumberOfItems; ++i) {
    const EnumItem& item = e.Items[i];
    if (item.ItemFlag != if_FromRoot) continue;
    if (!first) fputs(",\n", out);
    first = false;
    ASN1PrintIndent(out, level + 2);
    fprintf(out, "%s(%d)", item.Name, item.Number);
  }
  if (e.RootCount) {
    PrintMarkerLine(out, level);
    if (*e.RootCount < e.NumberOfItems) {
      for (uint32_t i = 0; i < e.NumberOfItems; ++i) {
        const EnumItem& item = e.Items[i];
        if (item.ItemFlag == if_FromRoot) continue;
        fputs(",\n", out);
        ASN1PrintIndent(out, level + 2);
        fprintf(out, "%s(%d)", item.Name, item.Number);
      }
    }
  }
  PrintClosingBrace(out, level);
}

int32_t PrintDefaultValue(FILE* out, const Component& c, MemoryStack* stack, uint32_t level) {
  void* block = MemStackAlloc(stack, c.Size > 0 ? c.Size : 1);
  c.DefaultInit(block);
  const int32_t rc = ASN1PrintValueNode(out, c.Type, block, stack, level);
  if (rc) return rc;
  if (c.DefaultFree) c.DefaultFree(block);
  MemStackFree(stack, block);
  return 0;
}

int32_t PrintStructType(FILE* out, const TypeNode* type, MemoryStack* stack, uint32_t level) {
  const StructInfo& s = type->Struct;
  fprintf(out, "%s {\n", ASN1TypeClassName(type));
  for (uint32_t i = 0; i < s.NumberOfComponents; ++i) {
    const Component& c = s.Components[i];
    if (i > 0) fputs(",\n", out);
    if (s.RootCount && i == *s.RootCount) {
      ASN1PrintIndent(out, level + 2);
      fputs("...,\n", out);
    }
    if (s.AdditionsEnd && i == *s.AdditionsEnd) {
      ASN1PrintIndent(out, level + 2);
      fputs("...,\n", out);
    }
    ASN1PrintIndent(out, level + 2);
    fprintf(out, "%s ", c.Name);
    if (int32_t rc = ASN1PrintTypeNode(out, c.Type, stack, level + 2)) return rc;
    fputs(ASN1PresenceText(&c), out);
    if (c.Presence == cp_Default) {
      if (int32_t rc = PrintDefaultValue(out, c, stack, level + 2)) return rc;
    }
  }
  if ((s.RootCount && *s.RootCount == s.NumberOfComponents) ||
      (s.AdditionsEnd && *s.AdditionsEnd == s.NumberOfComponents)) {
    PrintMarkerLine(out, level);
  }
  PrintClosingBrace(out, level);
  return 0;
}

int32_t PrintListType(FILE* out, const TypeNode* type, MemoryStack* stack, uint32_t level) {
  const ListInfo& l = type->List;
  fputs(type->TypeClass == tc_SEQUENCE_OF ? "SEQUENCE " : "SET ", out);
  if (l.MaxSize) {
    fprintf(out, "SIZE (%d..%d", l.MinSize, *l.MaxSize);
    if (l.Extensible) fputs(",...", out);
    fputs(") ", out);
  } else if (l.Extensible) {
    fputs("SIZE (...) ", out);
  }
  fputs("OF ", out);
  return ASN1PrintTypeNode(out, l.ElementType, stack, level + 2);
}

int32_t PrintChoiceType(FILE* out, const TypeNode* type, MemoryStack* stack, uint32_t level) {
  const ChoiceInfo& ch = type->Choice;
  fprintf(out, "%s {\n", ASN1TypeClassName(type));
  for (uint32_t i = 0; i < ch.NumberOfAlternatives; ++i) {
    const Alternative& a = ch.Alternatives[i];
    if (i > 0) fputs(",\n", out);
    if (ch.RootCount && i == *ch.RootCount) {
      ASN1PrintIndent(out, level + 2);
      fputs("...,\n", out);
    }
    ASN1PrintIndent(out, level + 2);
    fprintf(out, "%s ", a.Name);
    if (int32_t rc = ASN1PrintTypeNode(out, a.Type, stack, level + 2)) return rc;
  }
  if (ch.RootCount && *ch.RootCount == ch.NumberOfAlternatives) {
    PrintMarkerLine(out, level);
  }
  PrintClosingBrace(out, level);
  return 0;
}

int32_t PrintOpenType(FILE* out, const TypeNode* type, MemoryStack* stack, uint32_t level) {
  const OpenInfo& o = type->Open;
  fprintf(out, " -- open type (%s) --  CHOICE {\n", o.IdentifierPath);
  for (uint32_t i = 0; i < o.Table.NumberOfObjects; ++i) {
    const OpenObject& obj = o.Table.Objects[i];
    if (i > 0) fputs(",\n", out);
    ASN1PrintIndent(out, level + 2);
    for (const char* p = obj.Name; *p; ++p) {
      fputc(std::tolower(static_cast<unsigned char>(*p)), out);
    }
    fputs("  ", out);
    if (int32_t rc = ASN1PrintTypeNode(out, obj.Type, stack, level + 2)) return rc;
  }
  PrintClosingBrace(out, level);
  return 0;
}

bool UnsupportedKind() { return false; }

}  // namespace

// ----------------------------------------------------------------- names

const char* ASN1TypeName(const TypeNode* type) {
  const char* underscore = std::strchr(type->Name, '_');
  return underscore ? underscore + 1 : type->Name;
}

const char* ASN1TypeClassName(const TypeNode* type) {
  const uint32_t tc = type->TypeClass;
  return tc < kTypeClassCount ? kTypeClassNames[tc] : kTypeClassNames[0];
}

const char* ASN1TagClassName(const TypeNode* type) {
  switch (type->TagClass) {
    case tg_UNIVERSAL:
      return "UNIVERSAL ";
    case tg_APPLICATION:
      return "APPLICATION ";
    case tg_CONTEXT:
      return "";
    case tg_PRIVATE:
      return "PRIVATE ";
  }
  ASN1_ASSERT(UnsupportedKind());
  return "";
}

uint32_t ASN1TagNumber(const TypeNode* type) { return type->TagNumber; }

const char* ASN1TagKindText(uint8_t tagKind) {
  if (tagKind == tk_Explicit) return "EXPLICIT ";
  ASN1_ASSERT(tagKind == tk_Implicit);
  return "IMPLICIT ";
}

const char* ASN1PresenceText(const Component* component) {
  switch (component->Presence) {
    case cp_Mandatory:
    case cp_Flagged:
      return "";
    case cp_Optional:
    case cp_Present:
    case cp_Absent:
      return " OPTIONAL";
    case cp_Default:
      return " DEFAULT ";
  }
  ASN1_ASSERT(UnsupportedKind());
  return "";
}

void ASN1PrintIndent(FILE* out, uint32_t n) {
  static const char kBlanks[] = "                                ";
  constexpr uint32_t kRun = sizeof kBlanks - 1;
  for (; n > kRun; n -= kRun) fwrite(kBlanks, 1, kRun, out);
  fwrite(kBlanks, 1, n, out);
}

// ---------------------------------------------------------------- printers

int32_t ASN1PrintValueNode(FILE* out, const TypeNode* type, const void* value,
                           MemoryStack* stack, uint32_t level) {
  switch (type->TypeClass) {
    case tc_BOOLEAN:
      fputs(*static_cast<const int32_t*>(value) ? "TRUE" : "FALSE", out);
      return 0;
    case tc_INTEGER:
      PrintDecimal(out, *static_cast<const int32_t*>(value));
      return 0;
    case tc_ENUMERATED: {
      const EnumItem& item = type->Enumerated.Items[*static_cast<const uint32_t*>(value)];
      PrintName(out, item.Name);
      fputs("  -- ", out);
      PrintDecimal(out, item.Number);
      fputs(" --", out);
      return 0;
    }
    case tc_NULL:
      fputs("NULL", out);
      return 0;
    case tc_REAL:
      PrintReal(out, *static_cast<const double*>(value));
      return 0;
    case tc_OBJECT_IDENTIFIER:
      PrintObjectIdentifier(out, *static_cast<const ObjectIdentifier*>(value));
      return 0;
    case tc_OCTET_STRING:
      PrintOctetString(out, *static_cast<const OctetString*>(value));
      return 0;
    case tc_BIT_STRING:
      PrintBitString(out, *static_cast<const BitString*>(value));
      return 0;
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString:
      PrintCharstring(out, *static_cast<const Charstring*>(value));
      return 0;
    case tc_SEQUENCE:
    case tc_SET:
      return PrintStruct(out, type, value, stack, level);
    case tc_SEQUENCE_OF:
      return PrintSequenceOf(out, type, value, stack, level);
    case tc_SET_OF:
      return PrintSetOf(out, type, value, stack, level);
    case tc_CHOICE:
      return PrintChoice(out, type, value, stack, level);
    case tc_OPEN:
      return PrintOpen(out, type, value, stack, level);
    case tc_TAGGED:
      return ASN1PrintValueNode(out, type->Tagged.BaseType, value, stack, level);
    case tc_DEFINED:
    case tc_SELECTION:
    case tc_CONSTRAINED:
    case tc_OPEN_IDENTIFIER:
      return ASN1PrintValueNode(out, type->Ref.BaseType, value, stack, level);
    default:
      break;
  }
  ASN1_ASSERT(UnsupportedKind());
  return 0;
}

int32_t ASN1PrintTypeNode(FILE* out, const TypeNode* type, MemoryStack* stack, uint32_t level) {
  switch (type->TypeClass) {
    case tc_BOOLEAN:
    case tc_NULL:
    case tc_OBJECT_IDENTIFIER:
    case tc_REAL:
      fputs(ASN1TypeClassName(type), out);
      return 0;
    case tc_INTEGER:
      PrintIntegerType(out, type);
      return 0;
    case tc_BIT_STRING:
    case tc_OCTET_STRING:
      PrintSizedType(out, type);
      return 0;
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString:
      PrintCharstringType(out, type);
      return 0;
    case tc_ENUMERATED:
      PrintEnumeratedType(out, type, level);
      return 0;
    case tc_SEQUENCE:
    case tc_SET:
      return PrintStructType(out, type, stack, level);
    case tc_SEQUENCE_OF:
    case tc_SET_OF:
      return PrintListType(out, type, stack, level);
    case tc_TAGGED:
      fprintf(out, "[%s%u] %s", ASN1TagClassName(type), ASN1TagNumber(type),
              ASN1TagKindText(type->Tagged.TagKind));
      return ASN1PrintTypeNode(out, type->Tagged.BaseType, stack, level);
    case tc_CHOICE:
      return PrintChoiceType(out, type, stack, level);
    case tc_OPEN:
      return PrintOpenType(out, type, stack, level);
    case tc_DEFINED:
    case tc_SELECTION:
    case tc_CONSTRAINED:
    case tc_OPEN_IDENTIFIER:
      return ASN1PrintTypeNode(out, type->Ref.BaseType, stack, level);
    default:
      break;
  }
  ASN1_ASSERT(UnsupportedKind());
  return 0;
}

int32_t ASN1PrintValue(FILE* out, const TypeNode* type, const void* value) {
  MemoryStack* stack = MemStackCreate();
  int32_t errorcode = ASN1CheckOpenValue(type, value, stack);
  if (errorcode == 0) {
    PrintName(out, ASN1TypeName(type));
    fputs(" ::= ", out);
    errorcode = ASN1PrintValueNode(out, type, value, stack, 0);
    fputc('\n', out);
  }
  MemStackRelease(stack, errorcode);
  return errorcode;
}

int32_t ASN1PrintType(FILE* out, const TypeNode* type) {
  MemoryStack* stack = MemStackCreate();
  fprintf(out, "%s ::= ", ASN1TypeName(type));
  const int32_t errorcode = ASN1PrintTypeNode(out, type, stack, 0);
  fputc('\n', out);
  MemStackRelease(stack, errorcode);
  return errorcode;
}

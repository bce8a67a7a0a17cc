// PER encoder: entry point, complete encodings, the value dispatch and the
// basic kinds. The constructed kinds are in coderperencodeconstructed.cpp.
#include "Lib/ASN1/per/coderperencode.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Lib/ASN1/per/coderperencodekinds.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codercheck.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codertypefacts.h"
#include "Lib/ASN1/ucf/codertypeplan.h"

namespace {

// ----------------------------------------------------------------- BOOLEAN

int EncBoolean(const PEREncBits& w, const void* value) {
  // Just the exact value 1 gives a set bit; another nonzero number would go out as 0, so the
  // encoder relies on the value check to keep BOOLEAN to 0 and 1.
  return PEREncPutBit(w, *static_cast<const int32_t*>(value) == 1 ? 1 : 0);
}

// ----------------------------------------------------------------- INTEGER

int EncInteger(const PEREncBits& w, const TypeNode* type, const void* value) {
  const int32_t v = *static_cast<const int32_t*>(value);
  const int32_t* lower = type->Integer.LowerBound;
  const int32_t* upper = type->Integer.UpperBound;
  if (type->Integer.Extensible == 1) {
    // A missing bound excludes nothing. With extensible bounds 0..7, 9 is written as bit 1 and
    // then as an unconstrained integer, while 5 is written as bit 0 and then as offset 5 in a
    // range of 8.
    const bool outside = (lower && v < *lower) || (upper && v > *upper);
    if (int rc = PEREncPutBit(w, outside ? 1 : 0)) return rc;
    if (outside) return PEREncUnconstrained(w, v);
  }
  // An upper bound alone does not shorten the encoding: PER counts offsets from the lower bound,
  // so without one the value goes out whole.
  if (!lower) return PEREncUnconstrained(w, v);
  // Offsets and ranges in unsigned arithmetic: no signed overflow for any bounds.
  const uint32_t offset = static_cast<uint32_t>(v) - static_cast<uint32_t>(*lower);
  if (upper) {
    // For bounds -5..10 and v = 3 the offset is 8 and the range 16. When the bounds span all of
    // int32_t the sum wraps to 0, so a range of 0 stands for 2^32 here.
    const uint32_t range = static_cast<uint32_t>(*upper) - static_cast<uint32_t>(*lower) + 1u;
    return PEREncConstrained(w, offset, range);
  }
  return PEREncSemiConstrained(w, offset);
}

// -------------------------------------------------------------- ENUMERATED

int EncEnumerated(const PEREncBits& w, const TypeNode* type, const void* value) {
  const EnumeratedInfo& e = type->Enumerated;
  const uint32_t position = *static_cast<const uint32_t*>(value);
  // The value is a position in Items, not the number of the enumeration item; what gets written is
  // the item's Index. Read as unsigned, a negative position becomes huge and fails this test as
  // well.
  ASN1_ASSERT(position < e.NumberOfItems);
  const EnumItem& item = e.Items[position];
  // Without a root count the type is not extensible, so no extension bit is written and the range
  // covers all the items.
  if (!e.RootCount) return PEREncConstrained(w, item.Index, e.NumberOfItems);
  if (item.ItemFlag != if_FromExtension) {
    if (int rc = PEREncPutBit(w, 0)) return rc;
    return PEREncConstrained(w, item.Index, *e.RootCount);
  }
  if (int rc = PEREncPutBit(w, 1)) return rc;
  // Index is written as it stands, with no root count subtracted, unlike the extension alternative
  // of a CHOICE in the planned walk.
  return PEREncNormallySmall(w, item.Index);
}

// -------------------------------------------------------------------- REAL

// Octets of v (1 to 4 of them), most significant first, after an alignment.
int PutWord(const PEREncBits& w, uint32_t v, uint32_t octets) {
  // With octets = 2, 0x1234 goes out as 0x12 and then 0x34. Dropping the high octets of a negative
  // number keeps its two's complement form, provided the count was chosen for signed values.
  for (uint32_t i = octets; i > 0; --i) {
    if (int rc = PEREncPutAlignedOctet(w, static_cast<uint8_t>(v >> (8 * (i - 1))))) return rc;
  }
  return 0;
}

int EncReal(const PEREncBits& w, const void* value) {
  const double v = *static_cast<const double*>(value);
  // Not a number has no form in the value model (and the normalisation below
  // would never end on it): refuse it.
  if (std::isnan(v)) {
    ASN1Error("PEREncode", ec_WRONG_VALUE, "REAL");
    return ec_WRONG_VALUE;
  }
  if (int rc = PEREncAlign(w)) return rc;
  // Zero is a length of 0 with no contents. Negative zero compares equal to 0.0 and so loses its
  // sign here.
  if (v == 0.0) return PEREncPutAlignedOctet(w, 0x00);
  // The largest finite doubles stand for the infinities; the IEEE infinities
  // take the same forms.
  if (v >= DBL_MAX || v <= -DBL_MAX) {
    // A length of 1, then the single contents octet for plus or minus infinity.
    if (int rc = PEREncPutAlignedOctet(w, 0x01)) return rc;
    return PEREncPutAlignedOctet(w, v > 0 ? 0x40 : 0x41);
  }
  // 0x80 marks the binary form with base 2 and no scaling. 0x40 is the sign of the mantissa, kept
  // apart so that m is positive from here on, and the low two bits take the exponent's length
  // below.
  uint8_t first = 0x80;
  double m = v;
  if (v < 0) {
    first |= 0x40;
    m = -v;
  }
  const double limit = 2147483647.0;
  int32_t e = 0;
  // The loops keep |v| equal to m * 2^e while bringing m within int32_t. 2^32 is halved twice, to
  // m = 2^30 and e = 2.
  if (m >= limit) {
    while (m > limit) {
      m /= 2;
      ++e;
    }
  } else {
    // Doubling goes on until m is whole or another doubling would reach the limit. The test for a
    // whole number follows the doubling, so 1.0 becomes m = 2, e = -1, and 0.75 becomes m = 3, e =
    // -2. Moving the test would change the octets written.
    for (;;) {
      if (2 * m >= limit) break;
      m *= 2;
      --e;
      if (m == std::floor(m)) break;
    }
  }
  // The cast cannot overflow, as m is at most 2147483647. A fraction still left is cut off, so a
  // double with more significant bits than fit loses its lowest ones.
  const int32_t mantissa = static_cast<int32_t>(m);
  const uint32_t E = PEREncSignedOctets(e);
  const uint32_t M = PEREncSignedOctets(mantissa);
  first = static_cast<uint8_t>(first | (E - 1));
  // The length counts the first octet, exponent and mantissa, plus the separate exponent count
  // that the format requires when the low two bits are 3. For 1.0 the octets are 03 80 FF 02:
  // length 3, first octet, exponent -1, mantissa 2.
  const uint32_t length = 1 + E + M + (E == 4 ? 1 : 0);
  if (int rc = PEREncPutAlignedOctet(w, static_cast<uint8_t>(length))) return rc;
  if (int rc = PEREncPutAlignedOctet(w, first)) return rc;
  if (E == 4) {
    if (int rc = PEREncPutAlignedOctet(w, 0x04)) return rc;
  }
  if (int rc = PutWord(w, static_cast<uint32_t>(e), E)) return rc;
  return PutWord(w, static_cast<uint32_t>(mantissa), M);
}

// ------------------------------------------------ BIT STRING, OCTET STRING

int EncByteString(const PEREncBits& w, const TypeNode* type, const void* value, bool bits) {
  const OctetString& s = *static_cast<const OctetString*>(value);
  const SizedInfo& z = type->Sized;
  // The writer works on its own copy of the bit state, so PEREncWriterBack has to run before
  // returning, on failure too; it also hands on the code.
  PerWriter x = PEREncWriterOf(w);
  const int rc = PerPutSized(x, static_cast<uint32_t>(s.length), z.MinSize, z.MaxSize != nullptr,
                             z.MaxSize != nullptr ? *z.MaxSize : 0, z.Extensible == 1, bits ? 1 : 8, true,
                             [&](uint32_t from, uint32_t count) {
                               // Both from and count are in items, bits or octets according to the
                               // type. Since from is added straight to the data pointer, each item
                               // takes one octet in memory, even for a BIT STRING.
                               return PerPutStringItems<true>(x, s.data + from, count, bits);
                             });
  return PEREncWriterBack(x, w, rc);
}

// ------------------------------------------------------- character strings

int EncCharstring(const PEREncBits& w, const TypeNode* type, const void* value) {
  const char* text = *static_cast<const Charstring*>(value);
  // The characters start after the first char of the stored string, which is not part of the text;
  // the length is counted from the same place.
  const uint8_t* chars = reinterpret_cast<const uint8_t*>(text + 1);
  const uint32_t n = static_cast<uint32_t>(std::strlen(text + 1));
  const CharstringInfo& z = type->Chars;
  const ASN1CharForm f = ASN1CharFormOf(type);
  const uint32_t lenBits = f.bits;
  ASN1_ASSERT(lenBits <= 8);
  PerWriter x = PEREncWriterOf(w);
  const int rc = PerPutSized(x, n, z.MinSize, z.MaxSize != nullptr, z.MaxSize != nullptr ? *z.MaxSize : 0,
                             z.Extensible == 1, f.bits, true, [&](uint32_t from, uint32_t count) {
                               return PerPutChars<true>(x, f, chars + from, count);
                             });
  return PEREncWriterBack(x, w, rc);
}

// ------------------------------------------------------- OBJECT IDENTIFIER

int EncObjectIdentifier(const PEREncBits& w, const void* value, MemoryStack* stack) {
  // The value check guarantees two arcs at least, the first 0..2 and the
  // second 0..39, so the first subidentifier cannot overflow.
  PerWriter x = PEREncWriterOf(w);
  // The stack goes by address because the helper is shared with the planned walk, whose stack may
  // not have been made yet.
  return PEREncWriterBack(x, w, PerPutIdentifier(x, *static_cast<const ObjectIdentifier*>(value), &stack));
}

}  // namespace

// ---------------------------------------------------------- size constraints

int PEREncSizePrefix(const PEREncBits& w, int32_t n, int32_t minSize, const int32_t* maxSize,
                     uint8_t extensible, PEREncSizeForm* form) {
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPutSizePrefix(x, n, minSize, maxSize != nullptr, maxSize != nullptr ? *maxSize : 0,
                                                 extensible == 1, form));
}

// ------------------------------------------------------------- the dispatch

int PEREncVal(BaseBuf* b, const TypeNode* type, const void* value, uint8_t* prevOctet,
              uint32_t* prevBitsSize, MemoryStack* stack) {
  // This holds pointers to the caller's bit state, so successive values pack into the same partial
  // octet with no padding between them.
  const PEREncBits w{b, prevOctet, prevBitsSize};
  // Tags and references are looked through here rather than by recursion.
  for (;;) {
    if (type->TypeClass == tc_TAGGED) {
      type = type->Tagged.BaseType;
    } else if (type->TypeClass == tc_DEFINED || type->TypeClass == tc_SELECTION ||
               type->TypeClass == tc_CONSTRAINED || type->TypeClass == tc_OPEN_IDENTIFIER) {
      type = type->Ref.BaseType;
    } else {
      break;
    }
  }
  switch (type->TypeClass) {
    case tc_BOOLEAN:
      return EncBoolean(w, value);
    case tc_INTEGER:
      return EncInteger(w, type, value);
    case tc_BIT_STRING:
      return EncByteString(w, type, value, true);
    case tc_OCTET_STRING:
      return EncByteString(w, type, value, false);
    case tc_NULL:
      // NULL adds no bits; when it is the whole value, PEREncodeWhole supplies the single 0x00
      // octet.
      return 0;
    case tc_OBJECT_IDENTIFIER:
      return EncObjectIdentifier(w, value, stack);
    case tc_REAL:
      return EncReal(w, value);
    case tc_ENUMERATED:
      return EncEnumerated(w, type, value);
    case tc_SEQUENCE:
    case tc_SET:
      return PEREncSequence(w, type, value, stack);
    case tc_SEQUENCE_OF:
      return PEREncSequenceOf(w, type, value, stack);
    case tc_SET_OF:
      return PEREncSetOf(w, type, value, stack);
    case tc_TAGGED:
      return PEREncVal(b, type->Tagged.BaseType, value, prevOctet, prevBitsSize, stack);
    case tc_CHOICE:
      return PEREncChoice(w, type, value, stack);
    case tc_DEFINED:
    case tc_SELECTION:
    case tc_CONSTRAINED:
    case tc_OPEN_IDENTIFIER:
      return PEREncVal(b, type->Ref.BaseType, value, prevOctet, prevBitsSize, stack);
    case tc_OPEN:
      return PEREncOpen(w, type, value, stack);
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString:
      return EncCharstring(w, type, value);
    default:
      break;
  }
  const bool supportedTypeClass = false;
  ASN1_ASSERT(supportedTypeClass);
  return 0;
}

// ------------------------------------------------------ complete encodings

int PEREncodeWhole(BaseBuf* b, const TypeNode* type, const void* value, uint8_t* prevOctet,
                   uint32_t* prevBitsSize, MemoryStack* stack) {
  // The buffer may already hold earlier output, so emptiness is judged by growth, not by the total
  // length.
  const int32_t before = b->Length(b->buf);
  *prevOctet = 0;
  *prevBitsSize = 0;
  if (int rc = PEREncVal(b, type, value, prevOctet, prevBitsSize, stack)) return rc;
  const PEREncBits w{b, prevOctet, prevBitsSize};
  if (int rc = PEREncAlign(w)) return rc;
  // This comparison must follow the alignment, since pending bits do not count in the length until
  // flushed. A lone BOOLEAN of 1 becomes 0x80 there and needs no extra octet.
  if (b->Length(b->buf) == before) return PEREncPutAlignedOctet(w, 0x00);
  return 0;
}

int PEREncode(BaseBuf* b, const TypeNode* type, const void* value) {
  // PEREncodePlanned does not look for a pending error itself, so this test has to come before it.
  if (int pending = BaseBufPendingError(b)) return pending;
  // Types with open parts take the walk along the nodes, with its lists (a
  // planned tree holds none).
  if (!ASN1TypePlan(type)->planned && ASN1TypeHoldsOpen(type)) return PEREncodeByNodes(b, type, value);
  return PEREncodePlanned(b, type, value);
}

int PEREncodeByNodes(BaseBuf* b, const TypeNode* type, const void* value) {
  if (int pending = BaseBufPendingError(b)) return pending;
  MemoryStack* stack = MemStackCreate();
  // A code from the check is returned without being stored in errCode, and nothing has been
  // written by then; failures while encoding are stored below.
  int errorcode = ASN1CheckOpenValueByNodes(type, value, stack);
  if (errorcode == 0) {
    if (b->reverse != 0) {
      ASN1FatalError("PEREncode", "PER encode procedure can't work in reverse order");
    }
    uint8_t prevOctet = 0;
    uint32_t prevBitsSize = 0;
    errorcode = PEREncodeWhole(b, type, value, &prevOctet, &prevBitsSize, stack);
    if (errorcode != 0) b->errCode = errorcode;
  }
  // Both outcomes come through here, so the stack shared by the check and the encoding is released
  // once, and only after its last use.
  MemStackRelease(stack, errorcode);
  return errorcode;
}

// PER decoder: the value decoding of every kind of type node.
#include <cmath>
#include <cstring>
#include <limits>

#include "Lib/ASN1/per/coderperdecode_internal.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"

namespace {

// PresentOffset counts from the field's own address, not from the start of the enclosing value, so
// callers must pass the already shifted field pointer.
inline uint32_t* PresentFlag(char* field, const Component& comp) {
  return reinterpret_cast<uint32_t*>(field + comp.PresentOffset);
}

// Rounds up to the next multiple of eight: 13 gives 16, and 16 stays 16. DecodeElements relies on
// this to place its tracking record behind an element at an aligned address.
inline size_t AlignUp8(size_t n) { return (n + 7u) & ~static_cast<size_t>(7u); }

}  // namespace

// Sizes travel as an offset from minSize. With bounds 2 and 5 the span is 3, and a received offset
// of 1 gives size 3. The caller must pass maxSize not below minSize, as the unsigned subtraction
// would otherwise wrap to a huge span. On an error *size stays unwritten.
int PerReadConstrainedSize(PerDecCtx* c, int32_t minSize, int32_t maxSize, uint32_t* size) {
  uint32_t span = static_cast<uint32_t>(maxSize) - static_cast<uint32_t>(minSize);
  uint32_t offset;
  int err = PerReadConstrained(c, span, &offset);
  if (err != 0) return err;
  *size = static_cast<uint32_t>(minSize) + offset;  // maxSize < 65536, offset < 2^16
  return ec_SUCCESS;
}


// ------------------------------------------------------- release of parts

void PerDecFreeParts(const TypeNode* type, void* value, uint32_t depth) {
  // Type nodes may refer back to themselves, so the recursion is bounded by depth as well as by
  // the data. A null value has no parts and ends the walk at once.
  if (value == nullptr || depth > 2 * PER_DECODE_MAX_DEPTH) return;
  char* v = static_cast<char*>(value);
  // Frees what the value points to, not the storage of the value itself, which belongs to the
  // caller. Strings and lists are reset to empty after the release, so a second walk over them
  // finds nothing left to free.
  switch (type->TypeClass) {
    case tc_BIT_STRING:
    case tc_OCTET_STRING: {
      OctetString* s = static_cast<OctetString*>(value);
      Mfree(s->data);
      s->data = nullptr;
      s->length = 0;
      return;
    }
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString: {
      Charstring* s = static_cast<Charstring*>(value);
      Mfree(*s);
      *s = nullptr;
      return;
    }
    // The three kinds share the head and next layout, hence the common cast. Arcs of an identifier
    // own nothing further, so for them just the nodes are freed; list elements have their parts
    // released before their node goes.
    case tc_OBJECT_IDENTIFIER:
    case tc_SEQUENCE_OF:
    case tc_SET_OF: {
      SequenceOf* l = static_cast<SequenceOf*>(value);
      SequenceOfNode* node = l->head;
      while (node != nullptr) {
        // The successor must be fetched before Mfree, because the link lies inside the node being
        // freed.
        SequenceOfNode* next = node->next;
        if (type->TypeClass == tc_SEQUENCE_OF) {
          PerDecFreeParts(type->List.ElementType, SequenceOfNodeValue(node), depth + 1);
        } else if (type->TypeClass == tc_SET_OF) {
          PerDecFreeParts(type->List.ElementType,
                          SetOfNodeValue(reinterpret_cast<SetOfNode*>(node)), depth + 1);
        }
        Mfree(node);
        node = next;
      }
      std::memset(l, 0, sizeof(*l));
      return;
    }
    case tc_SEQUENCE:
    case tc_SET: {
      const StructInfo& s = type->Struct;
      for (uint32_t i = 0; i < s.NumberOfComponents; i++) {
        const Component& comp = s.Components[i];
        char* field = v + comp.Offset;
        // DecodeComponent leaves such a field untouched, so its contents mean nothing and must not
        // be followed.
        if (comp.Presence == cp_Absent) continue;
        // An absent component with a default holds what DefaultInit built, which is released by
        // its counterpart DefaultFree instead of the walk by type. This depends on the presence
        // flag being right: AbsentForm sets it to 0, and decoding a sent value sets it to 1.
        if (comp.Presence == cp_Default && !ComponentIsPresent(comp, v) && comp.DefaultFree != nullptr) {
          comp.DefaultFree(field);
          continue;
        }
        PerDecFreeParts(comp.Type, field, depth + 1);
      }
      return;
    }
    case tc_CHOICE: {
      const ChoiceInfo& ch = type->Choice;
      uint32_t present = ASN1GetPresent(value);
      for (uint32_t i = 0; i < ch.NumberOfAlternatives; i++) {
        const Alternative& alt = ch.Alternatives[i];
        // The stored tag selects the one union member to release. A value marked by
        // UnknownChoicePresent matches no alternative, so the loop runs out and nothing in the
        // union is touched.
        if (alt.Presence == ap_Normal && alt.InterfaceTag == present) {
          PerDecFreeParts(alt.Type, v + ch.UnionOffset, depth + 1);
          return;
        }
      }
      return;
    }
    case tc_OPEN: {
      const OpenInfo& o = type->Open;
      uint32_t present = ASN1GetPresent(value);
      for (uint32_t i = 0; i < o.Table.NumberOfObjects; i++) {
        // The object table plays the role that the alternatives play for a CHOICE: a tag found in
        // no object leaves the union alone.
        if (o.Table.Objects[i].InterfaceTag == present) {
          PerDecFreeParts(o.Table.Objects[i].Type, v + o.UnionOffset, depth + 1);
          return;
        }
      }
      return;
    }
    // Tags and references add no storage of their own, so the same value address is passed on with
    // the underlying type.
    case tc_TAGGED:
      PerDecFreeParts(type->Tagged.BaseType, value, depth + 1);
      return;
    case tc_DEFINED:
    case tc_SELECTION:
    case tc_CONSTRAINED:
    case tc_OPEN_IDENTIFIER:
      PerDecFreeParts(type->Ref.BaseType, value, depth + 1);
      return;
    default:
      return;
  }
}

// ------------------------------------------------------------------ scalars

static int DecodeInteger(PerDecCtx* c, const TypeNode* type, int32_t* value) {
  const IntegerInfo& n = type->Integer;
  int err;
  bool bounded = true;
  if (n.Extensible) {
    uint32_t bit;
    if ((err = PerReadBit(c, &bit)) != 0) return err;
    bounded = bit == 0;
  }
  // An upper bound without a lower bound does not help the encoding, so that case is read as
  // unconstrained too.
  if (!bounded || n.LowerBound == nullptr) return PerReadUnconstrained(c, value);
  int64_t lb = *n.LowerBound;
  uint32_t offset;
  if (n.UpperBound == nullptr) {
    if ((err = PerReadSemiUnsigned(c, &offset)) != 0) return err;
  } else {
    // Unsigned arithmetic keeps the span exact where a signed difference would overflow: the
    // bounds -2147483648 and 2147483647 give 4294967295, and -5 to 5 gives 10.
    uint32_t span = static_cast<uint32_t>(*n.UpperBound) - static_cast<uint32_t>(*n.LowerBound);
    if ((err = PerReadConstrained(c, span, &offset)) != 0) return err;
  }
  // The sum is formed in 64 bits because the offset may use all 32 bits. A lower bound of 1 with
  // offset 4294967295 makes 4294967296, which is then refused instead of wrapping to 0.
  int64_t v = lb + static_cast<int64_t>(offset);
  if (v > INT32_MAX) {
    ASN1Error("PERDecodeINTEGER", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  *value = static_cast<int32_t>(v);
  return ec_SUCCESS;
}

// The result is the position of the item in Items, not the index read from the message. An index
// is therefore translated by the search at the end, which both the root and the extension path
// share.
static int DecodeEnumerated(PerDecCtx* c, const TypeNode* type, uint32_t* value) {
  const EnumeratedInfo& e = type->Enumerated;
  int err;
  uint32_t index;
  ItemFlag part = if_FromRoot;
  if (e.RootCount == nullptr) {
    // With no items there is no index that could be valid, so the failure is reported before
    // anything is read.
    if (e.NumberOfItems == 0) {
      ASN1Error("PERDecodeENUMERATED", ec_WRONG_DECODING_ENUMERATED_NUMBER);
      return ec_WRONG_DECODING_ENUMERATED_NUMBER;
    }
    if ((err = PerReadIndex(c, e.NumberOfItems, &index)) != 0) return err;
  } else {
    uint32_t bit;
    if ((err = PerReadBit(c, &bit)) != 0) return err;
    if (bit == 0) {
      if (*e.RootCount == 0) {
        ASN1Error("PERDecodeENUMERATED", ec_WRONG_DECODING_ENUMERATED_NUMBER);
        return ec_WRONG_DECODING_ENUMERATED_NUMBER;
      }
      if ((err = PerReadIndex(c, *e.RootCount, &index)) != 0) return err;
    } else {
      if ((err = PerReadSmallNumber(c, &index)) != 0) return err;
      part = if_FromExtension;
    }
  }
  // Root and extension items are told apart by ItemFlag, so both fields have to match: index 0
  // after an extension bit of 1 means the first extension item, not the first root item.
  for (uint32_t i = 0; i < e.NumberOfItems; i++) {
    if (e.Items[i].Index == index && e.Items[i].ItemFlag == part) {
      *value = i;
      return ec_SUCCESS;
    }
  }
  if (part == if_FromRoot) {
    ASN1Error("PERDecodeENUMERATED", ec_WRONG_DECODING_ENUMERATED_NUMBER);
    return ec_WRONG_DECODING_ENUMERATED_NUMBER;
  }
  // An extension item of a newer peer that this type does not know: the
  // value keeps what it held (a zeroed one reads as the first item), so the
  // rest of the message still decodes.
  return ec_SUCCESS;
}

// Reads `n` aligned octets (n <= 4) as a two's-complement number.
static int ReadRealInteger(PerDecCtx* c, uint32_t n, int32_t* out) {
  if (n == 0) {
    ASN1Error("PER_DECODE_INTEGER", ec_WRONG_DECODING_LENGTH, "INTEGER");
    return ec_WRONG_DECODING_LENGTH;
  }
  if (n > 4) {
    ASN1Error("PER_DECODE_INTEGER", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  // The accumulator is wider than the result so that the multiplication by 256 cannot overflow a
  // signed 32-bit number on the way.
  int64_t v = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t o;
    int err = PerReadOctet(c, &o);
    if (err != 0) return err;
    // Sign extension happens on the first octet alone; later octets are added as unsigned. The
    // octets FF 38 give -1, then -1 * 256 + 56 = -200.
    v = i == 0 ? static_cast<int8_t>(o) : v * 256 + o;
  }
  *out = static_cast<int32_t>(v);
  return ec_SUCCESS;
}

// The contents are a first octet with the format bits, then the exponent, then the mantissa. For
// 80 FF 03 the base is 2, the scale 0, the exponent -1 and the mantissa 3, so the result is 3 *
// 2^-1 = 1.5.
int PerDecodeReal(PerDecCtx* c, double* value) {
  int err;
  uint8_t length;
  if ((err = PerAlign(c)) != 0) return err;
  if ((err = PerReadOctet(c, &length)) != 0) return err;
  if (length == 0) {
    *value = 0.0;
    return ec_SUCCESS;
  }
  uint8_t first;
  if ((err = PerReadOctet(c, &first)) != 0) return err;
  // Contents of a single octet can hold only a special value. The two infinities are represented
  // by the largest finite doubles of either sign, so *value stays finite on each successful
  // return.
  if (length == 1) {
    if (first == 0x40) {
      *value = std::numeric_limits<double>::max();
      return ec_SUCCESS;
    }
    if (first == 0x41) {
      *value = -std::numeric_limits<double>::max();
      return ec_SUCCESS;
    }
    ASN1Error("PERDecodeREALcontent", ec_WRONG_REAL_LENGTH_1);
    return ec_WRONG_REAL_LENGTH_1;
  }
  // A clear top bit means the contents are not in binary form; the character-based decimal forms
  // are not decoded.
  if ((first & 0x80u) == 0) {
    ASN1Error("PERDecodeREALcontent", ec_UNSUPPORTED_REAL_DECIMAL);
    return ec_UNSUPPORTED_REAL_DECIMAL;
  }
  // Bases 2, 8 and 16 are all powers of two, so one exponent step is worth 1, 3 or 4 binary
  // places. That allows a single ldexp for all of them; the fourth bit pattern is refused.
  int shiftPerExponent;
  switch (first & 0x30u) {
    case 0x00: shiftPerExponent = 1; break;
    case 0x10: shiftPerExponent = 3; break;
    case 0x20: shiftPerExponent = 4; break;
    default:
      ASN1Error("PERDecodeREALcontent", ec_UNSUPPORTED_REAL_BASE);
      return ec_UNSUPPORTED_REAL_BASE;
  }
  bool negative = (first & 0x40u) != 0;
  int scale = (first & 0x0Cu) >> 2;
  uint32_t left = length - 1u;  // octets of the contents after the first
  // Low bits 0 to 2 stand for an exponent of 1 to 3 octets. The value 3 says that the next octet
  // holds the exponent's length, and that octet must be deducted from what is left for the
  // mantissa.
  uint32_t exponentLength = (first & 0x03u) + 1u;
  if ((first & 0x03u) == 3u) {
    uint8_t l;
    if ((err = PerReadOctet(c, &l)) != 0) return err;
    left--;
    exponentLength = l;
  }
  // Without this test the subtraction that yields the mantissa's length could wrap. An exponent
  // that uses up all remaining octets passes here, and ReadRealInteger then refuses the mantissa
  // of length 0.
  if (exponentLength > left) {
    ASN1Error("PER_DECODE_INTEGER", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  int32_t exponent, mantissa;
  if ((err = ReadRealInteger(c, exponentLength, &exponent)) != 0) return err;
  if ((err = ReadRealInteger(c, left - exponentLength, &mantissa)) != 0) return err;
  // Returning early gives a plain zero even when the sign bit is set; the multiplication below
  // would produce -0.0.
  if (mantissa == 0) {
    *value = 0.0;
    return ec_SUCCESS;
  }
  // Exact power-of-two scaling; the exponent is clamped where any double
  // has long overflowed or underflowed already.
  int64_t e2 = static_cast<int64_t>(exponent) * shiftPerExponent + scale;
  // The clamp must come before the cast, since ldexp takes an int and an exponent of 32 bits times
  // 4 does not fit one.
  if (e2 > 100000) e2 = 100000;
  if (e2 < -100000) e2 = -100000;
  double m = static_cast<double>(mantissa) * (negative ? -1.0 : 1.0);
  double v = std::ldexp(m, static_cast<int>(e2));
  // Only overflow is caught here. An exponent that is far too small makes ldexp return zero or a
  // denormal number, which is finite and is accepted.
  if (!std::isfinite(v)) {
    // Beyond the largest double: the value model has no room for it (its
    // infinities are the special forms 0x40 and 0x41).
    ASN1Error("PERDecodeREALcontent", ec_TOO_BIG, "REAL value");
    return ec_TOO_BIG;
  }
  *value = v;
  return ec_SUCCESS;
}

// ----------------------------------------------------------------- strings

// BIT STRING and OCTET STRING: the items of one chunk appended to the value.
int PerReadByteItems(PerDecCtx* c, OctetString* s, uint32_t n, bool bitItems, const char* label) {
  if (n == 0) return ec_SUCCESS;
  // The demand on the input is checked before memory is allocated, so a count that the input
  // cannot satisfy is turned down before it costs a block of that size.
  int err = PerNeedBits(c, bitItems ? n : static_cast<uint64_t>(n) * 8u, label);
  if (err != 0) return err;
  uint64_t total = static_cast<uint64_t>(s->length) + n;
  if (total > INT32_MAX) {
    ASN1Error(label, ec_TOO_BIG, bitItems ? "BIT STRING" : "OCTET STRING");
    return ec_TOO_BIG;
  }
  uint8_t* data = static_cast<uint8_t*>(MallocFast(static_cast<uint32_t>(total)));
  if (s->length > 0) std::memcpy(data, s->data, static_cast<size_t>(s->length));
  MfreeFast(s->data);
  // The new block and length are stored in the value before the items are read. If a read below
  // fails, the block already belongs to the value and PerDecFreeParts can release it.
  s->data = data;
  uint8_t* at = data + s->length;
  s->length = static_cast<int32_t>(total);
  if (!bitItems && c->bits == 0) {
    // Aligned octets are read as octets, those of a memory buffer (there:
    // the count was checked) at once; the octet in hand ends as
    // PerReadBits would leave it.
    if (SmlBuf* direct = PerDirect(c)) {
      // Copying past the reader must leave the context as octet reads would: the buffer position
      // moves on and c->octet holds the last octet. The index n - 1 is valid because a count of 0
      // has returned at the top.
      std::memcpy(at, direct->dataCurr, n);
      direct->dataCurr += n;
      c->octet = at[n - 1];
      return ec_SUCCESS;
    }
    // Without a directly accessible buffer the octets are fetched singly, with c->octet itself as
    // the target so that it ends up holding the last one.
    for (uint32_t i = 0; i < n; i++) {
      if ((err = PerReadOctet(c, &c->octet)) != 0) return err;
      at[i] = c->octet;
    }
    return ec_SUCCESS;
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t item;
    if ((err = PerReadBits(c, bitItems ? 1 : 8, &item)) != 0) return err;
    at[i] = static_cast<uint8_t>(item);
  }
  return ec_SUCCESS;
}

// The value must be emptied first, because PerReadByteItems appends to whatever length and data it
// finds. PerReadSized works out the counts from the size form and calls the lambda for the items.
int PerDecodeByteString(PerDecCtx* c, const TypeNode* type, OctetString* s, bool bitItems) {
  const SizedInfo& z = type->Sized;
  const char* label = bitItems ? "PERDecodeBIT_STRINGconstruct" : "PERDecodeOCTET_STRINGconstruct";
  s->length = 0;
  s->isVariable = 0;
  s->data = nullptr;
  PlanSizeForm form;
  if (int err = PerSizeFormAfterBit(c, ASN1SizeFormOf(z.MinSize, z.MaxSize), z.Extensible != 0, &form)) return err;
  return PerReadSized(c, form, z.MinSize, z.MaxSize != nullptr ? *z.MaxSize : 0, bitItems ? 1 : 8, true, label,
                      bitItems ? "BIT STRING" : "OCTET STRING",
                      [&](uint32_t n) __attribute__((always_inline)) { return PerReadByteItems(c, s, n, bitItems, label); });
}

// The text and its running length live outside the lambda, so that successive chunks of a long
// string continue where the previous one ended.
static int DecodeCharstring(PerDecCtx* c, const TypeNode* type, Charstring* text) {
  const CharstringInfo& z = type->Chars;
  *text = nullptr;
  PlanSizeForm form;
  if (int err = PerSizeFormAfterBit(c, ASN1SizeFormOf(z.MinSize, z.MaxSize), z.Extensible != 0, &form)) return err;
  const ASN1CharForm f = ASN1CharFormOf(type);
  // Size 0 sends nothing; the value is still a text (of the mark only),
  // since the value check refuses a null text.
  uint32_t length = 0;
  return PerReadSized(c, form, z.MinSize, z.MaxSize != nullptr ? *z.MaxSize : 0, f.bits, true,
                      "PERDecodeCharstringconstruct", "Charstring",
                      [&](uint32_t n) __attribute__((always_inline)) { return PerReadChars(c, text, &length, n, f, nullptr); });
}

namespace {

// The arcs of an identifier being built: linked as they come, the list's
// fields written back on leaving (also on a failure, as arcs linked so far
// stay the value's).
struct Arcs {
  ObjectIdentifier* list;
  // A null tail means the list is still empty, which is how Add decides between setting the head
  // and linking behind the last node.
  SequenceOfNode* tail;
  int32_t length;
  void Add(uint32_t arc) {
    SequenceOfNode* node = static_cast<SequenceOfNode*>(MallocFast(OBJECT_IDENTIFIER_NODE_SIZE));
    node->next = nullptr;
    *ObjectIdentifierArc(node) = arc;
    if (tail == nullptr) list->head = node;
    else tail->next = node;
    tail = node;
    ++length;
  }
  // Hands err straight back, so that a return statement can store the list's fields and pass the
  // result on in one step. Every exit after the first Add has to go through here, or tail and
  // length would lag behind the linked nodes.
  int Leave(int err) {
    list->tail = tail;
    list->length = length;
    return err;
  }
};

}  // namespace

// Subidentifiers are base-128 numbers whose octets have the top bit set except for the last. The
// octets 2A 86 48 give 42, which splits into the arcs 1 and 2, and then 6 * 128 + 72 = 840. Arcs
// are appended to what the list already holds, so a caller wanting a fresh value must clear it
// first.
int PerParseLongArcs(PerDecCtx* c, ObjectIdentifier* list, const uint8_t* contents, uint32_t size) {
  const char* label = "PERDecodeOBJECT_IDENTIFIERcontent";
  if (size == 0) {
    ASN1Error(label, ec_WRONG_DECODING_LENGTH, "OBJECT IDENTIFIER");
    return ec_WRONG_DECODING_LENGTH;
  }
  Arcs arcs{list, list->tail, list->length};
  bool firstSub = true;
  uint32_t i = 0;
  uint32_t high = 0;  // bit 31 of any arc (the check refuses it)
  while (i < size) {
    uint32_t sub;
    // Values below 128 fill one octet and skip the general loop.
    if (contents[i] < 0x80u) {
      sub = contents[i++];
    } else {
      uint64_t v = 0;
      uint32_t octets = 0;
      bool closed = false;
      while (i < size) {
        uint8_t o = contents[i++];
        // Five octets carry 35 bits, enough for any 32-bit arc but also for more, which is why the
        // finished value is still compared with UINT32_MAX afterwards.
        if (++octets > 5) {
          ASN1Error(label, ec_TOO_BIG, "subidentifier of OBJECT IDENTIFIER type");
          return arcs.Leave(ec_TOO_BIG);
        }
        v = (v << 7) | (o & 0x7Fu);
        if ((o & 0x80u) == 0) {
          closed = true;
          break;
        }
      }
      // The contents ended on an octet that announced a continuation.
      if (!closed) {
        ASN1Error(label, ec_WRONG_DECODING_LENGTH, "OBJECT IDENTIFIER");
        return arcs.Leave(ec_WRONG_DECODING_LENGTH);
      }
      if (v > UINT32_MAX) {
        // A five-octet subidentifier above 32 bits: no arc can hold it.
        ASN1Error(label, ec_TOO_BIG, "subidentifier of OBJECT IDENTIFIER type");
        return arcs.Leave(ec_TOO_BIG);
      }
      sub = static_cast<uint32_t>(v);
    }
    if (firstSub) {
      // The check takes a first arc of 0 to 2 only.
      if (sub >= 120u) PerNote(c, cn_Arc);
      arcs.Add(sub / 40u);
      arcs.Add(sub - 40u * (sub / 40u));
      firstSub = false;
    } else {
      // Collecting the bits with OR allows one test after the loop in place of one per arc. The
      // two arcs from the first subidentifier need no part in it: a quotient by 40 and its
      // remainder both stay below 2^31.
      high |= sub;
      arcs.Add(sub);
    }
  }
  if ((high & 0x80000000u) != 0) PerNote(c, cn_Arc);
  return arcs.Leave(ec_SUCCESS);
}

// The contents are gathered into one contiguous buffer before parsing, because a chunk boundary
// may fall in the middle of a subidentifier. The list is cleared first, as the parser appends to
// it.
int PerDecodeObjectIdentifier(PerDecCtx* c, ObjectIdentifier* list) {
  std::memset(list, 0, sizeof(*list));
  int err;
  // The contents of a short identifier stay on the C stack.
  uint8_t local[64];
  uint8_t* contents = local;
  bool onMemoryStack = false;
  uint32_t size = 0;
  bool more = true;
  while (more) {
    uint32_t n;
    if ((err = PerReadLength(c, &n, &more, "PERDecodeBytesconstruct", "Bytes")) != 0) return err;
    // An empty chunk adds nothing, and the loop condition then decides by `more` whether another
    // length follows.
    if (n == 0) continue;
    if ((err = PerNeedBits(c, static_cast<uint64_t>(n) * 8u, "PERDecodeBytesconstruct")) != 0)
      return err;
    // Up to 64 octets stay in the local array. With 60 octets held and 10 more to come, 70 exceeds
    // it, so a block of 70 is taken and the first 60 are copied over. From then on each further
    // chunk gets a new block of the exact total.
    if (onMemoryStack || static_cast<uint64_t>(size) + n > sizeof local) {
      uint8_t* grown = static_cast<uint8_t*>(MemStackAlloc(c->stack, size + n));
      if (size > 0) std::memcpy(grown, contents, size);
      // The first move comes from the local array, which must not be given to the memory stack.
      if (onMemoryStack) MemStackFree(c->stack, contents);
      contents = grown;
      onMemoryStack = true;
    }
    for (uint32_t i = 0; i < n; i++) {
      if ((err = PerReadOctet(c, &contents[size + i])) != 0) return err;
    }
    size += n;
  }
  if ((err = PerParseArcs(c, list, contents, size)) != 0) return err;
  if (onMemoryStack) MemStackFree(c->stack, contents);
  return ec_SUCCESS;
}

// ------------------------------------------------------ SEQUENCE and SET

static void AbsentForm(const Component& comp, char* field) {
  switch (comp.Presence) {
    case cp_Mandatory:
    case cp_Present:
      std::memset(field, 0, comp.Size);
      return;
    case cp_Optional:
    case cp_Flagged:
      std::memset(field, 0, comp.Size);
      *PresentFlag(field, comp) = 0;
      return;
    case cp_Default:
      // The default value is filled in while the flag says absent. That pairing is what later
      // makes PerDecFreeParts choose DefaultFree for the field.
      if (comp.DefaultInit != nullptr) comp.DefaultInit(field);
      *PresentFlag(field, comp) = 0;
      return;
    default:
      return;
  }
}

// One component whose presence bit (when it has one) is `bit` (inline: it
// runs for every component of every SEQUENCE).
[[gnu::always_inline]] static inline int DecodeComponent(PerDecCtx* c, const Component& comp,
                                                         char* value, uint32_t bit,
                                                         OpenTypeList* list, const char* kindName) {
  char* field = value + comp.Offset;
  // Components without a presence bit arrive with bit 1, supplied by DecodeComponentRun.
  switch (comp.Presence) {
    case cp_Mandatory:
      return PerDecValue(c, comp.Type, field, list);
    case cp_Optional:
    case cp_Flagged:
    case cp_Default:
      if (bit == 0) {
        AbsentForm(comp, field);
        return ec_SUCCESS;
      }
      *PresentFlag(field, comp) = 1;
      // The flag is already 1 while the value is being decoded, so after a failure a component
      // with a default is released by its type and not by DefaultFree.
      return PerDecValue(c, comp.Type, field, list);
    // This kind has a presence bit in the encoding but no flag in the value, so a component left
    // out can only be shown as zeros.
    case cp_Present:
      if (bit == 0) {
        std::memset(field, 0, comp.Size);
        return ec_SUCCESS;
      }
      return PerDecValue(c, comp.Type, field, list);
    case cp_Absent:
      if (bit == 1) {
        ASN1Error("PERDecVal", ec_DEC_ABSENT_COMPONENT, kindName);
        return ec_DEC_ABSENT_COMPONENT;
      }
      return ec_SUCCESS;
  }
  ASN1_ASSERT(comp.Presence <= cp_Absent);  // a presence no name has
  return ec_SUCCESS;
}

// A bitmap held on the C stack when small, on the memory stack otherwise.
struct Bitmap {
  uint8_t local[64];
  // Points either into this object or to the memory stack. A copy of the struct would keep
  // pointing at the original's local array, so a Bitmap must stay where it was built.
  uint8_t* bits;
  MemoryStack* stack;
  Bitmap(uint32_t n, MemoryStack* s) : stack(nullptr) {
    // One byte is used per presence bit, so up to 64 bits need no allocation.
    if (n <= sizeof(local)) {
      bits = local;
    } else {
      bits = static_cast<uint8_t*>(MemStackAlloc(s, n));
      stack = s;
    }
  }
  // Does nothing for a local bitmap, and clearing the pointer makes a repeated call do nothing as
  // well.
  void Release() {
    if (stack != nullptr) MemStackFree(stack, bits);
    stack = nullptr;
  }
};

// Presence bitmap and components of one run of components (the root, or an
// extension group), `inRun(i)` telling which components belong to it.
template <class InRun>
static int DecodeComponentRun(PerDecCtx* c, const StructInfo& s, char* value, uint32_t from,
                              uint32_t to, InRun inRun, OpenTypeList* list,
                              const char* kindName) {
  // All presence bits of a run come before its first component, so they are counted and read
  // ahead. The counting here and the second loop must apply the same two tests, or bits and
  // components would drift apart.
  uint32_t nbits = 0;
  for (uint32_t i = from; i < to; i++) {
    if (inRun(i) && HasPresenceBit(s.Components[i].Presence)) nbits++;
  }
  Bitmap map(nbits, c->stack);
  int err = PerReadBitmap(c, map.bits, nbits, kindName);
  if (err != 0) return err;
  uint32_t j = 0;
  for (uint32_t i = from; i < to; i++) {
    if (!inRun(i)) continue;
    const Component& comp = s.Components[i];
    // The bitmap index advances only for components that own a bit. For mandatory, optional,
    // mandatory, default there are two bits: the second component takes map.bits[0] and the fourth
    // map.bits[1].
    uint32_t bit = HasPresenceBit(comp.Presence) ? map.bits[j++] : 1u;
    if ((err = DecodeComponent(c, comp, value, bit, list, kindName)) != 0) return err;
  }
  map.Release();
  return ec_SUCCESS;
}

// After a leading 0 the count follows in 6 bits, less one: the bits 000010 mean 3 additions. That
// makes 64 the maximum, and `small` must have room for that many bytes. After a leading 1 the long
// form is used, and a non-null *large tells the caller where the bits are.
int PerReadAdditionBits(PerDecCtx* c, uint8_t* small, uint8_t** large, uint32_t* count) {
  int err;
  uint32_t k;
  uint32_t bit;
  if ((err = PerReadBit(c, &bit)) != 0) return err;
  *large = nullptr;
  if (bit == 1) return PerReadLongAdditionBits(c, large, count);
  if ((err = PerReadBits(c, 6, &k)) != 0) return err;
  k += 1;
  for (uint32_t j = 0; j < k; j++) {
    if ((err = PerReadBit(c, &bit)) != 0) return err;
    small[j] = static_cast<uint8_t>(bit);
  }
  *count = k;
  return ec_SUCCESS;
}

// Chunks are joined into one array on the memory stack, which the caller frees. If all chunks are
// empty, *large stays null and *count is 0, so a caller falling back to its small array reads
// nothing from it.
int PerReadLongAdditionBits(PerDecCtx* c, uint8_t** large, uint32_t* count) {
  // The count and the bitmap arrive together under W6.
  int err;
  uint32_t bit;
  uint32_t k = 0;
  *large = nullptr;
  bool more = true;
  while (more) {
    uint32_t chunk;
    if ((err = PerReadLength(c, &chunk, &more, "PERDecodeBitsconstruct", "Bits")) != 0) return err;
    // Each entry costs one bit of input but one byte of memory; the input is checked before the
    // memory is taken.
    if ((err = PerNeedBits(c, chunk, "PERDecodeBitsconstruct")) != 0) return err;
    if (chunk == 0) continue;
    uint8_t* grown = static_cast<uint8_t*>(MemStackAlloc(c->stack, k + chunk));
    if (k > 0) std::memcpy(grown, *large, k);
    if (*large != nullptr) MemStackFree(c->stack, *large);
    *large = grown;
    for (uint32_t j = 0; j < chunk; j++) {
      if ((err = PerReadBit(c, &bit)) != 0) return err;
      grown[k + j] = static_cast<uint8_t>(bit);
    }
    k += chunk;
  }
  *count = k;
  return ec_SUCCESS;
}

// Matches on the first component alone. The caller therefore has to step over a whole group at
// once, as an index inside a group would be taken for a single addition.
static const ExtensionGroup* GroupStartingAt(const StructInfo& s, uint32_t i) {
  for (uint32_t g = 0; g < s.NumberOfGroups; g++) {
    if (s.ExtensionGroups[g].First == i) return &s.ExtensionGroups[g];
  }
  return nullptr;
}

// The order is fixed by the encoding: extension bit, presence bits and components of the root,
// then the bitmap of additions followed by each addition that is present in its own open type
// field. By the end, every component in the additions range has been decoded or put in its absent
// form.
static int DecodeStruct(PerDecCtx* c, const TypeNode* type, char* value, OpenTypeList* list) {
  const StructInfo& s = type->Struct;
  const char* kindName = type->TypeClass == tc_SET ? "SET" : "SEQUENCE";
  const uint32_t n = s.NumberOfComponents;
  const bool extensible = s.RootCount != nullptr;
  // Additions occupy the positions from R up to but not including E. With components a, b, a
  // marker, c, a marker, d, R is 2 and E is 3, so c is the addition and a, b, d form the root.
  // Without extensibility both equal n, the range is empty and every component is root.
  const uint32_t R = extensible ? *s.RootCount : n;
  const uint32_t E = extensible ? (s.AdditionsEnd != nullptr ? *s.AdditionsEnd : n) : n;
  int err;
  uint32_t extBit = 0;
  if (extensible && (err = PerReadBit(c, &extBit)) != 0) return err;

  // The root: the components before the first marker and after the second.
  auto inRoot = [R, E](uint32_t i) { return i < R || i >= E; };
  if ((err = DecodeComponentRun(c, s, value, 0, n, inRoot, list, kindName)) != 0) return err;

  uint32_t next = R;  // first known addition not yet given a value
  if (extBit == 1) {
    uint32_t k;
    uint8_t small[64];
    uint8_t* large = nullptr;
    if ((err = PerReadAdditionBits(c, small, &large, &k)) != 0) return err;
    const uint8_t* additions = large != nullptr ? large : small;
    // One bit per addition; an extension group is one addition.
    uint32_t i = R;
    // j runs over the bits sent and i over the known components. They advance differently, since
    // one bit covers a whole group of components.
    for (uint32_t j = 0; j < k; j++) {
      uint32_t present = additions[j];
      if (i < E) {
        const ExtensionGroup* g = GroupStartingAt(s, i);
        if (g != nullptr) {
          // Keeps a group from reaching past the additions into the root components that follow
          // the second marker.
          uint32_t last = g->Last < E ? g->Last : E - 1u;
          if (present == 1) {
            BaseBuf* field;
            if ((err = PerDecodeOpen(c, &field)) != 0) return err;
            PerOpenSave save;
            // Reading moves into the contents of the open type field until PerOpenLeave. The same
            // `save` must be used for both calls. Inside the field, the group has a bitmap and
            // components of its own, just like a root run.
            PerOpenEnter(c, field, &save);
            auto inGroup = [](uint32_t) { return true; };
            if ((err = DecodeComponentRun(c, s, value, i, last + 1u, inGroup, list, kindName)) != 0)
              return err;
            if ((err = PerOpenLeave(c, field, &save)) != 0) return err;
          } else {
            // The whole group is missing, so even its mandatory members get the absent form.
            for (uint32_t m = i; m <= last; m++) AbsentForm(s.Components[m], value + s.Components[m].Offset);
          }
          i = last + 1u;
          continue;
        }
        const Component& comp = s.Components[i];
        char* field = value + comp.Offset;
        if (present == 1) {
          if (comp.Presence == cp_Absent) {
            ASN1Error("PERDecVal", ec_DEC_ABSENT_COMPONENT, kindName);
            return ec_DEC_ABSENT_COMPONENT;
          }
          BaseBuf* open;
          if ((err = PerDecodeOpen(c, &open)) != 0) return err;
          PerOpenSave save;
          PerOpenEnter(c, open, &save);
          // The presence of this addition was already told by the additions bitmap and no further
          // bit precedes the value, so the flag is set here without going through DecodeComponent.
          if (HasPresentFlag(comp.Presence)) *PresentFlag(field, comp) = 1;
          if ((err = PerDecValue(c, comp.Type, field, list)) != 0) return err;
          if ((err = PerOpenLeave(c, open, &save)) != 0) return err;
        } else {
          AbsentForm(comp, field);
        }
        i++;
      } else {
        // An addition this type does not know.
        if (present == 1 && (err = PerSkip(c)) != 0) return err;
        i++;
      }
    }
    next = i;
    if (large != nullptr) MemStackFree(c->stack, large);
  }
  // Known additions the encoding did not come to.
  for (uint32_t i = next; i < E; i++) AbsentForm(s.Components[i], value + s.Components[i].Offset);
  return ec_SUCCESS;
}

// ---------------------------------------------------------- lists

// Hands a decoded element to its list and ends its tracking.
static void AppendTracked(void* record, void* element) {
  PerDecPending* p = static_cast<PerDecPending*>(record);
  p->prev->next = p->next;
  p->next->prev = p->prev;
  p->prev = p->next = p;
  p->include(p->listValue, element);
}

// Decodes one chunk of elements. They are not appended to listValue here; that step is registered
// with the open type list, or the element is queued on the done chain when c->direct is set.
static int DecodeElements(PerDecCtx* c, const TypeNode* type, SequenceOf* listValue,
                          uint32_t count, bool mayBeEmpty, OpenTypeList* list,
                          const char* label, const char* what) {
  const ListInfo& l = type->List;
  int err;
  if (count == 0) return ec_SUCCESS;
  // An element that can encode to no bits at all says nothing about how much input a count
  // requires, so such counts are charged separately. Otherwise every element takes at least one
  // bit, and `count` bits must be available.
  if (mayBeEmpty) {
    if ((err = PerChargeEmpty(c, count, label, what)) != 0) return err;
  } else if ((err = PerNeedBits(c, count, label)) != 0) {
    return err;
  }
  // A size of 0 is raised to 1, so each element still gets a block of its own; a size of 12
  // becomes 16.
  size_t elementRoom = AlignUp8(l.ElementSize > 0 ? l.ElementSize : 1u);
  for (uint32_t i = 0; i < count; i++) {
    OpenTypeList* child;
    void* block;
    if (c->track) {
      block = MemStackAlloc(c->stack, static_cast<uint32_t>(elementRoom + sizeof(PerDecPending)));
      // One block holds both the element and its record: the element at the start, the record
      // right after the rounded size.
      PerDecPending* p = reinterpret_cast<PerDecPending*>(static_cast<char*>(block) + elementRoom);
      p->elementType = l.ElementType;
      p->element = block;
      p->include = l.IncludeComponent;
      p->listValue = listValue;
      // The record joins the end of the circular chain, with c->pending as its fixed anchor,
      // before the element is decoded. An element that fails halfway can thus be found there
      // together with its type.
      p->next = &c->pending;
      p->prev = c->pending.prev;
      p->doneNext = nullptr;
      c->pending.prev->next = p;
      c->pending.prev = p;
      if (c->direct) {
        if ((err = PerDecValue(c, l.ElementType, block, nullptr)) != 0) return err;
        // Finished elements queue up in order of completion. Elements of a nested list finish
        // during the PerDecValue call above, so they stand ahead of the element that contains
        // them.
        if (c->doneTail != nullptr) c->doneTail->doneNext = p;
        else c->doneHead = p;
        c->doneTail = p;
        continue;
      }
      // The append step is registered before the element is decoded, and the element's own open
      // type entries then go to the child list returned here.
      child = OpenTypeListAddAppend(list, AppendTracked, p, block, c->stack);
    } else {
      block = MemStackAlloc(c->stack, static_cast<uint32_t>(elementRoom));
      child = OpenTypeListAddAppend(list, l.IncludeComponent, listValue, block, c->stack);
    }
    if ((err = PerDecValue(c, l.ElementType, block, child)) != 0) return err;
  }
  return ec_SUCCESS;
}

static int DecodeList(PerDecCtx* c, const TypeNode* type, SequenceOf* value, OpenTypeList* list) {
  const ListInfo& l = type->List;
  const bool isSet = type->TypeClass == tc_SET_OF;
  const char* label = isSet ? "PERDecodeSET_OFconstruct" : "PERDecodeSEQUENCE_OFconstruct";
  const char* what = isSet ? "SET OF" : "SEQUENCE OF";
  // Clearing first yields a proper empty list for a count of 0, where no element is ever decoded.
  std::memset(value, 0, sizeof(*value));
  PlanSizeForm form;
  if (int err = PerSizeFormAfterBit(c, ASN1SizeFormOf(l.MinSize, l.MaxSize), l.Extensible != 0, &form)) return err;
  // Depends on the element type alone, so it is worked out once and not for every chunk.
  const bool mayBeEmpty = ASN1MayEncodeEmpty(l.ElementType, 0);
  return PerReadSized(c, form, l.MinSize, l.MaxSize != nullptr ? *l.MaxSize : 0, 0, false, label, what,
                      [&](uint32_t n) __attribute__((always_inline)) { return DecodeElements(c, type, value, n, mayBeEmpty, list, label, what); });
}

// ------------------------------------------------------------------ CHOICE

// A present value that names no alternative: an extension alternative this
// type does not know.
static uint32_t UnknownChoicePresent(const ChoiceInfo& ch) {
  // Starts at the top of the range and moves down past tags in use: with tags 1, 2 and 4294967295
  // the result is 4294967294. The search ends because there are finitely many alternatives, each
  // of which can rule out one candidate.
  uint32_t candidate = UINT32_MAX;
  for (;;) {
    bool used = false;
    for (uint32_t i = 0; i < ch.NumberOfAlternatives; i++) {
      if (ch.Alternatives[i].InterfaceTag == candidate) used = true;
    }
    if (!used) return candidate;
    candidate--;
  }
}

// A root alternative follows its index directly, while an extension alternative is wrapped in an
// open type field. Extension numbers start again at 0, so they are shifted by the root count to
// find their place in Alternatives.
static int DecodeChoice(PerDecCtx* c, const TypeNode* type, char* value, OpenTypeList* list) {
  const ChoiceInfo& ch = type->Choice;
  const uint32_t N = ch.NumberOfAlternatives;
  int err;
  uint32_t index;
  bool extension = false;
  if (ch.RootCount == nullptr) {
    if ((err = PerReadIndex(c, N, &index)) != 0) return err;
    if (index >= N) {
      ASN1Error("PERDecodeCHOICE", ec_WRONG_DECODING_CHOICE_TAG);
      return ec_WRONG_DECODING_CHOICE_TAG;
    }
  } else {
    uint32_t bit;
    if ((err = PerReadBit(c, &bit)) != 0) return err;
    const uint32_t root = *ch.RootCount;
    if (bit == 0) {
      if ((err = PerReadIndex(c, root, &index)) != 0) return err;
      // A root index must name a root alternative, even where the index
      // field could hold more.
      if (index >= root || index >= N) {
        ASN1Error("PERDecodeCHOICE", ec_WRONG_DECODING_CHOICE_TAG);
        return ec_WRONG_DECODING_CHOICE_TAG;
      }
    } else {
      uint32_t e;
      if ((err = PerReadSmallNumber(c, &e)) != 0) return err;
      // Computed in 64 bits so that a very large extension number cannot wrap round to a known
      // alternative. With 2 root alternatives out of 3, number 0 gives index 2 and number 1 is
      // already unknown.
      uint64_t at = static_cast<uint64_t>(root) + e;
      if (at >= N) {
        // Skipped whole; the value names no alternative, so nothing reads it
        // as a known one (the value check refuses it).
        ASN1SetPresent(value, UnknownChoicePresent(ch));
        if (N > 0) std::memset(value + ch.UnionOffset, 0, ch.Alternatives[0].Size);
        return PerSkip(c);
      }
      index = static_cast<uint32_t>(at);
      extension = true;
    }
  }
  const Alternative& alt = ch.Alternatives[index];
  if (alt.Presence == ap_Absent) {
    ASN1Error("PERDecVal", ec_DEC_ABSENT_ALTERNATIVE);
    return ec_DEC_ABSENT_ALTERNATIVE;
  }
  // The tag is stored before the alternative is decoded, so that PerDecFreeParts can find the
  // right type for parts built before a failure.
  ASN1SetPresent(value, alt.InterfaceTag);
  if (!extension) return PerDecValue(c, alt.Type, value + ch.UnionOffset, list);
  BaseBuf* field;
  if ((err = PerDecodeOpen(c, &field)) != 0) return err;
  PerOpenSave save;
  PerOpenEnter(c, field, &save);
  if ((err = PerDecValue(c, alt.Type, value + ch.UnionOffset, list)) != 0) return err;
  return PerOpenLeave(c, field, &save);
}

// ---------------------------------------------------------------- dispatch

int PerDecValue(PerDecCtx* c, const TypeNode* type, void* value, OpenTypeList* list) {
  // Tags and references are looked through in this loop rather than by
  // recursion; each still counts one level of nesting.
  uint32_t levels = 0;
  // The value address stays the same through all these layers, as only the type changes.
  // `continue` enters the next layer, while the default case falls to the break after the switch
  // and ends the loop with a type that has contents of its own.
  for (;;) {
    if (c->depth >= PER_DECODE_MAX_DEPTH) {
      ASN1Error("PERDecVal", ec_TOO_DEEP_NESTING, type->Name);
      return ec_TOO_DEEP_NESTING;
    }
    c->depth++;
    levels++;
    switch (type->TypeClass) {
      case tc_TAGGED:
        type = type->Tagged.BaseType;
        continue;
      case tc_DEFINED:
      case tc_SELECTION:
      case tc_CONSTRAINED:
        type = type->Ref.BaseType;
        continue;
      case tc_OPEN_IDENTIFIER:
        // Must run before `type` is replaced, because the entry is made with the identifier's own
        // node and the address where its value will be stored.
        list = OpenTypeListAddIdentifier(list, type, value, c->stack);
        type = type->Ref.BaseType;
        continue;
      default:
        break;
    }
    break;
  }
  int err = ec_SUCCESS;
  char* v = static_cast<char*>(value);
  switch (type->TypeClass) {
    case tc_BOOLEAN: {
      uint32_t bit;
      err = PerReadBit(c, &bit);
      if (err == 0) *static_cast<int32_t*>(value) = static_cast<int32_t>(bit);
      break;
    }
    case tc_NULL:
      *static_cast<int32_t*>(value) = 0;
      break;
    case tc_INTEGER:
      err = DecodeInteger(c, type, static_cast<int32_t*>(value));
      break;
    case tc_ENUMERATED:
      err = DecodeEnumerated(c, type, static_cast<uint32_t*>(value));
      break;
    case tc_REAL:
      err = PerDecodeReal(c, static_cast<double*>(value));
      break;
    case tc_BIT_STRING:
      err = PerDecodeByteString(c, type, static_cast<OctetString*>(value), true);
      break;
    case tc_OCTET_STRING:
      err = PerDecodeByteString(c, type, static_cast<OctetString*>(value), false);
      break;
    case tc_OBJECT_IDENTIFIER:
      err = PerDecodeObjectIdentifier(c, static_cast<ObjectIdentifier*>(value));
      break;
    case tc_NumericString:
    case tc_PrintableString:
    case tc_IA5String:
    case tc_VisibleString:
      err = DecodeCharstring(c, type, static_cast<Charstring*>(value));
      break;
    case tc_SEQUENCE:
    case tc_SET:
      err = DecodeStruct(c, type, v, list);
      break;
    case tc_SEQUENCE_OF:
    case tc_SET_OF:
      err = DecodeList(c, type, static_cast<SequenceOf*>(value), list);
      break;
    case tc_CHOICE:
      err = DecodeChoice(c, type, v, list);
      break;
    case tc_OPEN: {
      BaseBuf* body;
      err = PerDecodeOpen(c, &body);
      // The body is only registered here, together with the place for its value; its contents are
      // not decoded by this function.
      if (err == 0) OpenTypeListAddOpenBody(list, type, value, body, c->stack);
      break;
    }
    default:
      ASN1_ASSERT(ASN1IsSupportedTypeClass(type->TypeClass));
      break;
  }
  // All layers entered in the loop are taken back together. After an error the depth stays raised,
  // and the callers here pass the error up without decoding further.
  if (err == 0) c->depth -= levels;
  return err;
}

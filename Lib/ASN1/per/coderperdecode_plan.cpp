// PER decoder: the walk of the plans (codertypeplan.h). It reads the same
// bits in the same order, fails with the same codes and reports, and
// writes the same values as the walk along the nodes (PerDecValue), which
// takes over wherever a plan is of kind pk_Node. What it does besides:
// - it notes every value the value check might refuse (c->needCheck), so
//   that PERDecode runs the check only then: each rule the decoding itself
//   has enforced is not checked again;
// - a list whose appends are the value run-time's own is built in place:
//   each element is decoded straight into its new node, its parts marked
//   variable as the append would mark them, instead of into a scratch
//   block that the append copies once the whole value is decoded; the end
//   result is the same, and a failed decoding empties such lists again, as
//   if no append had happened;
// - an open-type field that lies whole in a memory buffer is read where it
//   lies (a view of the buffer) instead of being copied out first;
// - a tree whose nesting cannot reach the limit is walked without counting
//   the levels (the walk is a template on Counted).
#include <cstring>

#include "Lib/ASN1/per/coderperdecode_internal.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"

namespace {

constexpr int kWrongEnumeratedNumber = 64;  // "Wrong decoding ENUMERATED number"
constexpr int kWrongChoiceIndex = 65;       // "Wrong decoding alternative tag of CHOICE"

inline int32_t* Word(void* value) { return static_cast<int32_t*>(value); }

inline size_t AlignUp8(size_t n) { return (n + 7u) & ~static_cast<size_t>(7u); }

// The buffer's memory when the octets can be taken from it directly (a
// memory buffer being read, nothing wrong), else null. It is worked out
// again whenever the walk reads another buffer; a buffer's mode and error
// do not change while the walk reads it, but for a failed read, which
// ends the walk.
[[gnu::always_inline]] inline SmlBuf* Direct(PerDecCtx* c) {
  BaseBuf* b = c->b;
  if (b != c->memOf) {
    c->memOf = b;
    c->mem = b->GetByte == SmlBufGetByte && b->bufMode == bm_ReadMode && b->bufError == 0
                 ? static_cast<SmlBuf*>(b->buf)
                 : nullptr;
  }
  return c->mem;
}

// The call's memory stack, made when first wanted: most decodings need
// none (PERDecode releases it when there is one).
[[gnu::always_inline]] inline MemoryStack* Stack(PerDecCtx* c) {
  if (c->stack == nullptr) c->stack = MemStackCreate();
  return c->stack;
}

// PerAlign, the padding tested here.
[[gnu::always_inline]] inline int Align(PerDecCtx* c) {
  if (c->bits > 0 && (c->octet & ((1u << c->bits) - 1u)) != 0) return PerAlign(c);
  c->octet = 0;
  c->bits = 0;
  return ec_SUCCESS;
}

// Zeroes a field; the small ones (the words and pointers of the value
// layouts, small records) without a call.
[[gnu::always_inline]] inline void Zero(void* at, uint32_t size) {
  // Up to 64 octets as two stores of a fixed size that may overlap (sizes
  // are multiples of 4): plain stores, no call and no jump table.
  char* p = static_cast<char*>(at);
  if (size == 4) {
    std::memset(p, 0, 4);
  } else if (size <= 16 && size >= 8) {
    std::memset(p, 0, 8);
    std::memset(p + size - 8, 0, 8);
  } else if (size <= 32 && size >= 16) {
    std::memset(p, 0, 16);
    std::memset(p + size - 16, 0, 16);
  } else if (size <= 64 && size >= 32) {
    std::memset(p, 0, 32);
    std::memset(p + size - 32, 0, 32);
  } else {
    std::memset(p, 0, size);
  }
}

// An absent part of an element built in place gets the marks that the
// append's assignment gives an all-zero value.
inline void MarkZero(const TypePlan* p, char* field) {
  for (uint32_t i = 0; i < p->zeroMarkCount; ++i) *Word(field + p->zeroMarks[i]) = 1;
}

inline bool SizeOutside(const TypePlan* p, int64_t n) {
  const auto& s = p->sized;
  return !s.extensible && (n < s.minSize || (s.bounded && n > s.maxSize));
}


// A bit field of up to 32 bits, as PerReadBits reads it, taking the octets
// from a memory buffer directly when they are there.
[[gnu::always_inline]] inline int Bits(PerDecCtx* c, uint32_t n, uint32_t* out) {
  if (n <= c->bits) {
    c->bits -= n;
    *out = (static_cast<uint32_t>(c->octet) >> c->bits) & ((1u << n) - 1u);
    return ec_SUCCESS;
  }
  SmlBuf* direct = Direct(c);
  const uint32_t need = n - c->bits;  // bits from new octets
  const uint32_t octets = (need + 7u) / 8u;
  if (direct == nullptr || direct->dataEnd - direct->dataCurr < static_cast<ptrdiff_t>(octets)) {
    return PerReadBitsAcross(c, n, out);
  }
  uint64_t acc = static_cast<uint64_t>(c->octet) & ((1u << c->bits) - 1u);
  const uint8_t* at = direct->dataCurr;
  for (uint32_t i = 0; i < octets; ++i) acc = (acc << 8) | at[i];
  direct->dataCurr += octets;
  c->octet = at[octets - 1];
  c->bits = octets * 8u - need;
  *out = static_cast<uint32_t>(acc >> c->bits);
  return ec_SUCCESS;
}

[[gnu::always_inline]] inline int Bit(PerDecCtx* c, uint32_t* bit) { return Bits(c, 1, bit); }

// ReadWide for more than 32 bits.
[[gnu::noinline]] int ReadWider(PerDecCtx* c, uint32_t n, uint64_t* out) {
  uint32_t hi = 0, lo = 0;
  int err;
  if ((err = Bits(c, n - 32, &hi)) != 0) return err;
  if ((err = Bits(c, 32, &lo)) != 0) return err;
  *out = (static_cast<uint64_t>(hi) << 32) | lo;
  return ec_SUCCESS;
}

// Reads `n` (up to 64) bits, the first one the most significant.
[[gnu::always_inline]] inline int ReadWide(PerDecCtx* c, uint32_t n, uint64_t* out) {
  if (n > 32) return ReadWider(c, n, out);
  uint32_t lo;
  if (int err = Bits(c, n, &lo)) return err;
  *out = lo;
  return ec_SUCCESS;
}

// A constrained whole number of a plan's form (PerReadConstrained).
[[gnu::always_inline]] inline int Number(PerDecCtx* c, PlanIntegerForm form, uint8_t bits, uint32_t span, uint32_t* out) {
  int err;
  switch (form) {
    case pif_Nothing:
      *out = 0;
      return ec_SUCCESS;
    case pif_Bits:
      return Bits(c, bits, out);
    case pif_Octet:
    case pif_TwoOctets: {
      if ((err = Align(c)) != 0) return err;
      const uint32_t octets = form == pif_Octet ? 1u : 2u;
      SmlBuf* direct = Direct(c);
      if (direct != nullptr && direct->dataEnd - direct->dataCurr >= static_cast<ptrdiff_t>(octets)) {
        const uint8_t* at = direct->dataCurr;
        *out = octets == 1u ? at[0] : static_cast<uint32_t>(at[0]) << 8 | at[1];
        direct->dataCurr += octets;
        return ec_SUCCESS;
      }
      return PerReadOctetsUnsigned(c, octets, out);
    }
    default:
      return PerReadConstrained(c, span, out);
  }
}

// W5 (PerReadUnconstrained), a count of one to four octets read directly.
[[gnu::always_inline]] inline int Unconstrained(PerDecCtx* c, int32_t* out) {
  int err;
  if ((err = Align(c)) != 0) return err;
  SmlBuf* direct = Direct(c);
  if (direct != nullptr && direct->dataCurr < direct->dataEnd) {
    const uint8_t* at = direct->dataCurr;
    const uint32_t count = at[0];
    if (count >= 1 && count <= 4 && direct->dataEnd - at > static_cast<ptrdiff_t>(count)) {
      int32_t v = static_cast<int8_t>(at[1]);
      for (uint32_t i = 2; i <= count; ++i) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | at[i]);
      direct->dataCurr += 1 + count;
      *out = v;
      return ec_SUCCESS;
    }
  }
  return PerReadUnconstrained(c, out);
}

// PerNeedBits, the octets of a memory buffer counted here.
[[gnu::always_inline]] inline int NeedBits(PerDecCtx* c, uint64_t needBits, const char* label) {
  SmlBuf* direct = Direct(c);
  if (direct != nullptr && needBits <= static_cast<uint64_t>(direct->dataEnd - direct->dataCurr) * 8u + c->bits) {
    return ec_SUCCESS;
  }
  return PerNeedBits(c, needBits, label);
}

// The form of a count after its extension bit (when extensible): the
// general length once the bit says the count is outside its bounds.
[[gnu::always_inline]] inline int SizeFormAfterBit(PerDecCtx* c, PlanSizeForm form, bool extensible,
                                                   PlanSizeForm* out) {
  *out = form;
  if (!extensible) return ec_SUCCESS;
  uint32_t bit;
  if (int err = Bit(c, &bit)) return err;
  if (bit == 1) *out = psf_General;
  return ec_SUCCESS;
}

// W6 (PerReadLength): a one-octet length read directly.
[[gnu::always_inline]] inline int Length(PerDecCtx* c, uint32_t* count, bool* more, const char* label,
                                         const char* what) {
  if (int err = Align(c)) return err;
  SmlBuf* direct = Direct(c);
  if (direct != nullptr && direct->dataCurr < direct->dataEnd && *direct->dataCurr < 0x80u) {
    *count = *direct->dataCurr++;
    *more = false;
    return ec_SUCCESS;
  }
  return PerReadLength(c, count, more, label, what);
}

// ------------------------------------------------------------------ scalars

[[gnu::always_inline]] inline int PlanInteger(PerDecCtx* c, const TypePlan* p, int32_t* value) {
  const auto& n = p->integer;
  int err;
  bool bounded = true;
  if (n.extensible) {
    uint32_t bit;
    if ((err = Bit(c, &bit)) != 0) return err;
    bounded = bit == 0;
  }
  if (!bounded || n.form == pif_Unconstrained) {
    int32_t v;
    if ((err = Unconstrained(c, &v)) != 0) return err;
    if (n.upper != nullptr && v > *n.upper) c->needCheck = true;
    *value = v;
    return ec_SUCCESS;
  }
  uint32_t offset;
  if (n.form == pif_Semi) err = PerReadSemiUnsigned(c, &offset);
  else err = Number(c, n.form, n.bits, n.span, &offset);
  if (err != 0) return err;
  int64_t v = static_cast<int64_t>(n.lower) + static_cast<int64_t>(offset);
  if (v > INT32_MAX) {
    ASN1Error("PERDecodeINTEGER", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  if (n.overRange && offset > n.span) c->needCheck = true;
  *value = static_cast<int32_t>(v);
  return ec_SUCCESS;
}

[[gnu::always_inline]] inline int PlanEnumerated(PerDecCtx* c, const TypePlan* p, uint32_t* value) {
  const auto& e = p->enumerated;
  int err;
  uint32_t index;
  bool extension = false;
  uint32_t bit = 0;
  if (e.extensible && (err = Bit(c, &bit)) != 0) return err;
  if (bit == 0) {
    if (e.rootCount == 0) {
      ASN1Error("PERDecodeENUMERATED", kWrongEnumeratedNumber);
      return kWrongEnumeratedNumber;
    }
    if ((err = Number(c, e.indexForm, e.indexBits, e.rootCount - 1u, &index)) != 0) return err;
  } else {
    if ((err = PerReadSmallNumber(c, &index)) != 0) return err;
    extension = true;
  }
  const int32_t* table = extension ? e.extItem : e.rootItem;
  const uint32_t entries = extension ? e.extItems : e.rootItems;
  if (index < entries && table[index] >= 0) {
    *value = static_cast<uint32_t>(table[index]);
    return ec_SUCCESS;
  }
  if (!extension) {
    ASN1Error("PERDecodeENUMERATED", kWrongEnumeratedNumber);
    return kWrongEnumeratedNumber;
  }
  // An item of a newer peer: the value keeps what it held.
  c->needCheck = true;
  return ec_SUCCESS;
}

// ----------------------------------------------------------------- strings

// One chunk of characters appended to the text (of `*length` characters so
// far), as PerReadChars appends it.
int PlanChars(PerDecCtx* c, const TypePlan* p, Charstring* text, uint32_t* length, uint32_t n) {
  const auto& s = p->sized;
  const char* label = "PERDecodeCharstringconstruct";
  const bool octets = s.bitsPerChar == 8 && !s.indexed && c->bits == 0;
  SmlBuf* direct = octets ? Direct(c) : nullptr;
  if (direct != nullptr && *length == 0 && n <= static_cast<uint32_t>(direct->dataEnd - direct->dataCurr)) {
    // The first chunk of whole octets, all there: copied, checked and
    // kept as PerReadChars keeps them in one pass.
    char* t = static_cast<char*>(MallocFast(n + 2u));
    t[0] = CHARSTRING_MARK_TEMPORARY;
    MfreeFast(*text);
    *text = t;
    const uint8_t* from = direct->dataCurr;
    uint32_t all = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t ch = from[i] == 0 ? 0xFF : from[i];
      all |= ch;
      t[1 + i] = static_cast<char>(ch);
    }
    t[1 + n] = '\0';
    if (n > 0) c->octet = from[n - 1];
    direct->dataCurr += n;
    *length = n;
    if (!s.decodedPass) {
      bool refused = false;
      if (s.below80) {
        refused = (all & 0x80u) != 0;
      } else {
        for (uint32_t i = 0; i < n; ++i) refused = refused || !s.allowed[static_cast<uint8_t>(t[1 + i])];
      }
      if (refused) c->needCheck = true;
    }
    return ec_SUCCESS;
  }
  if (direct == nullptr) {
    ASN1CharForm f{s.chars, s.charCount, s.bitsPerChar, s.indexed};
    int err = PerReadChars(c, text, n, f);
    if (err != 0) return err;
  } else {
    int err = NeedBits(c, static_cast<uint64_t>(n) * 8u, label);
    if (err != 0) return err;
    const uint64_t total = static_cast<uint64_t>(*length) + n + 2u;
    if (total > INT32_MAX) {
      ASN1Error(label, ec_TOO_BIG, "Charstring");
      return ec_TOO_BIG;
    }
    char* t = static_cast<char*>(MallocFast(static_cast<uint32_t>(total)));
    t[0] = CHARSTRING_MARK_TEMPORARY;
    if (*length > 0) std::memcpy(t + 1, *text + 1, *length);
    MfreeFast(*text);
    *text = t;
    char* at = t + 1 + *length;
    if (n > 0) {
      std::memcpy(at, direct->dataCurr, n);
      direct->dataCurr += n;
      c->octet = static_cast<uint8_t>(at[n - 1]);
      // A character coded 0 is kept as 0xFF (see PerReadChars).
      for (uint32_t i = 0; i < n; ++i) {
        if (at[i] == 0) at[i] = static_cast<char>(0xFF);
      }
    }
    at[n] = '\0';
  }
  const uint8_t* chars = reinterpret_cast<const uint8_t*>(*text + 1 + *length);
  *length += n;
  if (!s.decodedPass) {
    uint32_t refused = 0;
    if (s.below80) {
      for (uint32_t i = 0; i < n; ++i) refused |= chars[i];
      refused &= 0x80u;
    } else {
      for (uint32_t i = 0; i < n; ++i) refused |= s.allowed[chars[i]] ^ 1u;
    }
    if (refused != 0) c->needCheck = true;
  }
  return ec_SUCCESS;
}

int PlanCharstring(PerDecCtx* c, const TypePlan* p, Charstring* text) {
  const auto& s = p->sized;
  *text = nullptr;
  int err;
  PlanSizeForm form;
  if ((err = SizeFormAfterBit(c, s.form, s.extensible, &form)) != 0) return err;
  uint32_t length = 0;
  switch (form) {
    case psf_Fixed: {
      uint32_t n = static_cast<uint32_t>(s.minSize);
      if (static_cast<uint64_t>(n) * s.bitsPerChar > 16 && (err = Align(c)) != 0) return err;
      err = PlanChars(c, p, text, &length, n);
      break;
    }
    case psf_Constrained: {
      uint32_t n;
      if ((err = PerReadConstrainedSize(c, s.minSize, s.maxSize, &n)) != 0) return err;
      if ((err = Align(c)) != 0) return err;
      err = PlanChars(c, p, text, &length, n);
      break;
    }
    default: {
      bool more = true;
      err = ec_SUCCESS;
      while (more && err == 0) {
        uint32_t n;
        if ((err = Length(c, &n, &more, "PERDecodeCharstringconstruct", "Charstring")) != 0) break;
        err = PlanChars(c, p, text, &length, n);
      }
      break;
    }
  }
  if (err != 0) return err;
  if (SizeOutside(p, length)) c->needCheck = true;
  if (c->variable) (*text)[0] = CHARSTRING_MARK_VARIABLE;
  return ec_SUCCESS;
}

// One chunk of octets appended to the string, as PerReadByteItems does.
int PlanOctets(PerDecCtx* c, OctetString* s, uint32_t n) {
  const char* label = "PERDecodeOCTET_STRINGconstruct";
  SmlBuf* direct = c->bits == 0 ? Direct(c) : nullptr;
  if (direct == nullptr || n == 0) return PerReadByteItems(c, s, n, false, label);
  int err = NeedBits(c, static_cast<uint64_t>(n) * 8u, label);
  if (err != 0) return err;
  uint64_t total = static_cast<uint64_t>(s->length) + n;
  if (total > INT32_MAX) {
    ASN1Error(label, ec_TOO_BIG, "OCTET STRING");
    return ec_TOO_BIG;
  }
  uint8_t* data = static_cast<uint8_t*>(MallocFast(static_cast<uint32_t>(total)));
  if (s->length > 0) std::memcpy(data, s->data, static_cast<size_t>(s->length));
  MfreeFast(s->data);
  s->data = data;
  std::memcpy(data + s->length, direct->dataCurr, n);
  direct->dataCurr += n;
  c->octet = data[total - 1];
  s->length = static_cast<int32_t>(total);
  return ec_SUCCESS;
}

int PlanOctetString(PerDecCtx* c, const TypePlan* p, OctetString* s) {
  const auto& z = p->sized;
  s->length = 0;
  s->isVariable = 0;
  s->data = nullptr;
  int err;
  PlanSizeForm form;
  if ((err = SizeFormAfterBit(c, z.form, z.extensible, &form)) != 0) return err;
  switch (form) {
    case psf_Fixed: {
      uint32_t n = static_cast<uint32_t>(z.minSize);
      if (n == 0) break;
      if (n > 2 && (err = Align(c)) != 0) return err;
      if ((err = PlanOctets(c, s, n)) != 0) return err;
      break;
    }
    case psf_Constrained: {
      uint32_t n;
      if ((err = PerReadConstrainedSize(c, z.minSize, z.maxSize, &n)) != 0) return err;
      if ((err = Align(c)) != 0) return err;
      if ((err = PlanOctets(c, s, n)) != 0) return err;
      break;
    }
    default: {
      bool more = true;
      while (more) {
        uint32_t n;
        if ((err = Length(c, &n, &more, "PERDecodeOCTET_STRINGconstruct", "OCTET STRING")) != 0)
          return err;
        if ((err = PlanOctets(c, s, n)) != 0) return err;
      }
      break;
    }
  }
  if (SizeOutside(p, s->length)) c->needCheck = true;
  if (c->variable) s->isVariable = 1;
  return ec_SUCCESS;
}

// The arcs of an identifier being built: linked as they come, the list's
// fields written back on leaving (also on a failure, as arcs linked so far
// stay the value's).
struct Arcs {
  ObjectIdentifier* list;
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
  int Leave(int err) {
    list->tail = tail;
    list->length = length;
    return err;
  }
};

// The arcs of contents that fill one length chunk, read in place (the
// steps of PerDecodeObjectIdentifier).
int ParseArcs(PerDecCtx* c, ObjectIdentifier* list, const uint8_t* contents, uint32_t size) {
  const char* label = "PERDecodeOBJECT_IDENTIFIERcontent";
  Arcs arcs{list, list->tail, list->length};
  bool firstSub = true;
  uint32_t i = 0;
  uint32_t high = 0;  // bit 31 of any arc (the check refuses it)
  while (i < size) {
    uint32_t sub;
    if (contents[i] < 0x80u) {
      sub = contents[i++];
    } else {
      uint64_t v = 0;
      uint32_t octets = 0;
      bool closed = false;
      while (i < size) {
        uint8_t o = contents[i++];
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
      if (!closed) {
        ASN1Error(label, ec_WRONG_DECODING_LENGTH, "OBJECT IDENTIFIER");
        return arcs.Leave(ec_WRONG_DECODING_LENGTH);
      }
      if (v > UINT32_MAX) {
        ASN1Error(label, ec_TOO_BIG, "subidentifier of OBJECT IDENTIFIER type");
        return arcs.Leave(ec_TOO_BIG);
      }
      sub = static_cast<uint32_t>(v);
    }
    if (firstSub) {
      // The check takes a first arc of 0 to 2 only.
      if (sub >= 120u) c->needCheck = true;
      arcs.Add(sub / 40u);
      arcs.Add(sub - 40u * (sub / 40u));
      firstSub = false;
    } else {
      high |= sub;
      arcs.Add(sub);
    }
  }
  if ((high & 0x80000000u) != 0) c->needCheck = true;
  return arcs.Leave(ec_SUCCESS);
}

[[gnu::always_inline]] inline SequenceOfNode* NewArc(uint32_t arc) {
  SequenceOfNode* node = static_cast<SequenceOfNode*>(MallocFast(OBJECT_IDENTIFIER_NODE_SIZE));
  *ObjectIdentifierArc(node) = arc;
  return node;
}

// Contents whose subidentifiers are all of one octet (the identifiers in
// use): an arc for each octet, the first one split in two, in one pass.
// False, with nothing built, for any other contents.
inline bool ShortArcs(PerDecCtx* c, ObjectIdentifier* list, const uint8_t* contents, uint32_t size) {
  uint32_t any = 0;
  for (uint32_t i = 0; i < size; ++i) any |= contents[i];
  if (size == 0 || (any & 0x80u) != 0) return false;
  const uint32_t first = contents[0];
  // The check takes a first arc of 0 to 2 only.
  if (first >= 120u) c->needCheck = true;
  SequenceOfNode* head = NewArc(first / 40u);
  SequenceOfNode* tail = NewArc(first % 40u);
  head->next = tail;
  uint32_t i = 1;
#if MUVA_CODER_POOL
  // The nodes of a short identifier taken off the pool's list at once.
  constexpr uint32_t kTaken = 16;
  if (size - 1u <= kTaken) {
    void* nodes[kTaken];
    const uint32_t k = coderpool::TakeSome((OBJECT_IDENTIFIER_NODE_SIZE - 1u) / coderpool::kGranule, size - 1u, nodes);
    for (uint32_t j = 0; j < k; ++j, ++i) {
      SequenceOfNode* node = static_cast<SequenceOfNode*>(nodes[j]);
      *ObjectIdentifierArc(node) = contents[i];
      tail->next = node;
      tail = node;
    }
  }
#endif
  for (; i < size; ++i) {
    SequenceOfNode* node = NewArc(contents[i]);
    tail->next = node;
    tail = node;
  }
  tail->next = nullptr;
  list->head = head;
  list->tail = tail;
  list->length = static_cast<int32_t>(size + 1u);
  return true;
}

int PlanObjectIdentifier(PerDecCtx* c, ObjectIdentifier* list) {
  int err;
  // A single chunk of contents is parsed where it lies.
  SmlBuf* direct = Direct(c);
  if (direct != nullptr && direct->dataCurr < direct->dataEnd && c->bits == 0 &&
      (*direct->dataCurr & 0x80u) == 0 && *direct->dataCurr != 0) {
    std::memset(list, 0, sizeof(*list));
    uint32_t n;
    bool more;
    if ((err = Length(c, &n, &more, "PERDecodeBytesconstruct", "Bytes")) != 0) return err;
    if ((err = NeedBits(c, static_cast<uint64_t>(n) * 8u, "PERDecodeBytesconstruct")) != 0) return err;
    const uint8_t* contents = direct->dataCurr;
    direct->dataCurr += n;
    if (!ShortArcs(c, list, contents, n) && (err = ParseArcs(c, list, contents, n)) != 0) return err;
  } else {
    Stack(c);
    if ((err = PerDecodeObjectIdentifier(c, list)) != 0) return err;
    // Arcs the check refuses.
    const SequenceOfNode* node = list->head;
    if (node != nullptr && ObjectIdentifierArc(node) > 2) c->needCheck = true;
    for (; node != nullptr; node = node->next) {
      if ((ObjectIdentifierArc(node) & 0x80000000u) != 0) c->needCheck = true;
    }
  }
  if (c->variable) list->isVariable = 1;
  return ec_SUCCESS;
}

// ---------------------------------------------------------- open-type fields

// An open-type field being read. One that lies whole in a memory buffer is
// read where it lies: the buffer's end is set to the field's end for the
// while (as reading a view of the field would read it) and put back after.
// A field in fragments or in another kind of buffer is copied into a
// temporary buffer (PerDecodeOpen's).
struct OpenField {
  SmlBuf* narrowed;    // the memory buffer read in place, or null
  uint8_t* outerEnd;   // its end
  uint8_t* fieldEnd;
  BaseBuf* field;      // the temporary buffer
  PerOpenSave save;
};

// PerDecodeOpen and PerOpenEnter: the field's length and octets, then the
// reader on its contents.
int OpenEnter(PerDecCtx* c, OpenField* f) {
  BaseBuf* copy = nullptr;
  bool more = true;
  bool first = true;
  f->narrowed = nullptr;
  while (more) {
    uint32_t n;
    int err = Length(c, &n, &more, "PERDecodeOpen", "open type");
    if (err != 0) return err;
    if ((err = NeedBits(c, static_cast<uint64_t>(n) * 8u, "PERDecodeOpen")) != 0) return err;
    // A refill would append to the buffer while its end is the field's.
    SmlBuf* direct = first && !more ? Direct(c) : nullptr;
    if (direct != nullptr && direct->refill == nullptr) {
      f->narrowed = direct;
      f->outerEnd = direct->dataEnd;
      f->fieldEnd = direct->dataCurr + n;
      direct->dataEnd = f->fieldEnd;
      f->save.b = c->b;
      f->save.octet = c->octet;
      f->save.bits = c->bits;
      f->save.start = static_cast<int32_t>(direct->dataCurr - direct->dataStart);
      c->octet = 0;
      c->bits = 0;
      return ec_SUCCESS;
    }
    first = false;
    if (copy == nullptr) {
      copy = MemStackNewBuffer(Stack(c));
      copy->BeginWrite(copy->buf);
    }
    for (uint32_t i = 0; i < n; i++) {
      uint8_t o;
      if ((err = PerReadOctet(c, &o)) != 0) return err;
      copy->PutByte(copy->buf, o);
    }
  }
  if (copy == nullptr) {
    copy = MemStackNewBuffer(Stack(c));
    copy->BeginWrite(copy->buf);
  }
  copy->EndWrite(copy->buf);
  f->field = copy;
  PerOpenEnter(c, f->field, &f->save);
  return ec_SUCCESS;
}

// The memory buffer as it was, read up to the field's end; a read that
// failed inside the field leaves no error on it, as it would have left on a
// view of the field.
inline void OpenRestore(OpenField* f) {
  f->narrowed->dataCurr = f->fieldEnd;
  f->narrowed->dataEnd = f->outerEnd;
}

// PerOpenLeave, for either kind of field. Octets left in the field after
// its complete encoding are ignored.
int OpenLeave(PerDecCtx* c, OpenField* f) {
  if (f->narrowed == nullptr) return PerOpenLeave(c, f->field, &f->save);
  int err = PerEndWhole(c, f->save.start, "PERDecOpenVal");
  if (err != 0) return err;
  OpenRestore(f);
  c->octet = f->save.octet;
  c->bits = f->save.bits;
  return ec_SUCCESS;
}

// After a failure inside the field.
inline void OpenAbandon(OpenField* f) {
  if (f->narrowed == nullptr) return;
  OpenRestore(f);
  f->save.b->bufError = 0;
}

// ------------------------------------------------------ SEQUENCE and CHOICE

inline void Absent(PerDecCtx* c, const PlanComponent& comp, char* value) {
  char* field = value + comp.offset;
  Zero(field, comp.size);
  if (comp.optional) *Word(value + comp.flagOffset) = 0;
  if (c->variable) MarkZero(comp.type.plan, field);
}

// An absent extension addition; Noting: the SEQUENCE has a mandatory one
// whose absent form the check might refuse.
template <bool Noting>
[[gnu::always_inline]] inline void AbsentAddition(PerDecCtx* c, const PlanComponent& comp, char* value) {
  Absent(c, comp, value);
  if (Noting && comp.absentRefusable) c->needCheck = true;
}

// One extension addition of a single component, present: its open field.
template <bool Counted>
int Value(PerDecCtx* c, const PlanRef& r, void* value);

// A member of a SEQUENCE or CHOICE: the common scalars without the call to
// Value when the levels are not counted.
template <bool Counted>
[[gnu::always_inline]] inline int Member(PerDecCtx* c, const PlanRef& r, void* value) {
  if constexpr (!Counted) {
    const TypePlan* p = r.plan;
    if (p->kind == pk_Integer) return PlanInteger(c, p, Word(value));
    if (p->kind == pk_Boolean) {
      uint32_t bit;
      int err = Bit(c, &bit);
      if (err == 0) *Word(value) = static_cast<int32_t>(bit);
      return err;
    }
    if (p->kind == pk_Enumerated) return PlanEnumerated(c, p, static_cast<uint32_t*>(value));
  }
  return Value<Counted>(c, r, value);
}

template <bool Counted>
[[gnu::always_inline]] inline int PlanAddition(PerDecCtx* c, const PlanComponent& comp, char* value) {
  OpenField field;
  int err = OpenEnter(c, &field);
  if (err != 0) return err;
  if (comp.optional) *Word(value + comp.flagOffset) = 1;
  if ((err = Value<Counted>(c, comp.type, value + comp.offset)) == 0) err = OpenLeave(c, &field);
  if (err != 0) OpenAbandon(&field);
  return err;
}

// A SEQUENCE's extension additions, after its root (extBit: the encoding
// has additions).
template <bool Counted, bool Noting>
int AdditionsOf(PerDecCtx* c, const TypePlan* p, char* value, uint32_t extBit) {
  const auto& q = p->sequence;
  const uint32_t R = q.rootCount, E = q.additionsEnd;
  int err;
  uint32_t next = R;  // first known addition not yet given a value
  if (extBit == 1) {
    // The bitmap: up to 64 bits after a normally small length, or under
    // the general length (PerReadAdditionBits).
    uint32_t k;
    uint64_t bits = 0;
    uint8_t* large = nullptr;
    uint32_t longForm;
    if ((err = Bit(c, &longForm)) != 0) return err;
    if (longForm == 0) {
      if ((err = Bits(c, 6, &k)) != 0) return err;
      k += 1;
      if ((err = ReadWide(c, k, &bits)) != 0) return err;
    } else {
      Stack(c);
      if ((err = PerReadLongAdditionBits(c, &large, &k)) != 0) return err;
    }
    uint32_t i = R;
    for (uint32_t j = 0; j < k; j++, i++) {
      const uint32_t present = large != nullptr ? large[j] : static_cast<uint32_t>(bits >> (k - 1 - j)) & 1u;
      if (i < E) {
        const PlanComponent& comp = q.components[i];
        if (present == 1) {
          if ((err = PlanAddition<Counted>(c, comp, value)) != 0) return err;
        } else {
          AbsentAddition<Noting>(c, comp, value);
        }
      } else if (present == 1 && (err = PerSkip(c)) != 0) {
        // An addition this type does not know is skipped.
        return err;
      }
    }
    next = i;
    if (large != nullptr) MemStackFree(c->stack, large);
  }
  for (uint32_t i = next; i < E; i++) AbsentAddition<Noting>(c, q.components[i], value);
  return ec_SUCCESS;
}

template <bool Counted>
[[gnu::always_inline]] inline int Additions(PerDecCtx* c, const TypePlan* p, char* value, uint32_t extBit) {
  if (p->sequence.absentRefusable) return AdditionsOf<Counted, true>(c, p, value, extBit);
  return AdditionsOf<Counted, false>(c, p, value, extBit);
}

template <bool Counted>
int PlanSequence(PerDecCtx* c, const TypePlan* p, char* value);

// A SEQUENCE along its flattened steps (levels not counted). Each step
// ends with its own jump to the next one (threaded code): one shared
// dispatch would be predicted badly, as it follows every kind of step.
int SequenceSteps(PerDecCtx* c, const TypePlan* p, char* value) {
  struct Open {
    uint64_t bits;   // presence bits still to take, the next one at `left` - 1
    uint32_t left;
    uint32_t extBit;
  } open[kFlatSequences];
  int top = -1;
  int err;
  const FlatStep* s = p->sequence.flat;
  const FlatStep* const end = s + p->sequence.flatCount;
  static_assert(fo_Begin == 0 && fo_Optional == 1 && fo_Leaf == 2 && fo_End == 3 && fo_Boolean == 4 &&
                    fo_Integer == 5 && fo_Unconstrained == 6 && fo_Enumerated == 7,
                "the table below follows FlatOp");
  static const void* const kStep[] = {&&begin, &&optional, &&leaf, &&finish,
                                      &&boolean, &&integer, &&unconstrained, &&enumerated};
#define MUVA_NEXT_STEP()            \
  do {                              \
    if (s >= end) return ec_SUCCESS; \
    goto* kStep[s->op];             \
  } while (0)
  MUVA_NEXT_STEP();
begin : {
  const auto& q = s->plan->sequence;
  Open& o = open[++top];
  o.extBit = 0;
  if (q.extensible && (err = Bit(c, &o.extBit)) != 0) return err;
  o.bits = 0;
  if (q.rootBits > 0 && (err = ReadWide(c, q.rootBits, &o.bits)) != 0) return err;
  o.left = q.rootBits;
  ++s;
  MUVA_NEXT_STEP();
}
optional : {
  Open& o = open[top];
  if (((o.bits >> --o.left) & 1u) == 0) {
    char* field = value + s->offset;
    Zero(field, s->size);
    *Word(value + s->flag) = 0;
    if (c->variable) MarkZero(s->plan, field);
    s += 1 + s->skip;
  } else {
    *Word(value + s->flag) = 1;
    ++s;
  }
  MUVA_NEXT_STEP();
}
leaf:
  if ((err = Member<false>(c, s->member, value + s->offset)) != 0) return err;
  ++s;
  MUVA_NEXT_STEP();
boolean : {
  uint32_t bit;
  if ((err = Bit(c, &bit)) != 0) return err;
  *Word(value + s->offset) = static_cast<int32_t>(bit);
  ++s;
  MUVA_NEXT_STEP();
}
integer : {
  uint32_t offset;
  if ((err = Number(c, s->form, s->bits, s->span, &offset)) != 0) return err;
  if (s->overRange && offset > s->span) c->needCheck = true;
  *Word(value + s->offset) = static_cast<int32_t>(static_cast<uint32_t>(s->lower) + offset);
  ++s;
  MUVA_NEXT_STEP();
}
unconstrained:
  if ((err = Unconstrained(c, Word(value + s->offset))) != 0) return err;
  ++s;
  MUVA_NEXT_STEP();
enumerated : {
  uint32_t index;
  if ((err = Number(c, s->form, s->bits, s->span, &index)) != 0) return err;
  if (index > s->span) {
    ASN1Error("PERDecodeENUMERATED", kWrongEnumeratedNumber);
    return kWrongEnumeratedNumber;
  }
  *Word(value + s->offset) = static_cast<int32_t>(index);
  ++s;
  MUVA_NEXT_STEP();
}
finish : {
  const uint32_t extBit = open[top--].extBit;
  if (s->plan->sequence.extensible && (err = Additions<false>(c, s->plan, value + s->offset, extBit)) != 0)
    return err;
  ++s;
  MUVA_NEXT_STEP();
}
#undef MUVA_NEXT_STEP
}

template <bool Counted>
int PlanSequence(PerDecCtx* c, const TypePlan* p, char* value) {
  if constexpr (!Counted) {
    if (p->sequence.flat != nullptr) return SequenceSteps(c, p, value);
  }
  const auto& q = p->sequence;
  int err;
  uint32_t extBit = 0;
  if (q.extensible && (err = Bit(c, &extBit)) != 0) return err;
  uint64_t bits = 0;
  if (q.rootBits > 0 && (err = ReadWide(c, q.rootBits, &bits)) != 0) return err;
  uint32_t left = q.rootBits;
  const uint32_t R = q.rootCount, E = q.additionsEnd;
  for (uint32_t i = 0; i < q.count; ++i) {
    if (i == R && E > R) {  // the additions come after the root
      i = E - 1;
      continue;
    }
    const PlanComponent& comp = q.components[i];
    if (comp.optional) {
      if (((bits >> --left) & 1u) == 0) {
        Absent(c, comp, value);
        continue;
      }
      *Word(value + comp.flagOffset) = 1;
    }
    if ((err = Member<Counted>(c, comp.type, value + comp.offset)) != 0) return err;
  }
  return Additions<Counted>(c, p, value, extBit);
}

// A CHOICE's extension alternative, after its bit: its index, then the
// alternative from its open-type field (or, unknown, skipped).
template <bool Counted>
[[gnu::noinline]] int ChoiceExtension(PerDecCtx* c, const TypePlan* p, char* value) {
  const auto& ch = p->choice;
  int err;
  uint32_t e;
  if ((err = PerReadSmallNumber(c, &e)) != 0) return err;
  uint64_t at = static_cast<uint64_t>(ch.rootCount) + e;
  if (at >= ch.count) {
    // An alternative this type does not know (the check refuses it).
    ASN1SetPresent(value, ch.unknownPresent);
    std::memset(value + ch.unionOffset, 0, ch.alternatives[0].size);
    c->needCheck = true;
    return PerSkip(c);
  }
  const PlanAlternative& alt = ch.alternatives[at];
  if (alt.absent) {
    ASN1Error("PERDecVal", ec_DEC_ABSENT_ALTERNATIVE);
    return ec_DEC_ABSENT_ALTERNATIVE;
  }
  ASN1SetPresent(value, alt.tag);
  OpenField field;
  if ((err = OpenEnter(c, &field)) != 0) return err;
  if ((err = Value<Counted>(c, alt.type, value + ch.unionOffset)) == 0) err = OpenLeave(c, &field);
  if (err != 0) OpenAbandon(&field);
  return err;
}

// A CHOICE up to its alternative: the index read and the present field set.
// `*next` is the root alternative to decode next, null when nothing is left
// (an alternative this type does not know, skipped, or an extension
// alternative, decoded here from its open-type field).
template <bool Counted>
[[gnu::always_inline]] inline int ChoiceHead(PerDecCtx* c, const TypePlan* p, char* value, const PlanRef** next) {
  const auto& ch = p->choice;
  const uint32_t N = ch.count;
  int err;
  uint32_t index;
  *next = nullptr;
  if (!ch.extensible) {
    if ((err = Number(c, ch.indexForm, ch.indexBits, N - 1u, &index)) != 0) return err;
    if (index >= N) {
      ASN1Error("PERDecodeCHOICE", kWrongChoiceIndex);
      return kWrongChoiceIndex;
    }
  } else {
    uint32_t bit;
    if ((err = Bit(c, &bit)) != 0) return err;
    const uint32_t root = ch.rootCount;
    if (bit == 0) {
      if ((err = Number(c, ch.indexForm, ch.indexBits, root - 1u, &index)) != 0) return err;
      if (index >= root || index >= N) {
        ASN1Error("PERDecodeCHOICE", kWrongChoiceIndex);
        return kWrongChoiceIndex;
      }
    } else {
      return ChoiceExtension<Counted>(c, p, value);
    }
  }
  const PlanAlternative& alt = ch.alternatives[index];
  if (alt.absent) {
    ASN1Error("PERDecVal", ec_DEC_ABSENT_ALTERNATIVE);
    return ec_DEC_ABSENT_ALTERNATIVE;
  }
  ASN1SetPresent(value, alt.tag);
  *next = &alt.type;
  return ec_SUCCESS;
}

template <bool Counted>
int PlanChoice(PerDecCtx* c, const TypePlan* p, char* value) {
  const PlanRef* next;
  int err = ChoiceHead<Counted>(c, p, value, &next);
  if (err != 0 || next == nullptr) return err;
  return Member<Counted>(c, *next, value + p->choice.unionOffset);
}

// -------------------------------------------------------------------- lists

// `count` elements built in their nodes.
template <bool Counted>
int ElementsInPlace(PerDecCtx* c, const TypePlan* p, SequenceOf* list, uint32_t count) {
  const auto& l = p->list;
  const uint32_t nodeSize = static_cast<uint32_t>(SEQUENCE_OF_NODE_VALUE_OFFSET) + l.elementSize;
  const bool outerVariable = c->variable;
  c->variable = true;
  c->inElement++;
  int err = ec_SUCCESS;
  for (uint32_t i = 0; i < count && err == 0; i++) {
    SequenceOfNode* node = static_cast<SequenceOfNode*>(MallocFast(nodeSize));
    Zero(node, nodeSize);
    if (list->tail == nullptr) list->head = node;
    else list->tail->next = node;
    list->tail = node;
    list->length++;
    err = Value<Counted>(c, l.element, SequenceOfNodeValue(node));
  }
  c->inElement--;
  c->variable = outerVariable;
  return err;
}

// `count` elements decoded into scratch blocks, appended through the list's
// callback once the whole value is decoded (as DecodeElements does).
template <bool Counted>
int ElementsDeferred(PerDecCtx* c, const TypePlan* p, SequenceOf* list, uint32_t count) {
  const auto& l = p->list;
  const size_t room = AlignUp8(l.elementSize > 0 ? l.elementSize : 1u);
  const bool outerVariable = c->variable;
  c->variable = false;
  c->inElement++;
  int err = ec_SUCCESS;
  for (uint32_t i = 0; i < count && err == 0; i++) {
    void* block = MemStackAlloc(Stack(c), static_cast<uint32_t>(room + sizeof(PerDecPending)));
    PerDecPending* pending = reinterpret_cast<PerDecPending*>(static_cast<char*>(block) + room);
    pending->elementType = p->node->List.ElementType;
    pending->element = block;
    pending->include = l.include;
    pending->listValue = list;
    pending->next = &c->pending;
    pending->prev = c->pending.prev;
    pending->doneNext = nullptr;
    c->pending.prev->next = pending;
    c->pending.prev = pending;
    if ((err = Value<Counted>(c, l.element, block)) != 0) break;
    if (c->doneTail != nullptr) c->doneTail->doneNext = pending;
    else c->doneHead = pending;
    c->doneTail = pending;
  }
  c->inElement--;
  c->variable = outerVariable;
  return err;
}

template <bool Counted>
int PlanElements(PerDecCtx* c, const TypePlan* p, SequenceOf* list, uint32_t count, bool inPlace,
                 const char* label, const char* what) {
  int err;
  if (count == 0) return ec_SUCCESS;
  if (p->list.mayBeEmpty) {
    if ((err = PerChargeEmpty(c, count, label, what)) != 0) return err;
  } else if ((err = NeedBits(c, count, label)) != 0) {
    return err;
  }
  return inPlace ? ElementsInPlace<Counted>(c, p, list, count) : ElementsDeferred<Counted>(c, p, list, count);
}

template <bool Counted>
int PlanList(PerDecCtx* c, const TypePlan* p, SequenceOf* list) {
  const auto& l = p->list;
  const char* label = "PERDecodeSEQUENCE_OFconstruct";
  const char* what = "SEQUENCE OF";
  std::memset(list, 0, sizeof(*list));
  // In place when the appends are the run-time's own, and, outside any
  // element, while there is room to note the list for a failure.
  bool inPlace = l.standardAppend && l.element.plan->inPlace &&
                 (c->inElement > 0 || c->builtCount < sizeof(c->built) / sizeof(c->built[0]));
  if (inPlace && c->inElement == 0) c->built[c->builtCount++] = {p->node, list};
  // The check sees the list only after the appends, which a callback of
  // its own may make as it likes.
  if (!inPlace) c->needCheck = true;
  int err;
  PlanSizeForm form;
  if ((err = SizeFormAfterBit(c, l.form, l.extensible, &form)) != 0) return err;
  switch (form) {
    case psf_Fixed:
      err = PlanElements<Counted>(c, p, list, static_cast<uint32_t>(l.minSize), inPlace, label, what);
      break;
    case psf_Constrained: {
      uint32_t n;
      if ((err = PerReadConstrainedSize(c, l.minSize, l.maxSize, &n)) != 0) return err;
      err = PlanElements<Counted>(c, p, list, n, inPlace, label, what);
      break;
    }
    default: {
      bool more = true;
      err = ec_SUCCESS;
      while (more && err == 0) {
        uint32_t n;
        if ((err = Length(c, &n, &more, label, what)) != 0) break;
        err = PlanElements<Counted>(c, p, list, n, inPlace, label, what);
      }
      break;
    }
  }
  if (err != 0) return err;
  if (inPlace) {
    if (!l.extensible && (list->length < l.minSize || (l.bounded && list->length > l.maxSize))) {
      c->needCheck = true;
    }
    if (c->variable) list->isVariable = 1;
  }
  return ec_SUCCESS;
}

// ---------------------------------------------------------------- dispatch

// One value. Counted: the levels of nesting are counted, and a level too
// deep is left to the walk along the nodes, which reports it at its level.
template <bool Counted>
int Value(PerDecCtx* c, const PlanRef& ref, void* value) {
  const PlanRef* r = &ref;
  for (;;) {
    const TypePlan* p = r->plan;
    if (p->kind == pk_Node || (Counted && c->depth + r->levels > PER_DECODE_MAX_DEPTH)) {
      c->needCheck = true;
      Stack(c);
      return PerDecValue(c, r->entry, value, nullptr);
    }
    if constexpr (!Counted) {
      // A CHOICE goes on with its alternative in this same call.
      if (p->kind == pk_Choice) {
        const PlanRef* next;
        int err = ChoiceHead<Counted>(c, p, static_cast<char*>(value), &next);
        if (err != 0 || next == nullptr) return err;
        value = static_cast<char*>(value) + p->choice.unionOffset;
        r = next;
        continue;
      }
    }
    if (Counted) c->depth += r->levels;
    int err;
    switch (p->kind) {
      case pk_Boolean: {
        uint32_t bit;
        err = Bit(c, &bit);
        if (err == 0) *Word(value) = static_cast<int32_t>(bit);
        break;
      }
      case pk_Null:
        *Word(value) = 0;
        err = ec_SUCCESS;
        break;
      case pk_Integer:
        err = PlanInteger(c, p, Word(value));
        break;
      case pk_Enumerated:
        err = PlanEnumerated(c, p, static_cast<uint32_t*>(value));
        break;
      case pk_Real:
        err = PerDecodeReal(c, static_cast<double*>(value));
        break;
      case pk_BitString:
        err = PerDecodeByteString(c, p->node, static_cast<OctetString*>(value), true);
        c->needCheck = true;
        if (err == 0 && c->variable) static_cast<OctetString*>(value)->isVariable = 1;
        break;
      case pk_OctetString:
        err = PlanOctetString(c, p, static_cast<OctetString*>(value));
        break;
      case pk_Charstring:
        err = PlanCharstring(c, p, static_cast<Charstring*>(value));
        break;
      case pk_ObjectIdentifier:
        err = PlanObjectIdentifier(c, static_cast<ObjectIdentifier*>(value));
        break;
      case pk_Sequence:
        err = PlanSequence<Counted>(c, p, static_cast<char*>(value));
        break;
      case pk_Choice:
        err = PlanChoice<Counted>(c, p, static_cast<char*>(value));
        break;
      case pk_SequenceOf:
        err = PlanList<Counted>(c, p, static_cast<SequenceOf*>(value));
        break;
      default:
        Stack(c);
        err = PerDecValue(c, r->entry, value, nullptr);
        break;
    }
    if (Counted && err == 0) c->depth -= r->levels;
    return err;
  }
}

}  // namespace

int PerPlanValue(PerDecCtx* c, const PlanRef& r, void* value) { return Value<true>(c, r, value); }

int PerPlanWhole(PerDecCtx* c, const PlanRef& type, void* value) {
  if (c->depth >= PER_DECODE_MAX_DEPTH) {
    ASN1Error("PERDecodeWhole", ec_TOO_DEEP_NESTING, type.entry->Name);
    return ec_TOO_DEEP_NESTING;
  }
  c->depth++;
  const bool outerDirect = c->direct;
  c->direct = true;
  const int32_t start = PerPosition(c);
  c->octet = 0;
  c->bits = 0;
  // Levels are counted only where the deepest value could reach the limit.
  const uint32_t deepest = type.plan->depth;
  const bool counted = deepest == kUnboundedDepth ||
                       uint64_t{c->depth} + type.levels + deepest > PER_DECODE_MAX_DEPTH;
  int err = counted ? Value<true>(c, type, value) : Value<false>(c, type, value);
  if (err != 0) return err;
  if ((err = PerEndWhole(c, start, "PERDecode")) != 0) return err;
  PerDecAppendDone(c);
  c->direct = outerDirect;
  c->depth--;
  return ec_SUCCESS;
}

void PerPlanRollback(PerDecCtx* c) {
  for (uint32_t i = c->builtCount; i-- > 0;) PerDecFreeParts(c->built[i].type, c->built[i].value, 0);
  c->builtCount = 0;
}

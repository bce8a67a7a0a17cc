// PER encoder: the walk of the plans (codertypeplan.h). It writes the same
// bits in the same order as the walk along the nodes (PEREncVal), which
// takes over wherever a plan is of kind pk_Node. Besides:
// - into a memory buffer it writes with the value check folded in: each
//   value is tested by the check's rules (codercheck.h) just before it is
//   written, and at the first one that fails the octets written are taken
//   back and the check proper runs, reporting and answering as it always
//   does; so a value that passes costs one walk instead of two;
// - an open-type field (an extension addition or alternative) is encoded
//   straight into the memory buffer behind room for its length, which is
//   filled in afterwards, instead of into a temporary buffer.
#include <algorithm>
#include <cstring>

#include "Lib/ASN1/per/coderperencode.h"
#include "Lib/ASN1/per/coderperencodekinds.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codercheck.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codertypeplan.h"

namespace {

// A value the check's rules refuse: the check proper must have its say.
constexpr int kRefused = -1;

inline const char* At(const void* value, uint32_t offset) { return static_cast<const char*>(value) + offset; }
inline int32_t Int(const void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

struct Writer {
  BaseBuf* b;
  SmlBuf* mem;      // a forward memory buffer being written, or null
  uint32_t acc;     // the bits of the octet being filled, right-aligned
  uint32_t n;       // how many (0 to 7)
  bool folded;      // the check's rules are tested on the way
  MemoryStack* stack;  // made when first wanted
  MemoryStack* Stack() {
    if (stack == nullptr) stack = MemStackCreate();
    return stack;
  }
};

// Puts one octet as PEREncPutOctet does.
[[gnu::always_inline]] inline int Emit(Writer& w, uint8_t octet) {
  SmlBuf* m = w.mem;
  if (m != nullptr && m->dataEnd != m->blkEnd) {
    *m->dataEnd++ = octet;
    return ec_SUCCESS;
  }
  w.b->PutByte(w.b->buf, octet);
  return w.b->bufError;
}

// An n-bit field (n <= 32, value below 2 to the n), the first bit first.
[[gnu::always_inline]] inline int Put(Writer& w, uint32_t value, uint32_t n) {
  uint64_t acc = (static_cast<uint64_t>(w.acc) << n) | value;
  uint32_t bits = w.n + n;
  while (bits >= 8) {
    bits -= 8;
    if (int rc = Emit(w, static_cast<uint8_t>(acc >> bits))) return rc;
  }
  w.acc = static_cast<uint32_t>(acc) & ((1u << bits) - 1u);
  w.n = bits;
  return ec_SUCCESS;
}

[[gnu::always_inline]] inline int Align(Writer& w) {
  if (w.n == 0) return ec_SUCCESS;
  const uint8_t octet = static_cast<uint8_t>(w.acc << (8 - w.n));
  w.acc = 0;
  w.n = 0;
  return Emit(w, octet);
}

// `count` octets, the writer aligned.
int PutOctets(Writer& w, const uint8_t* octets, uint32_t count) {
  if (count == 0) return ec_SUCCESS;
  SmlBuf* m = w.mem;
  if (m != nullptr && m->blkEnd - m->dataEnd >= static_cast<ptrdiff_t>(count)) {
    std::memcpy(m->dataEnd, octets, count);
    m->dataEnd += count;
    return ec_SUCCESS;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (int rc = Emit(w, octets[i])) return rc;
  }
  return ec_SUCCESS;
}

// The octets (1 to 4) of v, most significant first, the writer aligned.
[[gnu::always_inline]] inline int PutNumber(Writer& w, uint32_t v, uint32_t octets) {
  SmlBuf* m = w.mem;
  if (m != nullptr && m->blkEnd - m->dataEnd >= static_cast<ptrdiff_t>(octets)) {
    for (uint32_t i = octets; i > 0; --i) *m->dataEnd++ = static_cast<uint8_t>(v >> (8 * (i - 1)));
    return ec_SUCCESS;
  }
  for (uint32_t i = octets; i > 0; --i) {
    if (int rc = Emit(w, static_cast<uint8_t>(v >> (8 * (i - 1))))) return rc;
  }
  return ec_SUCCESS;
}

// PEREncConstrained: `offset` = value - lb, `range` = ub - lb + 1 (0 for
// the full 32-bit range).
[[gnu::always_inline]] inline int Number(Writer& w, uint32_t offset, uint32_t range) {
  if (range == 1) return ec_SUCCESS;
  if (range == 0 || range <= 255) return Put(w, offset, PEREncBitLength(range - 1));
  if (range <= 65536) {
    if (int rc = Align(w)) return rc;
    if (range == 256) return Emit(w, static_cast<uint8_t>(offset));
    return PutNumber(w, offset, 2);
  }
  const uint32_t maxOctets = PEREncUnsignedOctets(range - 1);
  const uint32_t len = PEREncUnsignedOctets(offset);
  if (int rc = Put(w, len - 1, PEREncBitLength(maxOctets - 1))) return rc;
  if (int rc = Align(w)) return rc;
  return PutNumber(w, offset, len);
}

// Aligned count octet, then the count's octets (W4, W5).
[[gnu::always_inline]] inline int Counted(Writer& w, uint32_t v, uint32_t octets) {
  if (int rc = Align(w)) return rc;
  if (int rc = Emit(w, static_cast<uint8_t>(octets))) return rc;
  return PutNumber(w, v, octets);
}

// PEREncLengthChunk.
int LengthChunk(Writer& w, uint32_t remaining, uint32_t* chunk) {
  if (int rc = Align(w)) return rc;
  uint8_t header[2];
  const uint32_t n = PEREncLengthHeader(remaining, header, chunk);
  for (uint32_t i = 0; i < n; ++i) {
    if (int rc = Emit(w, header[i])) return rc;
  }
  return ec_SUCCESS;
}

int NormallySmall(Writer& w, uint32_t d) {
  if (d < 64) return Put(w, d, 7);
  if (int rc = Put(w, 1, 1)) return rc;
  return Counted(w, d, PEREncUnsignedOctets(d));
}

// PEREncSizePrefix.
int SizePrefix(Writer& w, int32_t n, int32_t minSize, bool bounded, int32_t maxSize, bool extensible,
               PEREncSizeForm* form) {
  if (extensible) {
    const bool outside = n < minSize || (bounded && n > maxSize);
    if (int rc = Put(w, outside ? 1 : 0, 1)) return rc;
    if (outside) bounded = false;
  }
  if (!bounded) {
    *form = sf_General;
    return ec_SUCCESS;
  }
  if (minSize == maxSize) {
    *form = maxSize == 0 ? sf_Nothing : static_cast<uint32_t>(maxSize) >= PER_LARGE_COUNT ? sf_General : sf_Fixed;
    return ec_SUCCESS;
  }
  if (static_cast<uint32_t>(maxSize) >= PER_LARGE_COUNT) {
    *form = sf_General;
    return ec_SUCCESS;
  }
  *form = sf_Constrained;
  const uint32_t range = static_cast<uint32_t>(maxSize) - static_cast<uint32_t>(minSize) + 1u;
  return Number(w, static_cast<uint32_t>(n) - static_cast<uint32_t>(minSize), range);
}

// ------------------------------------------------- walk along the nodes

// Hands one value to the walk along the nodes, with the bit state.
int ByNodes(Writer& w, const TypeNode* type, const void* value) {
  uint8_t prevOctet = static_cast<uint8_t>(w.n > 0 ? w.acc << (8 - w.n) : 0);
  uint32_t prevBitsSize = w.n;
  int rc = PEREncVal(w.b, type, value, &prevOctet, &prevBitsSize, w.Stack());
  w.n = prevBitsSize;
  w.acc = w.n > 0 ? static_cast<uint32_t>(prevOctet) >> (8 - w.n) : 0;
  return rc;
}

int Value(Writer& w, const PlanRef& r, const void* value);

// ----------------------------------------------------------------- kinds

int Integer(Writer& w, const TypePlan* p, const void* value) {
  const IntegerInfo& info = p->node->Integer;
  const int32_t v = Int(value);
  const int32_t* lower = info.LowerBound;
  const int32_t* upper = info.UpperBound;
  const bool outside = (lower && v < *lower) || (upper && v > *upper);
  if (info.Extensible == 1) {
    if (int rc = Put(w, outside ? 1 : 0, 1)) return rc;
    if (outside) return Counted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v));
  } else if (outside && w.folded && info.Extensible == 0) {
    return kRefused;
  }
  if (!lower) return Counted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v));
  const uint32_t offset = static_cast<uint32_t>(v) - static_cast<uint32_t>(*lower);
  if (upper) return Number(w, offset, p->integer.span + 1u);
  return Counted(w, offset, PEREncUnsignedOctets(offset));
}

int Enumerated(Writer& w, const TypePlan* p, const void* value) {
  const EnumeratedInfo& e = p->node->Enumerated;
  const int32_t position = Int(value);
  if (position < 0 || static_cast<uint32_t>(position) >= e.NumberOfItems) {
    if (w.folded) return kRefused;
    ASN1_ASSERT(static_cast<uint32_t>(position) < e.NumberOfItems);
  }
  const EnumItem& item = e.Items[position];
  if (!e.RootCount) return Number(w, item.Index, e.NumberOfItems);
  if (item.ItemFlag != if_FromExtension) {
    if (int rc = Put(w, 0, 1)) return rc;
    return Number(w, item.Index, *e.RootCount);
  }
  if (int rc = Put(w, 1, 1)) return rc;
  return NormallySmall(w, item.Index);
}

// Items [from, from + count) of an octet string, as 8-bit fields.
int OctetItems(Writer& w, const uint8_t* data, uint32_t count) {
  if (w.n == 0) return PutOctets(w, data, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (int rc = Put(w, data[i], 8)) return rc;
  }
  return ec_SUCCESS;
}

int Octets(Writer& w, const TypePlan* p, const void* value) {
  if (w.folded && !ASN1BytesPass(p, value)) return kRefused;
  const OctetString& s = *static_cast<const OctetString*>(value);
  const auto& z = p->sized;
  const uint32_t n = static_cast<uint32_t>(s.length);
  PEREncSizeForm form;
  if (int rc = SizePrefix(w, s.length, z.minSize, z.bounded, z.maxSize, z.extensible, &form)) return rc;
  switch (form) {
    case sf_Nothing:
      return ec_SUCCESS;
    case sf_Fixed:
      if (n > 2) {
        if (int rc = Align(w)) return rc;
      }
      return OctetItems(w, s.data, n);
    case sf_Constrained:
      if (int rc = Align(w)) return rc;
      return OctetItems(w, s.data, n);
    case sf_General:
      break;
  }
  uint32_t done = 0, chunk;
  do {
    if (int rc = LengthChunk(w, n - done, &chunk)) return rc;
    if (int rc = OctetItems(w, s.data + done, chunk)) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  return ec_SUCCESS;
}

// Position of `ch` in the ascending permitted characters.
uint32_t CharIndex(const TypePlan* p, uint8_t ch) {
  const auto& s = p->sized;
  uint32_t lo = 0, hi = s.charForm.count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t at = static_cast<uint8_t>(s.charForm.chars[mid]);
    if (at == ch) return mid;
    if (at < ch) lo = mid + 1;
    else hi = mid;
  }
  const uint32_t index = s.charForm.count;
  const uint32_t AlphabetLen = s.charForm.count;
  ASN1_ASSERT(index < AlphabetLen);
  return index;
}

int Chars(Writer& w, const TypePlan* p, const uint8_t* chars, uint32_t count) {
  const auto& s = p->sized;
  if (s.charForm.bits == 8 && !s.charForm.indexed && w.n == 0) return PutOctets(w, chars, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t code = s.charForm.indexed ? CharIndex(p, chars[i]) : chars[i];
    if (int rc = Put(w, code, s.charForm.bits)) return rc;
  }
  return ec_SUCCESS;
}

int Text(Writer& w, const TypePlan* p, const void* value) {
  const char* text = *static_cast<const ::Charstring*>(value);
  size_t length;
  if (w.folded) {
    if (!ASN1TextPasses(p, value, &length)) return kRefused;
  } else {
    length = std::strlen(text + 1);
  }
  const uint8_t* chars = reinterpret_cast<const uint8_t*>(text + 1);
  const uint32_t n = static_cast<uint32_t>(length);
  const auto& z = p->sized;
  PEREncSizeForm form;
  if (int rc = SizePrefix(w, static_cast<int32_t>(n), z.minSize, z.bounded, z.maxSize, z.extensible, &form))
    return rc;
  switch (form) {
    case sf_Nothing:
      return ec_SUCCESS;
    case sf_Fixed:
      if (static_cast<uint64_t>(n) * z.charForm.bits > 16) {
        if (int rc = Align(w)) return rc;
      }
      return Chars(w, p, chars, n);
    case sf_Constrained:
      if (int rc = Align(w)) return rc;
      return Chars(w, p, chars, n);
    case sf_General:
      break;
  }
  uint32_t done = 0, chunk;
  do {
    if (int rc = LengthChunk(w, n - done, &chunk)) return rc;
    if (int rc = Chars(w, p, chars + done, chunk)) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  return ec_SUCCESS;
}

int Arcs(Writer& w, const void* value) {
  if (w.folded && !ASN1ArcsPass(value)) return kRefused;
  const ::ObjectIdentifier& oid = *static_cast<const ::ObjectIdentifier*>(value);
  const SequenceOfNode* first = oid.head;
  ASN1_ASSERT(first && first->next);
  const SequenceOfNode* second = first->next;
  const uint32_t subFirst = 40u * ObjectIdentifierArc(first) + ObjectIdentifierArc(second);
  // At most five octets an arc: a short identifier is put together at
  // once on the C stack, a long one measured first.
  uint8_t small[64];
  uint8_t* contents = small;
  uint32_t size;
  if (static_cast<uint32_t>(oid.length) <= sizeof small / 5) {
    uint8_t* out = PEREncPutBase128(small, subFirst);
    for (const SequenceOfNode* node = second->next; node; node = node->next) {
      const uint32_t arc = ObjectIdentifierArc(node);
      if (arc < 0x80u) *out++ = static_cast<uint8_t>(arc);
      else out = PEREncPutBase128(out, arc);
    }
    size = static_cast<uint32_t>(out - small);
  } else {
    size = PEREncBase128Octets(subFirst);
    for (const SequenceOfNode* node = second->next; node; node = node->next) size += PEREncBase128Octets(ObjectIdentifierArc(node));
    if (size > sizeof small) contents = static_cast<uint8_t*>(MemStackAlloc(w.Stack(), size));
    uint8_t* out = PEREncPutBase128(contents, subFirst);
    for (const SequenceOfNode* node = second->next; node; node = node->next) out = PEREncPutBase128(out, ObjectIdentifierArc(node));
  }
  uint32_t done = 0, chunk;
  do {
    if (int rc = LengthChunk(w, size - done, &chunk)) return rc;
    if (int rc = PutOctets(w, contents + done, chunk)) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  if (contents != small) MemStackFree(w.Stack(), contents);
  return ec_SUCCESS;
}

// One complete encoding (PEREncodeWhole) with a bit state of its own.
int Whole(Writer& w, const PlanRef& r, const void* value) {
  const int32_t before = w.b->Length(w.b->buf);
  w.acc = 0;
  w.n = 0;
  if (int rc = Value(w, r, value)) return rc;
  if (int rc = Align(w)) return rc;
  if (w.b->Length(w.b->buf) == before) return Emit(w, 0x00);
  return ec_SUCCESS;
}

// An open-type field (PEREncOpenType): into a memory buffer, the complete
// encoding goes straight behind room for its length.
int OpenType(Writer& w, const PlanRef& r, const void* value) {
  if (w.mem == nullptr) {
    uint8_t prevOctet = static_cast<uint8_t>(w.n > 0 ? w.acc << (8 - w.n) : 0);
    uint32_t prevBitsSize = w.n;
    const PEREncBits outer{w.b, &prevOctet, &prevBitsSize};
    int rc = PEREncOpenType(outer, r.entry, value, w.Stack());
    w.n = prevBitsSize;
    w.acc = w.n > 0 ? static_cast<uint32_t>(prevOctet) >> (8 - w.n) : 0;
    return rc;
  }
  SmlBuf* m = w.mem;
  const ptrdiff_t unaligned = m->dataEnd - m->dataStart;
  const uint32_t outerAcc = w.acc, outerBits = w.n;
  int rc = Align(w);
  const ptrdiff_t header = m->dataEnd - m->dataStart;
  if (rc == 0) rc = Emit(w, 0);  // room for a short length
  if (rc == 0) rc = Whole(w, r, value);
  if (rc != 0) {
    // As if the field had been encoded apart: nothing of it in the buffer.
    m->dataEnd = m->dataStart + unaligned;
    w.acc = outerAcc;
    w.n = outerBits;
    return rc;
  }
  const uint32_t n = static_cast<uint32_t>(m->dataEnd - m->dataStart - header - 1);
  if (n < 128) {
    m->dataStart[header] = static_cast<uint8_t>(n);
    return ec_SUCCESS;
  }
  if (n < PER_FRAGMENT_UNIT) {
    if ((rc = Emit(w, 0)) != 0) return rc;  // one octet more of length
    uint8_t* at = m->dataStart + header;
    std::memmove(at + 2, at + 1, n);
    at[0] = static_cast<uint8_t>(0x80 | (n >> 8));
    at[1] = static_cast<uint8_t>(n & 0xFF);
    return ec_SUCCESS;
  }
  // In fragments: the octets are taken out and written again behind their lengths.
  uint8_t* copy = static_cast<uint8_t*>(MemStackAlloc(w.Stack(), n));
  std::memcpy(copy, m->dataStart + header + 1, n);
  m->dataEnd = m->dataStart + header;
  uint32_t done = 0, chunk;
  do {
    if ((rc = LengthChunk(w, n - done, &chunk)) != 0) return rc;
    if ((rc = PutOctets(w, copy + done, chunk)) != 0) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  MemStackFree(w.stack, copy);
  return ec_SUCCESS;
}

// Present: mandatory, or a present flag of 1.
inline bool Encoded(const PlanComponent& c, const void* value) {
  return !c.optional || Int(At(value, c.flagOffset)) == 1;
}

// A SEQUENCE up to its root components: the check's rule of the present
// flags, the extension bit, the presence bits. *anyPresent: additions follow.
[[gnu::always_inline]] inline int SequenceHead(Writer& w, const TypePlan* p, const void* value, bool* anyPresent) {
  const auto& q = p->sequence;
  if (w.folded) {
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < q.flagCount; ++i) wrong |= static_cast<uint32_t>(Int(At(value, q.flags[i]))) & ~1u;
    if (wrong != 0) return kRefused;
  }
  *anyPresent = false;
  if (q.extensible) {
    for (uint32_t i = q.rootCount; i < q.additionsEnd && !*anyPresent; ++i) *anyPresent = Encoded(q.components[i], value);
    if (int rc = Put(w, *anyPresent ? 1 : 0, 1)) return rc;
  }
  uint64_t bits = 0;
  for (uint32_t i = 0; i < q.rootBits; ++i) bits = (bits << 1) | (Int(At(value, q.rootFlags[i])) == 1 ? 1u : 0u);
  if (q.rootBits > 32) {
    if (int rc = Put(w, static_cast<uint32_t>(bits >> 32), q.rootBits - 32)) return rc;
    return Put(w, static_cast<uint32_t>(bits), 32);
  }
  if (q.rootBits > 0) return Put(w, static_cast<uint32_t>(bits), q.rootBits);
  return ec_SUCCESS;
}

// A SEQUENCE's additions after its root: their bitmap under its normally
// small length, then each present one as an open-type field.
int SequenceTail(Writer& w, const TypePlan* p, const void* value) {
  const auto& q = p->sequence;
  const uint32_t R = q.rootCount, E = q.additionsEnd;
  const uint32_t additions = E - R;
  if (additions <= 64) {
    if (int rc = Put(w, additions - 1, 7)) return rc;
    for (uint32_t i = R; i < E; ++i) {
      if (int rc = Put(w, Encoded(q.components[i], value) ? 1 : 0, 1)) return rc;
    }
  } else {
    if (int rc = Put(w, 1, 1)) return rc;
    uint32_t done = 0, chunk;
    do {
      if (int rc = LengthChunk(w, additions - done, &chunk)) return rc;
      for (uint32_t i = 0; i < chunk; ++i) {
        if (int rc = Put(w, Encoded(q.components[R + done + i], value) ? 1 : 0, 1)) return rc;
      }
      done += chunk;
    } while (chunk >= PER_FRAGMENT_UNIT);
  }
  for (uint32_t i = R; i < E; ++i) {
    const PlanComponent& c = q.components[i];
    if (!Encoded(c, value)) continue;
    if (int rc = OpenType(w, c.type, At(value, c.offset))) return rc;
  }
  return ec_SUCCESS;
}

// A SEQUENCE along its flattened steps.
int SequenceSteps(Writer& w, const TypePlan* p, const void* value) {
  bool open[kFlatSequences];  // additions follow, for each SEQUENCE open
  int top = -1;
  const FlatStep* s = p->sequence.flat;
  const FlatStep* const end = s + p->sequence.flatCount;
  while (s < end) {
    const void* field = At(value, s->offset);
    switch (s->op) {
      case fo_Begin: {
        bool anyPresent;
        if (int rc = SequenceHead(w, s->plan, field, &anyPresent)) return rc;
        open[++top] = anyPresent;
        ++s;
        break;
      }
      case fo_Optional:
        s += Int(At(value, s->flag)) == 1 ? 1 : 1 + s->skip;
        break;
      case fo_Leaf:
        if (int rc = Value(w, s->member, field)) return rc;
        ++s;
        break;
      case fo_Boolean: {
        const int32_t v = Int(field);
        if (w.folded && v != 0 && v != 1) return kRefused;
        if (int rc = Put(w, v == 1 ? 1 : 0, 1)) return rc;
        ++s;
        break;
      }
      case fo_Integer:
      case fo_Enumerated: {
        const uint32_t offset = static_cast<uint32_t>(Int(field)) - static_cast<uint32_t>(s->lower);
        if (offset > s->span) {
          if (w.folded) return kRefused;
          ASN1_ASSERT(offset <= s->span);
        }
        if (int rc = Number(w, offset, s->span + 1u)) return rc;
        ++s;
        break;
      }
      case fo_Unconstrained: {
        const int32_t v = Int(field);
        if (int rc = Counted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v))) return rc;
        ++s;
        break;
      }
      case fo_End: {
        if (open[top--]) {
          if (int rc = SequenceTail(w, s->plan, field)) return rc;
        }
        ++s;
        break;
      }
    }
  }
  return ec_SUCCESS;
}

int Sequence(Writer& w, const TypePlan* p, const void* value) {
  if (p->sequence.flat != nullptr) return SequenceSteps(w, p, value);
  const auto& q = p->sequence;
  const uint32_t R = q.rootCount, E = q.additionsEnd;
  bool anyPresent;
  if (int rc = SequenceHead(w, p, value, &anyPresent)) return rc;
  for (uint32_t i = 0; i < q.count; ++i) {
    if (i == R && E > R) {
      i = E - 1;
      continue;
    }
    const PlanComponent& c = q.components[i];
    if (!Encoded(c, value)) continue;
    if (int rc = Value(w, c.type, At(value, c.offset))) return rc;
  }
  if (!anyPresent) return ec_SUCCESS;
  return SequenceTail(w, p, value);
}

// A CHOICE up to its alternative: the index written. *next: the root
// alternative to encode next (null when the extension alternative was
// written here, as an open-type field).
[[gnu::always_inline]] inline int ChoiceHead(Writer& w, const TypePlan* p, const void* value, const PlanRef** next) {
  const auto& ch = p->choice;
  *next = nullptr;
  const PlanAlternative* alt = ASN1PlanSelected(p, ASN1GetPresent(value));
  if (alt == nullptr) {
    if (w.folded) return kRefused;
    ASN1_ASSERT(alt != nullptr);
  }
  const uint32_t index = static_cast<uint32_t>(alt - ch.alternatives);
  if (!ch.extensible) {
    if (ch.count >= 2) {
      if (int rc = Number(w, index, ch.count)) return rc;
    }
    *next = &alt->type;
    return ec_SUCCESS;
  }
  const uint32_t root = ch.rootCount;
  if (index < root) {
    if (int rc = Put(w, 0, 1)) return rc;
    if (root >= 2) {
      if (int rc = Number(w, index, root)) return rc;
    }
    *next = &alt->type;
    return ec_SUCCESS;
  }
  if (int rc = Put(w, 1, 1)) return rc;
  if (int rc = NormallySmall(w, index - root)) return rc;
  return OpenType(w, alt->type, At(value, ch.unionOffset));
}

int List(Writer& w, const TypePlan* p, const void* value) {
  const SequenceOf& list = *static_cast<const SequenceOf*>(value);
  const auto& l = p->list;
  if (w.folded &&
      (!ASN1SizeFits(list.length, l.minSize, l.bounded, l.maxSize, l.extensible) || !ASN1ChainFits(&list))) {
    return kRefused;
  }
  PEREncSizeForm form;
  if (int rc = SizePrefix(w, list.length, l.minSize, l.bounded, l.maxSize, l.extensible, &form)) return rc;
  const uint32_t n = static_cast<uint32_t>(list.length);
  const SequenceOfNode* node = list.head;
  auto elements = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      ASN1_ASSERT(node != nullptr);
      if (int rc = Value(w, l.element, SequenceOfNodeValue(node))) return rc;
      node = node->next;
    }
    return static_cast<int>(ec_SUCCESS);
  };
  switch (form) {
    case sf_Nothing:
      return ec_SUCCESS;
    case sf_Fixed:
    case sf_Constrained:
      return elements(n);
    case sf_General:
      break;
  }
  uint32_t done = 0, chunk;
  do {
    if (int rc = LengthChunk(w, n - done, &chunk)) return rc;
    if (int rc = elements(chunk)) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  return ec_SUCCESS;
}

int Value(Writer& w, const PlanRef& ref, const void* value) {
  const PlanRef* r = &ref;
  for (;;) {
    const TypePlan* p = r->plan;
    switch (p->kind) {
      case pk_Boolean: {
        const int32_t v = Int(value);
        if (w.folded && v != 0 && v != 1) return kRefused;
        return Put(w, v == 1 ? 1 : 0, 1);
      }
      case pk_Null:
        if (w.folded && Int(value) != 0) return kRefused;
        return ec_SUCCESS;
      case pk_Integer:
        return Integer(w, p, value);
      case pk_Enumerated:
        return Enumerated(w, p, value);
      case pk_OctetString:
        return Octets(w, p, value);
      case pk_Charstring:
        return Text(w, p, value);
      case pk_ObjectIdentifier:
        return Arcs(w, value);
      case pk_Sequence:
        return Sequence(w, p, value);
      case pk_Choice: {
        // The alternative goes on in this same call.
        const PlanRef* next;
        if (int rc = ChoiceHead(w, p, value, &next)) return rc;
        if (next == nullptr) return ec_SUCCESS;
        value = At(value, p->choice.unionOffset);
        r = next;
        continue;
      }
      case pk_SequenceOf:
        return List(w, p, value);
      case pk_Real:
      case pk_BitString:
        if (w.folded && !ASN1PassesPlan(p, value)) return kRefused;
        return ByNodes(w, r->entry, value);
      default:
        // A tree with such a node is checked before it is encoded.
        return ByNodes(w, r->entry, value);
    }
  }
}

}  // namespace

int PEREncodePlanned(BaseBuf* b, const TypeNode* type, const void* value) {
  const PlanRef root = ASN1PlanRef(type);
  SmlBuf* mem = b->PutByte == SmlBufPutByte && b->bufMode == bm_WriteMode ? static_cast<SmlBuf*>(b->buf) : nullptr;
  // The check is folded in where the written octets can be taken back and
  // every rule is known along the plans.
  const bool folded = mem != nullptr && root.plan->planned && b->reverse == 0;
  Writer w{b, mem, 0, 0, folded, nullptr};
  int rc = ec_SUCCESS;
  if (!folded) rc = ASN1CheckOpenValue(type, value, w.Stack());
  if (rc == 0) {
    if (b->reverse != 0) {
      ASN1FatalError("PEREncode", "PER encode procedure can't work in reverse order");
    }
    const ptrdiff_t start = mem != nullptr ? mem->dataEnd - mem->dataStart : 0;
    rc = Whole(w, root, value);
    if (rc == kRefused) {
      mem->dataEnd = mem->dataStart + start;
      rc = ASN1CheckOpenValueByNodes(type, value, w.Stack());
      ASN1_ASSERT(rc != 0);
    } else if (rc != 0) {
      b->errCode = rc;
    }
  }
  if (w.stack != nullptr) MemStackRelease(w.stack, rc);
  return rc;
}

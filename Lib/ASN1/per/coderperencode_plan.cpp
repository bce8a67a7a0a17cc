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

// The shared writer, with what the walk of the plans adds.
struct Writer : PerWriter {
  bool folded;         // the check's rules are tested on the way
  MemoryStack* stack;  // made when first wanted
  MemoryStack* Stack() {
    if (stack == nullptr) stack = MemStackCreate();
    return stack;
  }
};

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
    if (int rc = PerPut(w, outside ? 1 : 0, 1)) return rc;
    if (outside) return PerPutCounted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v));
  } else if (outside && w.folded && info.Extensible == 0) {
    return kRefused;
  }
  if (!lower) return PerPutCounted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v));
  const uint32_t offset = static_cast<uint32_t>(v) - static_cast<uint32_t>(*lower);
  if (upper) return PerPutConstrained(w, offset, p->integer.span + 1u);
  return PerPutCounted(w, offset, PEREncUnsignedOctets(offset));
}

int Enumerated(Writer& w, const TypePlan* p, const void* value) {
  const EnumeratedInfo& e = p->node->Enumerated;
  const int32_t position = Int(value);
  if (position < 0 || static_cast<uint32_t>(position) >= e.NumberOfItems) {
    if (w.folded) return kRefused;
    ASN1_ASSERT(static_cast<uint32_t>(position) < e.NumberOfItems);
  }
  const EnumItem& item = e.Items[position];
  if (!e.RootCount) return PerPutConstrained(w, item.Index, e.NumberOfItems);
  if (item.ItemFlag != if_FromExtension) {
    if (int rc = PerPut(w, 0, 1)) return rc;
    return PerPutConstrained(w, item.Index, *e.RootCount);
  }
  if (int rc = PerPut(w, 1, 1)) return rc;
  return PerPutNormallySmall(w, item.Index);
}

int Octets(Writer& w, const TypePlan* p, const void* value) {
  if (w.folded && !ASN1BytesPass(p, value)) return kRefused;
  const OctetString& s = *static_cast<const OctetString*>(value);
  const auto& z = p->sized;
  return PerPutSized(w, static_cast<uint32_t>(s.length), z.minSize, z.bounded, z.maxSize, z.extensible, 8, true,
                     [&](uint32_t from, uint32_t count) __attribute__((always_inline)) {
                       return PerPutStringItems<false>(w, s.data + from, count, false);
                     });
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
  const auto& z = p->sized;
  return PerPutSized(w, static_cast<uint32_t>(length), z.minSize, z.bounded, z.maxSize, z.extensible,
                     z.charForm.bits, true, [&](uint32_t from, uint32_t count) __attribute__((always_inline)) {
                       return PerPutChars<false>(w, z.charForm, chars + from, count);
                     });
}

int Arcs(Writer& w, const void* value) {
  if (w.folded && !ASN1ArcsPass(value)) return kRefused;
  return PerPutIdentifier(w, *static_cast<const ::ObjectIdentifier*>(value), &w.stack);
}

// One complete encoding (PEREncodeWhole) with a bit state of its own.
int Whole(Writer& w, const PlanRef& r, const void* value) {
  const int32_t before = w.b->Length(w.b->buf);
  w.acc = 0;
  w.n = 0;
  if (int rc = Value(w, r, value)) return rc;
  if (int rc = PerFlush(w)) return rc;
  if (w.b->Length(w.b->buf) == before) return PerEmit(w, 0x00);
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
  int rc = PerFlush(w);
  const ptrdiff_t header = m->dataEnd - m->dataStart;
  if (rc == 0) rc = PerEmit(w, 0);  // room for a short length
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
    if ((rc = PerEmit(w, 0)) != 0) return rc;  // one octet more of length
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
  if ((rc = PerPutChunks(w, n, [&](uint32_t from, uint32_t count) { return PerPutOctets(w, copy + from, count); })) != 0)
    return rc;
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
    if (int rc = PerPut(w, *anyPresent ? 1 : 0, 1)) return rc;
  }
  uint64_t bits = 0;
  for (uint32_t i = 0; i < q.rootBits; ++i) bits = (bits << 1) | (Int(At(value, q.rootFlags[i])) == 1 ? 1u : 0u);
  if (q.rootBits > 32) {
    if (int rc = PerPut(w, static_cast<uint32_t>(bits >> 32), q.rootBits - 32)) return rc;
    return PerPut(w, static_cast<uint32_t>(bits), 32);
  }
  if (q.rootBits > 0) return PerPut(w, static_cast<uint32_t>(bits), q.rootBits);
  return ec_SUCCESS;
}

// A SEQUENCE's additions after its root: their bitmap under its normally
// small length, then each present one as an open-type field.
int SequenceTail(Writer& w, const TypePlan* p, const void* value) {
  const auto& q = p->sequence;
  const uint32_t R = q.rootCount, E = q.additionsEnd;
  const uint32_t additions = E - R;
  if (additions <= 64) {
    if (int rc = PerPut(w, additions - 1, 7)) return rc;
    for (uint32_t i = R; i < E; ++i) {
      if (int rc = PerPut(w, Encoded(q.components[i], value) ? 1 : 0, 1)) return rc;
    }
  } else {
    if (int rc = PerPut(w, 1, 1)) return rc;
    uint32_t done = 0, chunk;
    do {
      if (int rc = PerPutLengthChunk(w, additions - done, &chunk)) return rc;
      for (uint32_t i = 0; i < chunk; ++i) {
        if (int rc = PerPut(w, Encoded(q.components[R + done + i], value) ? 1 : 0, 1)) return rc;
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
        if (int rc = PerPut(w, v == 1 ? 1 : 0, 1)) return rc;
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
        if (int rc = PerPutConstrained(w, offset, s->span + 1u)) return rc;
        ++s;
        break;
      }
      case fo_Unconstrained: {
        const int32_t v = Int(field);
        if (int rc = PerPutCounted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v))) return rc;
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
      if (int rc = PerPutConstrained(w, index, ch.count)) return rc;
    }
    *next = &alt->type;
    return ec_SUCCESS;
  }
  const uint32_t root = ch.rootCount;
  if (index < root) {
    if (int rc = PerPut(w, 0, 1)) return rc;
    if (root >= 2) {
      if (int rc = PerPutConstrained(w, index, root)) return rc;
    }
    *next = &alt->type;
    return ec_SUCCESS;
  }
  if (int rc = PerPut(w, 1, 1)) return rc;
  if (int rc = PerPutNormallySmall(w, index - root)) return rc;
  return OpenType(w, alt->type, At(value, ch.unionOffset));
}

int List(Writer& w, const TypePlan* p, const void* value) {
  const SequenceOf& list = *static_cast<const SequenceOf*>(value);
  const auto& l = p->list;
  if (w.folded &&
      (!ASN1SizeFits(list.length, l.minSize, l.bounded, l.maxSize, l.extensible) || !ASN1ChainFits(&list))) {
    return kRefused;
  }
  const SequenceOfNode* node = list.head;
  return PerPutSized(w, static_cast<uint32_t>(list.length), l.minSize, l.bounded, l.maxSize, l.extensible, 0, false,
                     [&](uint32_t, uint32_t count) __attribute__((always_inline)) {
                       for (uint32_t i = 0; i < count; ++i) {
                         ASN1_ASSERT(node != nullptr);
                         if (int rc = Value(w, l.element, SequenceOfNodeValue(node))) return rc;
                         node = node->next;
                       }
                       return static_cast<int>(ec_SUCCESS);
                     });
}

int Value(Writer& w, const PlanRef& ref, const void* value) {
  const PlanRef* r = &ref;
  for (;;) {
    const TypePlan* p = r->plan;
    switch (p->kind) {
      case pk_Boolean: {
        const int32_t v = Int(value);
        if (w.folded && v != 0 && v != 1) return kRefused;
        return PerPut(w, v == 1 ? 1 : 0, 1);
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
  SmlBuf* mem = PerWritableMemory(b);
  // The check is folded in where the written octets can be taken back and
  // every rule is known along the plans.
  const bool folded = mem != nullptr && root.plan->planned && b->reverse == 0;
  Writer w{{b, mem, 0, 0}, folded, nullptr};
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

// PER decoder: the walk of the plans (codertypeplan.h). It reads the same
// bits in the same order, fails with the same codes and reports, and
// writes the same values as the walk along the nodes (PerDecValue), which
// takes over wherever a plan is of kind pk_Node. What it does besides:
// - it notes every value the value check might refuse (PerNote), so that
//   PERDecode runs the check only then: each rule the decoding itself has
//   enforced is not checked again (the rules and their notes: the table
//   beside TypePlan, codertypeplan.h);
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

inline int32_t* Word(void* value) { return static_cast<int32_t*>(value); }

inline size_t AlignUp8(size_t n) { return (n + 7u) & ~static_cast<size_t>(7u); }

// The call's memory stack, made when first wanted: most decodings need
// none (PERDecode releases it when there is one).
[[gnu::always_inline]] inline MemoryStack* Stack(PerDecCtx* c) {
  if (c->stack == nullptr) c->stack = MemStackCreate();
  return c->stack;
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


// ReadWide for more than 32 bits.
[[gnu::noinline]] int ReadWider(PerDecCtx* c, uint32_t n, uint64_t* out) {
  uint32_t hi = 0, lo = 0;
  int err;
  if ((err = PerReadBits(c, n - 32, &hi)) != 0) return err;
  if ((err = PerReadBits(c, 32, &lo)) != 0) return err;
  *out = (static_cast<uint64_t>(hi) << 32) | lo;
  return ec_SUCCESS;
}

// Reads `n` (up to 64) bits, the first one the most significant.
[[gnu::always_inline]] inline int ReadWide(PerDecCtx* c, uint32_t n, uint64_t* out) {
  if (n > 32) return ReadWider(c, n, out);
  uint32_t lo;
  if (int err = PerReadBits(c, n, &lo)) return err;
  *out = lo;
  return ec_SUCCESS;
}

// ------------------------------------------------------------------ scalars

[[gnu::always_inline]] inline int PlanInteger(PerDecCtx* c, const TypePlan* p, int32_t* value) {
  const auto& n = p->integer;
  int err;
  bool bounded = true;
  if (n.extensible) {
    uint32_t bit;
    if ((err = PerReadBit(c, &bit)) != 0) return err;
    bounded = bit == 0;
  }
  if (!bounded || n.form == pif_Unconstrained) {
    int32_t v;
    if ((err = PerReadUnconstrained(c, &v)) != 0) return err;
    if (n.upper != nullptr && v > *n.upper) PerNote(c, cn_IntegerRange);
    *value = v;
    return ec_SUCCESS;
  }
  uint32_t offset;
  if (n.form == pif_Semi) err = PerReadSemiUnsigned(c, &offset);
  else err = PerReadNumber(c, n.form, n.bits, &offset);
  if (err != 0) return err;
  int64_t v = static_cast<int64_t>(n.lower) + static_cast<int64_t>(offset);
  if (v > INT32_MAX) {
    ASN1Error("PERDecodeINTEGER", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  if (n.overRange && offset > n.span) PerNote(c, cn_IntegerRange);
  *value = static_cast<int32_t>(v);
  return ec_SUCCESS;
}

[[gnu::always_inline]] inline int PlanEnumerated(PerDecCtx* c, const TypePlan* p, uint32_t* value) {
  const auto& e = p->enumerated;
  int err;
  uint32_t index;
  bool extension = false;
  uint32_t bit = 0;
  if (e.extensible && (err = PerReadBit(c, &bit)) != 0) return err;
  if (bit == 0) {
    if (e.rootCount == 0) {
      ASN1Error("PERDecodeENUMERATED", ec_WRONG_DECODING_ENUMERATED_NUMBER);
      return ec_WRONG_DECODING_ENUMERATED_NUMBER;
    }
    if ((err = PerReadNumber(c, e.indexForm, e.indexBits, &index)) != 0) return err;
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
    ASN1Error("PERDecodeENUMERATED", ec_WRONG_DECODING_ENUMERATED_NUMBER);
    return ec_WRONG_DECODING_ENUMERATED_NUMBER;
  }
  // An item of a newer peer: the value keeps what it held.
  PerNote(c, cn_EnumeratedUnknown);
  return ec_SUCCESS;
}

// ----------------------------------------------------------------- strings

int PlanCharstring(PerDecCtx* c, const TypePlan* p, Charstring* text) {
  const auto& s = p->sized;
  *text = nullptr;
  PlanSizeForm form;
  if (int err = PerSizeFormAfterBit(c, s.form, s.extensible, &form)) return err;
  uint32_t length = 0;
  int err = PerReadSized(c, form, s.minSize, s.maxSize, s.charForm.bits, true, "PERDecodeCharstringconstruct",
                         "Charstring",
                         [&](uint32_t n) __attribute__((always_inline)) { return PerReadChars(c, text, &length, n, s.charForm, s.decodedRule); });
  if (err != 0) return err;
  if (SizeOutside(p, length)) PerNote(c, cn_Size);
  if (c->variable) (*text)[0] = CHARSTRING_MARK_VARIABLE;
  return ec_SUCCESS;
}

int PlanOctetString(PerDecCtx* c, const TypePlan* p, OctetString* s) {
  const auto& z = p->sized;
  const char* label = "PERDecodeOCTET_STRINGconstruct";
  s->length = 0;
  s->isVariable = 0;
  s->data = nullptr;
  PlanSizeForm form;
  if (int err = PerSizeFormAfterBit(c, z.form, z.extensible, &form)) return err;
  int err = PerReadSized(c, form, z.minSize, z.maxSize, 8, true, label, "OCTET STRING",
                         [&](uint32_t n) __attribute__((always_inline)) { return PerReadByteItems(c, s, n, false, label); });
  if (err != 0) return err;
  if (SizeOutside(p, s->length)) PerNote(c, cn_Size);
  if (c->variable) s->isVariable = 1;
  return ec_SUCCESS;
}

int PlanObjectIdentifier(PerDecCtx* c, ObjectIdentifier* list) {
  int err;
  // A single chunk of contents is parsed where it lies.
  SmlBuf* direct = PerDirect(c);
  if (direct != nullptr && direct->dataCurr < direct->dataEnd && c->bits == 0 &&
      (*direct->dataCurr & 0x80u) == 0 && *direct->dataCurr != 0) {
    std::memset(list, 0, sizeof(*list));
    uint32_t n;
    bool more;
    if ((err = PerReadLength(c, &n, &more, "PERDecodeBytesconstruct", "Bytes")) != 0) return err;
    if ((err = PerNeedBits(c, static_cast<uint64_t>(n) * 8u, "PERDecodeBytesconstruct")) != 0) return err;
    const uint8_t* contents = direct->dataCurr;
    direct->dataCurr += n;
    if ((err = PerParseArcs(c, list, contents, n)) != 0) return err;
  } else {
    Stack(c);
    if ((err = PerDecodeObjectIdentifier(c, list)) != 0) return err;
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
    int err = PerReadLength(c, &n, &more, "PERDecodeOpen", "open type");
    if (err != 0) return err;
    if ((err = PerNeedBits(c, static_cast<uint64_t>(n) * 8u, "PERDecodeOpen")) != 0) return err;
    // A refill would append to the buffer while its end is the field's.
    SmlBuf* direct = first && !more ? PerDirect(c) : nullptr;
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
  if (Noting && comp.absentRefusable) PerNote(c, cn_AbsentAddition);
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
      int err = PerReadBit(c, &bit);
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
    if ((err = PerReadBit(c, &longForm)) != 0) return err;
    if (longForm == 0) {
      if ((err = PerReadBits(c, 6, &k)) != 0) return err;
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
  if (q.extensible && (err = PerReadBit(c, &o.extBit)) != 0) return err;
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
  if ((err = PerReadBit(c, &bit)) != 0) return err;
  *Word(value + s->offset) = static_cast<int32_t>(bit);
  ++s;
  MUVA_NEXT_STEP();
}
integer : {
  uint32_t offset;
  if ((err = PerReadNumber(c, s->form, s->bits, &offset)) != 0) return err;
  if (s->overRange && offset > s->span) PerNote(c, cn_IntegerRange);
  *Word(value + s->offset) = static_cast<int32_t>(static_cast<uint32_t>(s->lower) + offset);
  ++s;
  MUVA_NEXT_STEP();
}
unconstrained:
  if ((err = PerReadUnconstrained(c, Word(value + s->offset))) != 0) return err;
  ++s;
  MUVA_NEXT_STEP();
enumerated : {
  uint32_t index;
  if ((err = PerReadNumber(c, s->form, s->bits, &index)) != 0) return err;
  if (index > s->span) {
    ASN1Error("PERDecodeENUMERATED", ec_WRONG_DECODING_ENUMERATED_NUMBER);
    return ec_WRONG_DECODING_ENUMERATED_NUMBER;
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
  if (q.extensible && (err = PerReadBit(c, &extBit)) != 0) return err;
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
    PerNote(c, cn_UnknownAlternative);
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
    if ((err = PerReadNumber(c, ch.indexForm, ch.indexBits, &index)) != 0) return err;
    if (index >= N) {
      ASN1Error("PERDecodeCHOICE", ec_WRONG_DECODING_CHOICE_TAG);
      return ec_WRONG_DECODING_CHOICE_TAG;
    }
  } else {
    uint32_t bit;
    if ((err = PerReadBit(c, &bit)) != 0) return err;
    const uint32_t root = ch.rootCount;
    if (bit == 0) {
      if ((err = PerReadNumber(c, ch.indexForm, ch.indexBits, &index)) != 0) return err;
      if (index >= root || index >= N) {
        ASN1Error("PERDecodeCHOICE", ec_WRONG_DECODING_CHOICE_TAG);
        return ec_WRONG_DECODING_CHOICE_TAG;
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
  } else if ((err = PerNeedBits(c, count, label)) != 0) {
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
  if (!inPlace) PerNote(c, cn_OwnAppend);
  PlanSizeForm form;
  if (int err = PerSizeFormAfterBit(c, l.form, l.extensible, &form)) return err;
  int err = PerReadSized(c, form, l.minSize, l.maxSize, 0, false, label, what, [&](uint32_t n) __attribute__((always_inline)) {
    return PlanElements<Counted>(c, p, list, n, inPlace, label, what);
  });
  if (err != 0) return err;
  if (inPlace) {
    if (!l.extensible && (list->length < l.minSize || (l.bounded && list->length > l.maxSize))) {
      PerNote(c, cn_Size);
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
      PerNote(c, cn_ByNodes);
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
        err = PerReadBit(c, &bit);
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
        PerNote(c, cn_BitString);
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

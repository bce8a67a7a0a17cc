// Inner interface of the PER decoder, shared by its source files (the entry
// points, the node walk and the plan walk): the per-call context, the bit
// reader, the wire forms and the open-type fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lib/ASN1/per/coderperdecode.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codertypeplan.h"

// A list element decoded but not yet appended. The record sits at the end of
// the element's own block, so it costs no allocation and goes with the block
// when the append frees it.
struct PerDecPending {
  PerDecPending* prev;
  PerDecPending* next;
  const TypeNode* elementType;
  void* element;                 // start of the element's block
  IncludeComponentProc include;
  void* listValue;
  PerDecPending* doneNext;       // next in the order the elements were completed
};

// State of one decoding call. The bit state is held here by value while the
// decoding runs; the public entry points copy it in and out.
struct PerDecCtx {
  BaseBuf* b;
  uint8_t octet;        // prevOctet
  uint32_t bits;        // prevBitsSize: unread low bits of `octet`
  MemoryStack* stack;
  uint32_t depth;
  uint32_t emptyBudget;  // items encoded in no bits still accepted
  bool track;            // list elements are tracked until appended
  PerDecPending pending; // ring sentinel of the elements not yet appended
  // A complete encoding whose type holds no open parts needs no open-type
  // lists: its elements are appended at its end in the order they were
  // completed (inner lists before the element that holds them), which is
  // the order the lists would give.
  bool direct;
  PerDecPending* doneHead;
  PerDecPending* doneTail;
  // The walk of the plans (coderperdecode_plan.cpp):
  bool variable;         // in an element built in its list's node: parts are marked variable
  bool needCheck;        // a value was decoded that the value check might refuse
  uint32_t inElement;    // list elements being decoded around the current value
  // Lists built in place outside any element: emptied again when the
  // decoding fails, as lists whose appends never happened.
  struct BuiltList {
    const TypeNode* type;
    SequenceOf* value;
  } built[32];
  uint32_t builtCount;
  // The memory buffer whose octets the walk reads directly (`mem`), kept
  // for the buffer `memOf` (see PerDirect).
  BaseBuf* memOf;
  SmlBuf* mem;
};

void PerDecCtxInit(PerDecCtx* c, BaseBuf* b, MemoryStack* stack, bool track);

// The notes of a decoding along the plans that the value check must run
// after it: which rule it might refuse (the table beside TypePlan,
// codertypeplan.h).
enum PerCheckNote : uint8_t {
  cn_IntegerRange,        // an INTEGER past a bound
  cn_EnumeratedUnknown,   // an ENUMERATED extension item this type does not know
  cn_BitString,           // a BIT STRING
  cn_Size,                // a string or list outside its size
  cn_Character,           // a character its string's rule refuses
  cn_Arc,                 // an identifier arc out of its range
  cn_AbsentAddition,      // an absent mandatory addition whose zero value is refused
  cn_OwnAppend,           // a list appended by a callback of its own
  cn_UnknownAlternative,  // a CHOICE extension alternative this type does not know
  cn_ByNodes,             // a value walked along the nodes
};
[[gnu::always_inline]] inline void PerNote(PerDecCtx* c, PerCheckNote) { c->needCheck = true; }

// Frees the heap parts of every element still waiting for its append.
void PerDecReleasePending(PerDecCtx* c);

// Appends the completed elements of a direct call, in order, releasing their
// blocks.
void PerDecAppendDone(PerDecCtx* c);

// Frees the heap parts a decoding linked into a value (texts, string data,
// arcs, list nodes), leaving it zeroed where it freed.
void PerDecFreeParts(const TypeNode* type, void* value, uint32_t depth);

// ---------------------------------------------------------------- bit reader
//
// The readers of both walks, the plans' and the one along the nodes. Each
// takes its octets straight from a memory buffer's block while they are
// there and nothing is wrong; everything else (another buffer kind, the end
// of the data, a refill, a pending error) goes through the buffer's own
// reads, with their error reports.

// The memory buffer whose octets the readers take directly, or null; worked
// out again whenever the input is another buffer. A buffer's mode and error
// do not change while it is read but for a failed read, which ends the
// decoding; a buffer given back forgets it (PerForgetDirect), as another
// may take its place.
[[gnu::always_inline]] inline SmlBuf* PerDirect(PerDecCtx* c) {
  BaseBuf* b = c->b;
  if (b != c->memOf) {
    c->memOf = b;
    c->mem = b->GetByte == SmlBufGetByte && b->bufMode == bm_ReadMode && b->bufError == 0
                 ? static_cast<SmlBuf*>(b->buf)
                 : nullptr;
  }
  return c->mem;
}
inline void PerForgetDirect(PerDecCtx* c) { c->memOf = nullptr; }

int PerReadOctetSlow(PerDecCtx* c, uint8_t* out);

inline int PerReadOctet(PerDecCtx* c, uint8_t* out) {
  BaseBuf* b = c->b;
  if (b->GetByte == SmlBufGetByte && b->bufMode == bm_ReadMode && b->bufError == 0) {
    SmlBuf* s = static_cast<SmlBuf*>(b->buf);
    if (s->dataCurr < s->dataEnd) {
      *out = *s->dataCurr++;
      return 0;
    }
  }
  return PerReadOctetSlow(c, out);
}

// An n-bit field (n <= 32), the first bit most significant: one within the
// octet in hand at once, the octets of a memory buffer taken directly.
int PerReadBitsAcross(PerDecCtx* c, uint32_t n, uint32_t* out);
[[gnu::always_inline]] inline int PerReadBits(PerDecCtx* c, uint32_t n, uint32_t* out) {
  if (n <= c->bits) {
    c->bits -= n;
    *out = (static_cast<uint32_t>(c->octet) >> c->bits) & ((1u << n) - 1u);
    return 0;
  }
  SmlBuf* direct = PerDirect(c);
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
  return 0;
}

[[gnu::always_inline]] inline int PerReadBit(PerDecCtx* c, uint32_t* bit) { return PerReadBits(c, 1, bit); }

// `n` aligned octets (n <= 4) as an unsigned number.
[[gnu::always_inline]] inline int PerReadOctetsUnsigned(PerDecCtx* c, uint32_t n, uint32_t* out) {
  SmlBuf* direct = PerDirect(c);
  if (direct != nullptr && direct->dataEnd - direct->dataCurr >= static_cast<ptrdiff_t>(n)) {
    const uint8_t* at = direct->dataCurr;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) v = (v << 8) | at[i];
    direct->dataCurr += n;
    *out = v;
    return 0;
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t o;
    int err = PerReadOctet(c, &o);
    if (err != 0) return err;
    v = (v << 8) | o;
  }
  *out = v;
  return 0;
}

// Alignment: the padding must be 0 (else 80, reported under
// "PERDecodeOctetAlignedBitField").
int PerAlignReport(PerDecCtx* c);
[[gnu::always_inline]] inline int PerAlign(PerDecCtx* c) {
  if (c->bits > 0 && (c->octet & ((1u << c->bits) - 1u)) != 0) return PerAlignReport(c);
  c->octet = 0;
  c->bits = 0;
  return 0;
}
int PerCheckLastOctet(PerDecCtx* c);                         // trailing bits must be 0

// Bits left in the current input (unread bits of the octet in hand and the
// octets after it).
uint64_t PerRemainingBits(const PerDecCtx* c);

// Fails with 49 when `needBits` exceed the input: reported under `label`
// for a memory buffer, by the buffer itself for one that may refill (it is
// asked for the octets first).
int PerNeedBitsSlow(PerDecCtx* c, uint64_t needBits, const char* label);
[[gnu::always_inline]] inline int PerNeedBits(PerDecCtx* c, uint64_t needBits, const char* label) {
  SmlBuf* direct = PerDirect(c);
  if (direct != nullptr && needBits <= static_cast<uint64_t>(direct->dataEnd - direct->dataCurr) * 8u + c->bits) {
    return 0;
  }
  return PerNeedBitsSlow(c, needBits, label);
}

// Octets read from the current input since its start; a refill, which
// appends, leaves it as it is.
inline int32_t PerPosition(const PerDecCtx* c) {
  BaseBuf* b = c->b;
  if (b->Remaining == SmlBufRemaining) {  // a memory buffer's record
    const SmlBuf* s = static_cast<const SmlBuf*>(b->buf);
    return static_cast<int32_t>(s->dataCurr - s->dataStart);
  }
  return b->Length(b->buf) - b->Remaining(b->buf);
}

// Charges `count` items that take no input against the call's budget.
int PerChargeEmpty(PerDecCtx* c, uint64_t count, const char* label, const char* what);

// ---------------------------------------------------------------- wire forms

// W3 of a form worked out from the range (ASN1NumberForm): nothing, a bit
// field of `bits`, one or two aligned octets, or a `bits`-wide length and
// that many aligned octets; the offset read.
int PerReadLongNumber(PerDecCtx* c, uint8_t bits, uint32_t* offset);
[[gnu::always_inline]] inline int PerReadNumber(PerDecCtx* c, PlanIntegerForm form, uint8_t bits, uint32_t* offset) {
  switch (form) {
    case pif_Nothing:
      *offset = 0;
      return 0;
    case pif_Bits:
      return PerReadBits(c, bits, offset);
    case pif_Octet:
    case pif_TwoOctets:
      if (int err = PerAlign(c)) return err;
      return PerReadOctetsUnsigned(c, form == pif_Octet ? 1u : 2u, offset);
    default:
      return PerReadLongNumber(c, bits, offset);
  }
}
// W3 over a range whose ub - lb is `span` (unsigned 32-bit).
int PerReadConstrained(PerDecCtx* c, uint32_t span, uint32_t* offset);
// W3 index over 0..count-1 (nothing read for count <= 1).
int PerReadIndex(PerDecCtx* c, uint32_t count, uint32_t* index);
// W4 as an unsigned number of at most 32 bits (lb 0).
int PerReadSemiUnsigned(PerDecCtx* c, uint32_t* out);
// W5 into a signed 32-bit number; a count of one to four octets in a
// memory buffer read at once.
int PerReadUnconstrainedSlow(PerDecCtx* c, int32_t* out);
[[gnu::always_inline]] inline int PerReadUnconstrained(PerDecCtx* c, int32_t* out) {
  if (int err = PerAlign(c)) return err;
  SmlBuf* direct = PerDirect(c);
  if (direct != nullptr && direct->dataCurr < direct->dataEnd) {
    const uint8_t* at = direct->dataCurr;
    const uint32_t count = at[0];
    if (count >= 1 && count <= 4 && direct->dataEnd - at > static_cast<ptrdiff_t>(count)) {
      int32_t v = static_cast<int8_t>(at[1]);
      for (uint32_t i = 2; i <= count; ++i) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | at[i]);
      direct->dataCurr += 1 + count;
      *out = v;
      return 0;
    }
  }
  return PerReadUnconstrainedSlow(c, out);
}
// W6 length determinant: `count` items follow; `more` when a fragment. A
// one-octet length in a memory buffer read at once.
int PerReadLengthSlow(PerDecCtx* c, uint32_t* count, bool* more, const char* label, const char* what);
[[gnu::always_inline]] inline int PerReadLength(PerDecCtx* c, uint32_t* count, bool* more, const char* label,
                                                const char* what) {
  if (int err = PerAlign(c)) return err;
  SmlBuf* direct = PerDirect(c);
  if (direct != nullptr && direct->dataCurr < direct->dataEnd && *direct->dataCurr < 0x80u) {
    *count = *direct->dataCurr++;
    *more = false;
    return 0;
  }
  return PerReadLengthSlow(c, count, more, label, what);
}
// The form of a size-constrained count after its extension bit (when
// extensible): the general length once the bit says the count is outside
// its bounds.
[[gnu::always_inline]] inline int PerSizeFormAfterBit(PerDecCtx* c, PlanSizeForm form, bool extensible,
                                                      PlanSizeForm* out) {
  *out = form;
  if (!extensible) return 0;
  uint32_t bit;
  if (int err = PerReadBit(c, &bit)) return err;
  if (bit == 1) *out = psf_General;
  return 0;
}
// W7 normally small non-negative number.
int PerReadSmallNumber(PerDecCtx* c, uint32_t* out);

// Reads `total` bits of a bitmap (one octet per bit into `map`); totals of
// 65536 or more arrive under W6, and their sum must be `total` (81).
int PerReadBitmap(PerDecCtx* c, uint8_t* map, uint32_t total, const char* kindName);

// ---------------------------------------------------------- open-type fields

// Reads one W11 field into a new temporary buffer registered on the stack.
int PerDecodeOpen(PerDecCtx* c, BaseBuf** field);
// Skips one W11 field.
int PerSkip(PerDecCtx* c);

// The end of a complete encoding that began at position `start`: the rules
// of its last octet, and of an empty one (a single 0x00, reported under
// `label` otherwise).
int PerEndWhole(PerDecCtx* c, int32_t start, const char* label);

struct PerOpenSave {
  BaseBuf* b;
  uint8_t octet;
  uint32_t bits;
  int32_t start;  // the position of the field's contents
};
// Switches the reader to the field's contents.
void PerOpenEnter(PerDecCtx* c, BaseBuf* field, PerOpenSave* save);
// Applies the complete-encoding rules to the field, releases it and returns
// to the outer input.
int PerOpenLeave(PerDecCtx* c, BaseBuf* field, PerOpenSave* save);

// ------------------------------------------------------------------- kinds

// The W3 length of a variable size between minSize and maxSize.
int PerReadConstrainedSize(PerDecCtx* c, int32_t minSize, int32_t maxSize, uint32_t* size);

// A size-constrained count in the form `form` (after the extension bit) and
// its items (W9), `items(n)` reading n of them: a fixed size has no length
// and is aligned once its items take more than 16 bits (`unitBits` each, 0
// for list elements, which never align); a constrained one is aligned after
// its length for strings (`aligned`), not for list elements; the general
// length comes in fragments.
template <class Items>
[[gnu::always_inline]] inline int PerReadSized(PerDecCtx* c, PlanSizeForm form, int32_t minSize, int32_t maxSize,
                                               uint32_t unitBits, bool aligned, const char* label,
                                               const char* what, Items items) {
  int err;
  switch (form) {
    case psf_Fixed: {
      const uint32_t n = static_cast<uint32_t>(minSize);
      if (static_cast<uint64_t>(n) * unitBits > 16 && (err = PerAlign(c)) != 0) return err;
      return items(n);
    }
    case psf_Constrained: {
      uint32_t n;
      if ((err = PerReadConstrainedSize(c, minSize, maxSize, &n)) != 0) return err;
      if (aligned && (err = PerAlign(c)) != 0) return err;
      return items(n);
    }
    default: {
      bool more = true;
      while (more) {
        uint32_t n;
        if ((err = PerReadLength(c, &n, &more, label, what)) != 0) return err;
        if ((err = items(n)) != 0) return err;
      }
      return 0;
    }
  }
}
// The count and bits of a SEQUENCE's extension addition bitmap: up to 64
// bits into `small`, more into a block on the memory stack (*large, which
// the caller releases).
int PerReadAdditionBits(PerDecCtx* c, uint8_t* small, uint8_t** large, uint32_t* count);
// The long form, after its first bit: into a block on the memory stack.
int PerReadLongAdditionBits(PerDecCtx* c, uint8_t** large, uint32_t* count);
int PerDecodeReal(PerDecCtx* c, double* value);
int PerDecodeByteString(PerDecCtx* c, const TypeNode* type, OctetString* s, bool bitItems);
// One chunk of `n` items appended to a byte string (aligned octets of a
// memory buffer copied at once).
int PerReadByteItems(PerDecCtx* c, OctetString* s, uint32_t n, bool bitItems, const char* label);
// One chunk of `n` characters appended to a text of `*length` characters
// (whole aligned octets of a memory buffer copied at once); with `rule`, a
// character the value check refuses is noted (PerDecCtx::needCheck). A
// character coded 0 is kept as 0xFF, so that the text holds no NUL while it
// grows (the value check then refuses it for every kind).
inline int PerReadChars(PerDecCtx* c, Charstring* text, uint32_t* length, uint32_t n, const ASN1CharForm& f,
                        const ASN1CharRule* rule) {
  const char* label = "PERDecodeCharstringconstruct";
  int err;
  // Whole aligned octets (the usual 8-bit text) of a memory buffer.
  SmlBuf* direct = f.bits == 8 && !f.indexed && c->bits == 0 ? PerDirect(c) : nullptr;
  uint8_t* at;
  if (direct != nullptr && *length == 0 && n <= static_cast<uint32_t>(direct->dataEnd - direct->dataCurr)) {
    // The first chunk, all there: copied, kept and checked in one pass.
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
    if (rule != nullptr) {
      bool refused = false;
      if (rule->below80) {
        refused = (all & 0x80u) != 0;
      } else {
        for (uint32_t i = 0; i < n; ++i) refused = refused || !rule->allowed[static_cast<uint8_t>(t[1 + i])];
      }
      if (refused) PerNote(c, cn_Character);
    }
    return ec_SUCCESS;
  }
  if (f.bits == 0) {
    if ((err = PerChargeEmpty(c, n, label, "Charstring")) != 0) return err;
  } else if ((err = PerNeedBits(c, static_cast<uint64_t>(n) * f.bits, label)) != 0) {
    return err;
  }
  const uint64_t total = static_cast<uint64_t>(*length) + n + 2u;
  if (total > INT32_MAX) {
    ASN1Error(label, ec_TOO_BIG, "Charstring");
    return ec_TOO_BIG;
  }
  char* t = static_cast<char*>(MallocFast(static_cast<uint32_t>(total)));
  t[0] = CHARSTRING_MARK_TEMPORARY;
  if (*length > 0) std::memcpy(t + 1, *text + 1, *length);
  t[1 + *length] = '\0';
  MfreeFast(*text);
  *text = t;
  at = reinterpret_cast<uint8_t*>(t + 1 + *length);
  if (direct != nullptr) {
    // There: the count was checked.
    if (n > 0) {
      std::memcpy(at, direct->dataCurr, n);
      direct->dataCurr += n;
      c->octet = at[n - 1];
      for (uint32_t i = 0; i < n; ++i) {
        if (at[i] == 0) at[i] = 0xFF;
      }
    }
    at[n] = '\0';
  } else {
    const bool octets = f.bits == 8 && c->bits == 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t v;
      if (octets) {
        // The octet in hand ends as PerReadBits would leave it.
        if ((err = PerReadOctet(c, &c->octet)) != 0) return err;
        v = c->octet;
      } else if ((err = PerReadBits(c, f.bits, &v)) != 0) {
        return err;
      }
      if (f.indexed) {
        if (v >= f.count) {
          ASN1Error(label, ec_WRONG_CHARACTER_STRING);
          return ec_WRONG_CHARACTER_STRING;
        }
        v = static_cast<uint8_t>(f.chars[v]);
      }
      at[i] = static_cast<uint8_t>(v == 0 ? 0xFF : v);
      at[i + 1] = '\0';
    }
  }
  *length += n;
  if (rule != nullptr) {
    uint32_t refused = 0;
    if (rule->below80) {
      for (uint32_t i = 0; i < n; ++i) refused |= at[i];
      refused &= 0x80u;
    } else {
      for (uint32_t i = 0; i < n; ++i) refused |= rule->allowed[at[i]] ^ 1u;
    }
    if (refused != 0) PerNote(c, cn_Character);
  }
  return ec_SUCCESS;
}

// The arcs of OBJECT IDENTIFIER contents appended to an empty list (arcs
// linked stay the value's after a failure); an arc the check refuses (a
// first one above 2, one with bit 31 set) is noted.
[[gnu::always_inline]] inline SequenceOfNode* PerNewArc(uint32_t arc) {
  SequenceOfNode* node = static_cast<SequenceOfNode*>(MallocFast(OBJECT_IDENTIFIER_NODE_SIZE));
  *ObjectIdentifierArc(node) = arc;
  return node;
}

// Contents whose subidentifiers are all of one octet (the identifiers in
// use): an arc for each octet, the first one split in two, in one pass.
// False, with nothing built, for any other contents.
[[gnu::always_inline]] inline bool PerShortArcs(PerDecCtx* c, ObjectIdentifier* list, const uint8_t* contents, uint32_t size) {
  uint32_t any = 0;
  for (uint32_t i = 0; i < size; ++i) any |= contents[i];
  if (size == 0 || (any & 0x80u) != 0) return false;
  const uint32_t first = contents[0];
  // The check takes a first arc of 0 to 2 only.
  if (first >= 120u) PerNote(c, cn_Arc);
  SequenceOfNode* head = PerNewArc(first / 40u);
  SequenceOfNode* tail = PerNewArc(first % 40u);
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
    SequenceOfNode* node = PerNewArc(contents[i]);
    tail->next = node;
    tail = node;
  }
  tail->next = nullptr;
  list->head = head;
  list->tail = tail;
  list->length = static_cast<int32_t>(size + 1u);
  return true;
}
int PerParseLongArcs(PerDecCtx* c, ObjectIdentifier* list, const uint8_t* contents, uint32_t size);
[[gnu::always_inline]] inline int PerParseArcs(PerDecCtx* c, ObjectIdentifier* list, const uint8_t* contents,
                                               uint32_t size) {
  if (PerShortArcs(c, list, contents, size)) return 0;
  return PerParseLongArcs(c, list, contents, size);
}
int PerDecodeObjectIdentifier(PerDecCtx* c, ObjectIdentifier* list);

// ----------------------------------------------------------------- recursion

int PerDecValue(PerDecCtx* c, const TypeNode* type, void* value, OpenTypeList* list);
int PerDecWhole(PerDecCtx* c, const TypeNode* type, void* value);
int PerDecOpencontent(PerDecCtx* c, BaseBuf* body, const TypeNode* open, void* value,
                      const void* identifierValue);

// The walk of the plans: one complete encoding of a type without open
// parts (direct), and one value.
int PerPlanWhole(PerDecCtx* c, const PlanRef& type, void* value);
int PerPlanValue(PerDecCtx* c, const PlanRef& type, void* value);
// After a failed walk: the lists built in place are emptied again.
void PerPlanRollback(PerDecCtx* c);

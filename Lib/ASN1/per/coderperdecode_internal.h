// Inner interface of the PER decoder, shared by its two source files: the
// per-call context, the bit reader, the wire forms and the open-type fields.
#pragma once

#include <cstdint>

#include "Lib/ASN1/per/coderperdecode.h"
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
  // for the buffer `memOf` (see Direct in coderperdecode_plan.cpp).
  BaseBuf* memOf;
  SmlBuf* mem;
};

void PerDecCtxInit(PerDecCtx* c, BaseBuf* b, MemoryStack* stack, bool track);

// Frees the heap parts of every element still waiting for its append.
void PerDecReleasePending(PerDecCtx* c);

// Appends the completed elements of a direct call, in order, releasing their
// blocks.
void PerDecAppendDone(PerDecCtx* c);

// Frees the heap parts a decoding linked into a value (texts, string data,
// arcs, list nodes), leaving it zeroed where it freed.
void PerDecFreeParts(const TypeNode* type, void* value, uint32_t depth);

// ---------------------------------------------------------------- bit reader

// The octet reader takes the next octet straight from a memory buffer's
// block while one is there and nothing is wrong; everything else (another
// buffer kind, the end of the data, a refill, a pending error) goes through
// the buffer's own GetByte, with its error reporting.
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

inline int PerReadBit(PerDecCtx* c, uint32_t* bit) {
  if (c->bits == 0) {
    int err = PerReadOctet(c, &c->octet);
    if (err != 0) return err;
    c->bits = 8;
  }
  c->bits--;
  *bit = (c->octet >> c->bits) & 1u;
  return 0;
}

// n <= 32 bits; a field within the octet in hand is taken at once.
int PerReadBitsAcross(PerDecCtx* c, uint32_t n, uint32_t* out);
inline int PerReadBits(PerDecCtx* c, uint32_t n, uint32_t* out) {
  if (n <= c->bits) {
    c->bits -= n;
    *out = (static_cast<uint32_t>(c->octet) >> c->bits) & ((1u << n) - 1u);
    return 0;
  }
  return PerReadBitsAcross(c, n, out);
}
// `n` aligned octets (n <= 4) as an unsigned number.
inline int PerReadOctetsUnsigned(PerDecCtx* c, uint32_t n, uint32_t* out) {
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

int PerAlign(PerDecCtx* c);                                  // padding must be 0
int PerCheckLastOctet(PerDecCtx* c);                         // trailing bits must be 0

// Bits left in the current input (unread bits of the octet in hand and the
// octets after it).
uint64_t PerRemainingBits(const PerDecCtx* c);

// Fails with 49 when `needBits` exceed the input: reported under `label`
// for a memory buffer, by the buffer itself for one that may refill (it is
// asked for the octets first).
int PerNeedBits(PerDecCtx* c, uint64_t needBits, const char* label);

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

// W3 over a range whose ub - lb is `span` (unsigned 32-bit); the offset read.
int PerReadConstrained(PerDecCtx* c, uint32_t span, uint32_t* offset);
// W3 index over 0..count-1 (nothing read for count <= 1).
int PerReadIndex(PerDecCtx* c, uint32_t count, uint32_t* index);
// W4 as an unsigned number of at most 32 bits (lb 0).
int PerReadSemiUnsigned(PerDecCtx* c, uint32_t* out);
// W5 into a signed 32-bit number.
int PerReadUnconstrained(PerDecCtx* c, int32_t* out);
// W6 length determinant: `count` items follow; `more` when a fragment.
int PerReadLength(PerDecCtx* c, uint32_t* count, bool* more, const char* label,
                  const char* what);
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
// The count and bits of a SEQUENCE's extension addition bitmap: up to 64
// bits into `small`, more into a block on the memory stack (*large, which
// the caller releases).
int PerReadAdditionBits(PerDecCtx* c, uint8_t* small, uint8_t** large, uint32_t* count);
// The long form, after its first bit: into a block on the memory stack.
int PerReadLongAdditionBits(PerDecCtx* c, uint8_t** large, uint32_t* count);
int PerDecodeReal(PerDecCtx* c, double* value);
int PerDecodeByteString(PerDecCtx* c, const TypeNode* type, OctetString* s, bool bitItems);
// One chunk of `n` items appended to a byte string, a text.
int PerReadByteItems(PerDecCtx* c, OctetString* s, uint32_t n, bool bitItems, const char* label);
int PerReadChars(PerDecCtx* c, Charstring* text, uint32_t n, const ASN1CharForm& f);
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

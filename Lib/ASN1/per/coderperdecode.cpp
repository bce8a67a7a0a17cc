// PER decoder: entry points, complete encodings, the bit reader, the wire
// forms shared with the encoder, open-type fields, open bodies and the
// deferred list appends.
#include "Lib/ASN1/per/coderperdecode.h"

#include <cstring>

#include "Lib/ASN1/per/coderperdecode_internal.h"
#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codercheck.h"
#include "Lib/ASN1/ucf/codererror.h"
#include "Lib/ASN1/ucf/codertypefacts.h"

// ------------------------------------------------------------------ context

void PerDecCtxInit(PerDecCtx* c, BaseBuf* b, MemoryStack* stack, bool track) {
  c->b = b;
  c->octet = 0;
  c->bits = 0;
  c->stack = stack;
  c->depth = 0;
  c->emptyBudget = PER_DECODE_EMPTY_ITEM_BUDGET;
  c->track = track;
  // An empty ring points at itself, so adding or unlinking a record never has to test for null. A
  // copied context would still point at the old sentinel, so pass it by pointer.
  c->pending.prev = &c->pending;
  c->pending.next = &c->pending;
  c->pending.elementType = nullptr;
  c->pending.element = nullptr;
  c->pending.include = nullptr;
  c->pending.listValue = nullptr;
  c->pending.doneNext = nullptr;
  c->direct = false;
  c->doneHead = nullptr;
  c->doneTail = nullptr;
  c->variable = false;
  c->needCheck = false;
  c->inElement = 0;
  c->builtCount = 0;
  c->memOf = nullptr;
  c->mem = nullptr;
}

// Runs after a failure, before the memory stack goes. It frees only what hangs off each waiting
// element, not the element's block, and leaves the ring empty, so a second call does nothing.
void PerDecReleasePending(PerDecCtx* c) {
  PerDecPending* p = c->pending.next;
  while (p != &c->pending) {
    PerDecPending* next = p->next;
    PerDecFreeParts(p->elementType, p->element, 0);
    // The record is linked to itself, so a later unlink of it would touch no neighbour. This
    // overwrites p->next, which is why next was read first.
    p->prev = p->next = p;
    p = next;
  }
  c->pending.prev = c->pending.next = &c->pending;
}

// ---------------------------------------------------------------- bit reader

int PerReadOctetSlow(PerDecCtx* c, uint8_t* out) {
  BaseBuf* b = c->b;
  // The octet returned means something only if bufError is still 0, so it is held in a local and
  // *out stays unchanged on failure.
  uint8_t v = b->GetByte(b->buf);
  if (b->bufError != 0) return b->bufError;
  *out = v;
  return ec_SUCCESS;
}

// Takes the field piece by piece, as many bits from each octet as it has left. With 3 bits in hand
// and n = 10 it takes those 3, loads an octet, takes 7 of it and leaves bits = 1.
int PerReadBitsAcross(PerDecCtx* c, uint32_t n, uint32_t* out) {
  ASN1_ASSERT(n <= 32);
  uint64_t acc = 0;
  while (n > 0) {
    if (c->bits == 0) {
      int err = PerReadOctet(c, &c->octet);
      if (err != 0) return err;
      c->bits = 8;
    }
    uint32_t take = n < c->bits ? n : c->bits;
    // Unread bits are the low ones, highest first. For octet 0xB5 with 5 bits unread and take = 3,
    // the shift by 2 gives 101101 and the mask keeps 101, which is 5.
    uint32_t part = (static_cast<uint32_t>(c->octet) >> (c->bits - take)) & ((1u << take) - 1u);
    acc = (acc << take) | part;
    c->bits -= take;
    n -= take;
  }
  *out = static_cast<uint32_t>(acc);
  return ec_SUCCESS;
}

// With 3 bits unread the mask is 7, and any bit set under it is an error. Success discards the
// rest of the octet, so the next read starts on a fresh one; failure leaves the bit state alone.
static int PerCheckPadding(PerDecCtx* c, const char* label) {
  if (c->bits > 0) {
    uint32_t mask = (1u << c->bits) - 1u;
    if ((c->octet & mask) != 0) {
      ASN1Error(label, ec_WRONG_BIT_FIELD_SKIP);
      return ec_WRONG_BIT_FIELD_SKIP;
    }
  }
  c->octet = 0;
  c->bits = 0;
  return ec_SUCCESS;
}

// PerAlign tests the padding inline and comes here only when a bit of it is set, so from there
// this call ends in the error report.
int PerAlignReport(PerDecCtx* c) { return PerCheckPadding(c, "PERDecodeOctetAlignedBitField"); }

int PerCheckLastOctet(PerDecCtx* c) { return PerCheckPadding(c, "PERDecodeLastOctet"); }

// A negative count from the buffer is taken as nothing left. The 64-bit product keeps the count of
// bits from overflowing for a large buffer.
uint64_t PerRemainingBits(const PerDecCtx* c) {
  int32_t rem = c->b->Remaining(c->b->buf);
  return static_cast<uint64_t>(rem < 0 ? 0 : rem) * 8u + c->bits;
}

// A buffer whose reads may refill: any but a memory buffer without a
// refill routine.
static bool MayRefill(BaseBuf* b) {
  // The cast to SmlBuf is valid only once PeekSeg has shown the buffer's kind, so the order of the
  // two tests matters.
  return b->PeekSeg != SmlBufPeekSeg || static_cast<SmlBuf*>(b->buf)->refill != nullptr;
}

int PerNeedBitsSlow(PerDecCtx* c, uint64_t needBits, const char* label) {
  if (needBits <= PerRemainingBits(c)) return ec_SUCCESS;
  BaseBuf* b = c->b;
  // The subtraction cannot wrap, because needBits exceeds the remaining bits and those include
  // c->bits. Needing 20 bits with 3 in hand gives (17 + 7) / 8 = 3 octets.
  const uint64_t octets = (needBits - c->bits + 7u) / 8u;
  if (octets <= INT32_MAX && MayRefill(b)) {
    // What is in the buffer now is not all there is: the octets the count
    // needs are asked for (the buffer reports it when they do not come).
    if (b->PeekSeg(b->buf, static_cast<uint32_t>(octets)) != nullptr) return ec_SUCCESS;
    return b->bufError != 0 ? b->bufError : ec_SMALL_BUFFER_READ;
  }
  ASN1Error(label, ec_SMALL_BUFFER_READ);
  return ec_SMALL_BUFFER_READ;
}

// The budget belongs to the context, so nested open contents draw on the same one. Comparing the
// 64-bit count first keeps the narrowing and the subtraction exact: after 60000 items 5536 are
// left, and a further 6000 fail without being charged.
int PerChargeEmpty(PerDecCtx* c, uint64_t count, const char* label, const char* what) {
  if (count > c->emptyBudget) {
    ASN1Error(label, ec_TOO_MANY_EMPTY_ITEMS, what);
    return ec_TOO_MANY_EMPTY_ITEMS;
  }
  c->emptyBudget -= static_cast<uint32_t>(count);
  return ec_SUCCESS;
}

// ---------------------------------------------------------------- wire forms

int PerReadLongNumber(PerDecCtx* c, uint8_t bits, uint32_t* offset) {
  uint32_t lenMinus1;
  int err;
  if ((err = PerReadBits(c, bits, &lenMinus1)) != 0) return err;
  if ((err = PerAlign(c)) != 0) return err;
  // The field holds the octet count less one: a 2-bit field reading 2 means three octets follow
  // after alignment. PerReadOctetsUnsigned takes at most four, so bits must not exceed 2.
  return PerReadOctetsUnsigned(c, lenMinus1 + 1u, offset);
}

// Works the form out anew from the span. The result is the offset as read: it is not compared with
// span here, and the lower bound is not added.
int PerReadConstrained(PerDecCtx* c, uint32_t span, uint32_t* offset) {
  uint8_t bits = 0;
  uint64_t largest;
  const PlanIntegerForm form = ASN1NumberForm(span, &bits, &largest);
  return PerReadNumber(c, form, bits, offset);
}

int PerReadIndex(PerDecCtx* c, uint32_t count, uint32_t* index) {
  // Besides reading nothing for a single choice, this keeps count - 1 from wrapping to a huge span
  // when count is 0.
  if (count <= 1u) {
    *index = 0;
    return ec_SUCCESS;
  }
  return PerReadConstrained(c, count - 1u, index);
}

int PerReadSemiUnsigned(PerDecCtx* c, uint32_t* out) {
  int err;
  uint8_t count;
  if ((err = PerAlign(c)) != 0) return err;
  if ((err = PerReadOctet(c, &count)) != 0) return err;
  // The count is taken from one octet only, so the long length forms are refused as too big rather
  // than parsed.
  if (count > 127u) {
    ASN1Error("PERDecodeSemiConstrained", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  uint64_t v = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t o;
    if ((err = PerReadOctet(c, &o)) != 0) return err;
    // Tested before the shift, so no significant bits are lost. Leading zero octets pass: 00 12 34
    // 56 78 is accepted, while 01 00 00 00 00 fails at its fifth octet. A count of 0 yields 0.
    if ((v >> 24) != 0) {
      // A fifth significant octet: the number does not fit 32 bits.
      ASN1Error("PERDecodeSemiConstrained", ec_TOO_BIG, "INTEGER value");
      return ec_TOO_BIG;
    }
    v = (v << 8) | o;
  }
  *out = static_cast<uint32_t>(v);
  return ec_SUCCESS;
}

int PerReadUnconstrainedSlow(PerDecCtx* c, int32_t* out) {
  int err;
  uint8_t count;
  if ((err = PerAlign(c)) != 0) return err;
  if ((err = PerReadOctet(c, &count)) != 0) return err;
  // A signed number needs at least one octet to carry its sign, unlike the unsigned form above,
  // where no octets mean 0.
  if (count == 0) {
    ASN1Error("PERDecodeUnconstrained", ec_WRONG_DECODING_LENGTH, "INTEGER");
    return ec_WRONG_DECODING_LENGTH;
  }
  int64_t v = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t o;
    if ((err = PerReadOctet(c, &o)) != 0) return err;
    if (i == 0) {
      // The first octet sets the sign for all that follow: FF 38 starts at -1 and becomes -256 +
      // 56 = -200.
      v = static_cast<int8_t>(o);
      continue;
    }
    // Checking before each step keeps the 64-bit product in range for counts up to 255. Redundant
    // leading sign octets still pass, since the value stays small.
    if (v > INT32_MAX || v < INT32_MIN) {
      ASN1Error("PERDecodeUnconstrained", ec_TOO_BIG, "INTEGER value");
      return ec_TOO_BIG;
    }
    v = v * 256 + o;
  }
  // The test in the loop sees the value before each new octet, so the last one needs its own
  // check.
  if (v > INT32_MAX || v < INT32_MIN) {
    ASN1Error("PERDecodeUnconstrained", ec_TOO_BIG, "INTEGER value");
    return ec_TOO_BIG;
  }
  *out = static_cast<int32_t>(v);
  return ec_SUCCESS;
}

// Reached from PerReadLength when the length is not a single octet below 0x80 readable directly
// from memory. Aligning again is harmless, as no bits are left in hand by then.
int PerReadLengthSlow(PerDecCtx* c, uint32_t* count, bool* more, const char* label, const char* what) {
  int err;
  uint8_t l;
  if ((err = PerAlign(c)) != 0) return err;
  if ((err = PerReadOctet(c, &l)) != 0) return err;
  *more = false;
  if ((l & 0x80u) == 0) {
    *count = l;
    return ec_SUCCESS;
  }
  // A 14-bit length over two octets: 81 2C gives (1 << 8) | 0x2C = 300.
  if ((l & 0xC0u) == 0x80u) {
    uint8_t low;
    if ((err = PerReadOctet(c, &low)) != 0) return err;
    *count = (static_cast<uint32_t>(l & 0x3Fu) << 8) | low;
    return ec_SUCCESS;
  }
  // A fragment of one to four blocks of 16384 items: C2 announces 32768. Another length must
  // follow its items, so callers loop until more is false. C0 and anything above C4 fall through
  // to the error.
  if (l >= 0xC1u && l <= 0xC4u) {
    *count = static_cast<uint32_t>(l & 0x07u) * 16384u;
    *more = true;
    return ec_SUCCESS;
  }
  ASN1Error(label, ec_WRONG_FRAGMENTATION, what);
  return ec_WRONG_FRAGMENTATION;
}

int PerReadSmallNumber(PerDecCtx* c, uint32_t* out) {
  uint32_t bit;
  int err = PerReadBit(c, &bit);
  if (err != 0) return err;
  // A first bit of 0 means six bits follow, for 0 to 63; a 1 switches to the octet-counted form,
  // which aligns first.
  if (bit == 0) return PerReadBits(c, 6, out);
  return PerReadSemiUnsigned(c, out);
}

int PerReadBitmap(PerDecCtx* c, uint8_t* map, uint32_t total, const char* kindName) {
  int err;
  uint32_t bit;
  // Shorter bitmaps carry no length of their own, so the bits follow directly without alignment.
  // The map must have room for total octets in either form.
  if (total < 65536u) {
    for (uint32_t i = 0; i < total; i++) {
      if ((err = PerReadBit(c, &bit)) != 0) return err;
      map[i] = static_cast<uint8_t>(bit);
    }
    return ec_SUCCESS;
  }
  uint64_t got = 0;
  bool more = true;
  while (more) {
    uint32_t n;
    if ((err = PerReadLength(c, &n, &more, "PERDecodeBitsconstruct", "Bits")) != 0) return err;
    // Refused before any bit of the fragment is stored, so the writes stay within total entries.
    // The sum is 64-bit and cannot wrap.
    if (got + n > total) {
      ASN1Error("PERDecVal", ec_WRONG_ROOT_SIZE, kindName);
      return ec_WRONG_ROOT_SIZE;
    }
    if ((err = PerNeedBits(c, n, "PERDecodeBitsconstruct")) != 0) return err;
    for (uint32_t i = 0; i < n; i++) {
      if ((err = PerReadBit(c, &bit)) != 0) return err;
      map[got + i] = static_cast<uint8_t>(bit);
    }
    got += n;
  }
  // Too few bits are as wrong as too many: a total of 70000 may come as a fragment of 65536 and
  // then a length of 4464, and stopping short of that fails.
  if (got != total) {
    ASN1Error("PERDecVal", ec_WRONG_ROOT_SIZE, kindName);
    return ec_WRONG_ROOT_SIZE;
  }
  return ec_SUCCESS;
}

// ---------------------------------------------------------- open-type fields

int PerDecodeOpen(PerDecCtx* c, BaseBuf** field) {
  // The buffer is registered on the stack and handed to *field before anything is read, so after a
  // failure it is released with the stack rather than here.
  BaseBuf* t = MemStackNewBuffer(c->stack);
  t->BeginWrite(t->buf);
  *field = t;
  bool more = true;
  while (more) {
    uint32_t n;
    int err = PerReadLength(c, &n, &more, "PERDecodeOpen", "open type");
    if (err != 0) return err;
    // The announced octets must be there before any is copied, so a large length alone cannot make
    // the temporary buffer grow.
    if ((err = PerNeedBits(c, static_cast<uint64_t>(n) * 8u, "PERDecodeOpen")) != 0) return err;
    for (uint32_t i = 0; i < n; i++) {
      uint8_t o;
      if ((err = PerReadOctet(c, &o)) != 0) return err;
      t->PutByte(t->buf, o);
    }
  }
  t->EndWrite(t->buf);
  return ec_SUCCESS;
}

int PerSkip(PerDecCtx* c) {
  bool more = true;
  while (more) {
    uint32_t n;
    int err = PerReadLength(c, &n, &more, "PERSkip", "open type");
    if (err != 0) return err;
    if (n > 0) {
      // No check of the length comes first, as the buffer's own Skip reports a shortage through
      // bufError.
      c->b->Skip(c->b->buf, n);
      if (c->b->bufError != 0) return c->b->bufError;
    }
  }
  return ec_SUCCESS;
}

// The contents start on an octet of their own, so the outer bit state is put aside and cleared.
// Pair with PerOpenLeave using the same save.
void PerOpenEnter(PerDecCtx* c, BaseBuf* field, PerOpenSave* save) {
  save->b = c->b;
  save->octet = c->octet;
  save->bits = c->bits;
  field->BeginRead(field->buf);
  save->start = 0;
  c->b = field;
  c->octet = 0;
  c->bits = 0;
}

// Padding is checked first, then emptiness. Reading even one bit moves the position by a whole
// octet, so only an encoding that took no bits at all is asked for its single zero octet.
int PerEndWhole(PerDecCtx* c, int32_t start, const char* label) {
  int err = PerCheckLastOctet(c);
  if (err != 0) return err;
  // Nothing read since the start (octets a refill appended do not count).
  if (PerPosition(c) == start) {
    uint8_t o;
    if ((err = PerReadOctet(c, &o)) != 0) return err;
    if (o != 0) {
      ASN1Error(label, ec_WRONG_NULL_BYTE);
      return ec_WRONG_NULL_BYTE;
    }
  }
  return ec_SUCCESS;
}

// On failure the reader is left on the field, not on the outer input, so the decoding must stop
// there.
int PerOpenLeave(PerDecCtx* c, BaseBuf* field, PerOpenSave* save) {
  int err = PerEndWhole(c, save->start, "PERDecOpenVal");
  if (err != 0) return err;
  // Octets left in the field after its complete encoding are ignored.
  field->EndRead(field->buf);
  MemStackDropBuffer(c->stack, field);
  PerForgetDirect(c);
  c->b = save->b;
  c->octet = save->octet;
  c->bits = save->bits;
  return ec_SUCCESS;
}

// --------------------------------------------------------- complete encodings

void PerDecAppendDone(PerDecCtx* c) {
  PerDecPending* p = c->doneHead;
  // The list is detached before the callbacks run, so the context no longer refers to records that
  // are about to be freed.
  c->doneHead = c->doneTail = nullptr;
  while (p != nullptr) {
    // Read before the append, because the record lies in the element's block and is gone after
    // MemStackFree. For the same reason the list must not keep a pointer to that block.
    PerDecPending* next = p->doneNext;
    void* element = p->element;
    // Ends the tracking and hands the element to its list; the record goes
    // with the element's block.
    p->prev->next = p->next;
    p->next->prev = p->prev;
    p->prev = p->next = p;
    p->include(p->listValue, element);
    MemStackFree(c->stack, element);
    p = next;
  }
}

// Decodes the value, applies the end rules, then either appends the completed elements (direct) or
// binds and decodes the open bodies. Error returns leave depth and direct as they are, since a
// failure ends the whole call.
int PerDecWhole(PerDecCtx* c, const TypeNode* type, void* value) {
  if (c->depth >= PER_DECODE_MAX_DEPTH) {
    ASN1Error("PERDecodeWhole", ec_TOO_DEEP_NESTING, type->Name);
    return ec_TOO_DEEP_NESTING;
  }
  c->depth++;
  // Open contents nest complete encodings only where the type holds open
  // parts, so a direct call holds no other.
  const bool direct = c->track && !ASN1TypeHoldsOpen(type);
  const bool outerDirect = c->direct;
  c->direct = direct;
  OpenTypeList* list = direct ? nullptr : OpenTypeListCreate(c->stack);
  // Taken before the first read, so that PerEndWhole can tell an empty encoding from one that
  // consumed input.
  const int32_t start = PerPosition(c);
  c->octet = 0;
  c->bits = 0;
  int err = PerDecValue(c, type, value, list);
  if (err != 0) return err;
  if ((err = PerEndWhole(c, start, "PERDecode")) != 0) return err;
  if (direct) {
    PerDecAppendDone(c);
    c->direct = outerDirect;
    c->depth--;
    return ec_SUCCESS;
  }
  if (!OpenTypeListBind(list, c->stack)) {
    ASN1Error("PERDecode", ec_DEC_OPEN_IDENTIFIER_ABSENT);
    return ec_DEC_OPEN_IDENTIFIER_ABSENT;
  }
  const TypeNode* open;
  void* openValue;
  const void* idValue;
  BaseBuf* body;
  // Each body runs through PerDecOpencontent and back into PerDecWhole, so nested open contents
  // count towards the same depth limit.
  while (OpenTypeListNextOpenBody(list, &open, &openValue, &idValue, &body, c->stack)) {
    if ((err = PerDecOpencontent(c, body, open, openValue, idValue)) != 0) return err;
  }
  OpenTypeListFree(list, c->stack);
  c->direct = outerDirect;
  c->depth--;
  return ec_SUCCESS;
}

int PerDecOpencontent(PerDecCtx* c, BaseBuf* body, const TypeNode* open, void* value,
                      const void* identifierValue) {
  const OpenInfo& o = open->Open;
  const OpenObject* object = nullptr;
  // The first object whose Match accepts the identifier wins, so the table order decides if
  // several would. Objects without a Match are passed over.
  for (uint32_t i = 0; i < o.Table.NumberOfObjects; i++) {
    const OpenObject* candidate = &o.Table.Objects[i];
    if (candidate->Match != nullptr && candidate->Match(identifierValue)) {
      object = candidate;
      break;
    }
  }
  if (object == nullptr) {
    ASN1Error("PERDecodeOpencontent", ec_DEC_WRONG_OPEN_IDENTIFIER);
    return ec_DEC_WRONG_OPEN_IDENTIFIER;
  }
  BaseBuf* outer = c->b;
  uint8_t outerOctet = c->octet;
  uint32_t outerBits = c->bits;
  body->BeginRead(body->buf);
  c->b = body;
  int err = PerDecWhole(c, object->Type, static_cast<char*>(value) + o.UnionOffset);
  if (err != 0) return err;  // the body stays registered; the entry point releases it
  // The alternative is marked present only once its contents are decoded, so a failure above
  // leaves the tag as it was.
  ASN1SetPresent(value, object->InterfaceTag);
  body->EndRead(body->buf);
  MemStackDropBuffer(c->stack, body);
  PerForgetDirect(c);
  c->b = outer;
  c->octet = outerOctet;
  c->bits = outerBits;
  return ec_SUCCESS;
}

// -------------------------------------------------------------- entry points

int PERDecode(BaseBuf* b, const TypeNode* type, void* value) {
  if (int pending = BaseBufPendingError(b)) return pending;
  // Types with open parts take the walk along the nodes, with its lists (a
  // planned tree holds none).
  const PlanRef root = ASN1PlanRef(type);
  // Anything that goes on from here is planned or holds no open parts, which is what the plan walk
  // requires.
  if (!root.plan->planned && ASN1TypeHoldsOpen(type)) return PERDecodeByNodes(b, type, value);
  if (b->reverse != 0) {
    ASN1FatalError("PERDecode", "PER decode procedure can't work in reverse order");
  }
  // The memory stack is made when the walk first needs it.
  PerDecCtx c;
  PerDecCtxInit(&c, b, nullptr, true);
  int err = PerPlanWhole(&c, root, value);
  if (err != 0) {
    b->errCode = err;
    // Waiting elements go first, then the lists built in place. PerDecReleasePending covers only
    // elements in the ring, so the rollback is needed as well.
    PerDecReleasePending(&c);
    PerPlanRollback(&c);
  } else if (c.needCheck) {
    // Only a value the decoding could not vouch for is checked again.
    if (c.stack == nullptr) c.stack = MemStackCreate();
    err = ASN1CheckOpenValue(type, value, c.stack);
  }
  if (c.stack != nullptr) MemStackRelease(c.stack, err);
  return err;
}

int PERDecodeByNodes(BaseBuf* b, const TypeNode* type, void* value) {
  if (int pending = BaseBufPendingError(b)) return pending;
  MemoryStack* stack = MemStackCreate();
  if (b->reverse != 0) {
    ASN1FatalError("PERDecode", "PER decode procedure can't work in reverse order");
  }
  PerDecCtx c;
  PerDecCtxInit(&c, b, stack, true);
  int err = PerDecWhole(&c, type, value);
  if (err != 0) {
    b->errCode = err;
    PerDecReleasePending(&c);
  } else {
    // Unlike PERDecode, this checks the value after every successful decoding, without consulting
    // needCheck.
    err = ASN1CheckOpenValueByNodes(type, value, stack);
  }
  MemStackRelease(stack, err);
  return err;
}

// Wraps the octets in a temporary memory buffer. The error stored in b->errCode goes with that
// buffer, so the return value is the only record of a failure.
int PERDecodeFromMemory(OctetString encoding, const TypeNode* type, void* value) {
  BaseBuf* b = static_cast<BaseBuf*>(Malloc(sizeof(BaseBuf)));
  SmlBufInitBaseBuf(b);
  b->buf = b->Create(b);
  b->BeginWrite(b->buf);
  // A null or empty encoding leaves the buffer empty, and the decoding then fails on its first
  // read, since even an empty value takes one octet.
  if (encoding.length > 0 && encoding.data != nullptr) {
    b->PutSeg(b->buf, encoding.data, static_cast<uint32_t>(encoding.length));
  }
  b->EndWrite(b->buf);
  b->BeginRead(b->buf);
  int err = PERDecode(b, type, value);
  b->EndRead(b->buf);
  b->Destroy(b->buf);
  Mfree(b);
  return err;
}

// The bit state is output only: PerDecWhole starts from a cleared one whatever the caller holds.
// The stack stays the caller's, and neither b->errCode nor the value check is touched.
int PERDecodeWhole(BaseBuf* b, const TypeNode* type, void* value, uint8_t* prevOctet,
                   uint32_t* prevBitsSize, MemoryStack* stack) {
  PerDecCtx c;
  PerDecCtxInit(&c, b, stack, true);
  int err = PerDecWhole(&c, type, value);
  if (err != 0) PerDecReleasePending(&c);
  *prevOctet = c.octet;
  *prevBitsSize = c.bits;
  return err;
}

// The bit state passed in is the outer input's; it is saved around the body and comes back
// unchanged on success. By then the body has been dropped from the stack and must not be used
// again.
int PERDecodeOpencontent(BaseBuf* body, const TypeNode* open, void* value,
                         const void* identifierValue, uint8_t* prevOctet,
                         uint32_t* prevBitsSize, MemoryStack* stack) {
  PerDecCtx c;
  PerDecCtxInit(&c, body, stack, true);
  c.octet = *prevOctet;
  c.bits = *prevBitsSize;
  int err = PerDecOpencontent(&c, body, open, value, identifierValue);
  if (err != 0) PerDecReleasePending(&c);
  *prevOctet = c.octet;
  *prevBitsSize = c.bits;
  return err;
}

int PERDecVal(BaseBuf* b, const TypeNode* type, void* value, uint8_t* prevOctet,
              uint32_t* prevBitsSize, OpenTypeList* list, MemoryStack* stack) {
  PerDecCtx c;
  // Tracking is off, so there is no ring to release on failure; the elements recorded in list are
  // the caller's to deal with. The bit state carries on from the previous call, letting values
  // follow each other within an octet.
  PerDecCtxInit(&c, b, stack, false);
  c.octet = *prevOctet;
  c.bits = *prevBitsSize;
  int err = PerDecValue(&c, type, value, list);
  *prevOctet = c.octet;
  *prevBitsSize = c.bits;
  return err;
}

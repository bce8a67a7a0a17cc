/*
 * Encodes object identifiers and lets the walk along the nodes use the PerWriter forms. Each
 * function taking a PEREncBits loads the caller's partial octet into a temporary writer, runs one
 * form and stores the new bit state back, also when the form returns an error. Full octets go to
 * the buffer at once, so between calls only the 0 to 7 pending bits are carried in the caller's
 * state.
 */
#include "Lib/ASN1/per/coderperencodebits.h"

#include "Lib/ASN1/ucf/codercfg.h"

int PerPutIdentifier(PerWriter& w, const ObjectIdentifier& oid, MemoryStack** stack) {
  const SequenceOfNode* first = oid.head;
  ASN1_ASSERT(first && first->next);
  const SequenceOfNode* second = first->next;
  // The first two arcs share one subidentifier: 1 and 3 give 40 + 3 = 43, the octet 0x2B. The
  // loops below therefore start at the third arc.
  const uint32_t subFirst = 40u * ObjectIdentifierArc(first) + ObjectIdentifierArc(second);
  // At most five octets an arc: a short identifier is put together at
  // once on the C stack, a long one measured first.
  uint8_t small[64];
  uint8_t* contents = small;
  uint32_t size;
  // 64 / 5 allows 12 arcs, which make 11 subidentifiers of at most 55 octets.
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
    // Many short arcs can still fit: 20 arcs with one octet per subidentifier measure 19 octets
    // and stay on the C stack.
    if (size > sizeof small) {
      if (*stack == nullptr) *stack = MemStackCreate();
      contents = static_cast<uint8_t*>(MemStackAlloc(*stack, size));
    }
    uint8_t* out = PEREncPutBase128(contents, subFirst);
    for (const SequenceOfNode* node = second->next; node; node = node->next) out = PEREncPutBase128(out, ObjectIdentifierArc(node));
  }
  // Each length chunk aligns the writer first, as PerPutOctets requires. 20000 octets go out as
  // 0xC1 and 16384 octets, then 0x8E 0x20 and the remaining 3616.
  if (int rc = PerPutChunks(w, size, [&](uint32_t from, uint32_t count) { return PerPutOctets(w, contents + from, count); }))
    return rc;
  if (contents != small) MemStackFree(*stack, contents);
  return 0;
}

// ------------------------------------------ the walk along the nodes' state

int PEREncPutBit(const PEREncBits& w, uint32_t bit) {
  const uint32_t encBit3 = bit;
  ASN1_ASSERT((encBit3 >> 1) == 0);
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPut(x, bit, 1));
}

int PEREncPutBits(const PEREncBits& w, uint32_t value, uint32_t n) {
  ASN1_ASSERT(n <= 32);
  // In 64 bits the shift below stays defined for n = 32.
  const uint64_t Number2 = value;
  const uint32_t len2 = n;
  ASN1_ASSERT((Number2 >> len2) == 0);
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPut(x, value, n));
}

int PEREncAlign(const PEREncBits& w) {
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerFlush(x));
}

int PEREncPutAlignedOctet(const PEREncBits& w, uint8_t octet) {
  // PerEmit bypasses the pending bits, so any left here would land after this octet instead of
  // before it.
  ASN1_ASSERT(*w.prevBitsSize == 0);
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerEmit(x, octet));
}

int PEREncConstrained(const PEREncBits& w, uint32_t offset, uint32_t range) {
  // The offset must lie inside the range; the value check guarantees it.
  ASN1_ASSERT(range == 0 || offset <= range - 1);
  const uint32_t Number2 = offset;
  if (range == 256) ASN1_ASSERT(Number2 < 0x100);
  if (range > 256 && range <= 65536) ASN1_ASSERT(Number2 < 0x10000);
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPutConstrained(x, offset, range));
}

// An aligned count octet and the count's octets of v.
static int PutCounted(const PEREncBits& w, uint32_t v, uint32_t octets) {
  const uint32_t Number1 = octets;
  ASN1_ASSERT(Number1 <= 0x7f);
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPutCounted(x, v, octets));
}

// d = 256 needs two octets and is written as 02 01 00.
int PEREncSemiConstrained(const PEREncBits& w, uint32_t d) { return PutCounted(w, d, PEREncUnsignedOctets(d)); }

// The sign needs room too: 128 is written as 02 00 80, while -128 fits in one octet as 01 80.
int PEREncUnconstrained(const PEREncBits& w, int32_t v) {
  return PutCounted(w, static_cast<uint32_t>(v), PEREncSignedOctets(v));
}

int PEREncLengthChunk(const PEREncBits& w, uint32_t remaining, uint32_t* chunk) {
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPutLengthChunk(x, remaining, chunk));
}

int PEREncNormallySmall(const PEREncBits& w, uint32_t d) {
  PerWriter x = PEREncWriterOf(w);
  return PEREncWriterBack(x, w, PerPutNormallySmall(x, d));
}

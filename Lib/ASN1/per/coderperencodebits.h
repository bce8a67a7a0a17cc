// Bit writer of the PER encoder and the number, length, size and character
// forms it writes (aligned variant), shared by the walk of the plans and
// the walk along the nodes. Internal to the encoder.
//
// The writer (PerWriter) holds the octet being filled as its bits in use,
// right-aligned, and their number (0 to 7). Every octet goes to the buffer
// straight into a forward memory buffer's block while it has room, through
// the buffer's PutByte otherwise (growth, other kinds); after a put the
// buffer's bufError is read and a non-zero one is returned at once.
//
// The walk along the nodes keeps the state of the encoding's interface
// instead (PEREncBits: `prevOctet`, the octet being filled from its most
// significant end, and `prevBitsSize`); its functions below take it over
// into a writer for each form they write, with the assertions of that
// interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "Lib/ASN1/ucf/codertypeplan.h"
#include "Lib/ASN1/ucf/coderucf.h"

// Largest chunk of a length determinant without fragmentation, plus one.
constexpr uint32_t PER_FRAGMENT_UNIT = 16384;
// Counts from here on are written under the general length determinant even
// when a size constraint bounds them.
constexpr uint32_t PER_LARGE_COUNT = 65536;

// ------------------------------------------------------------- the writer

struct PerWriter {
  BaseBuf* b;
  SmlBuf* mem;      // a forward memory buffer being written, or null
  uint32_t acc;     // the bits of the octet being filled, right-aligned
  uint32_t n;       // how many (0 to 7)
};

// The memory buffer whose block a writer may fill directly, or null.
inline SmlBuf* PerWritableMemory(BaseBuf* b) {
  return b->PutByte == SmlBufPutByte && b->bufMode == bm_WriteMode ? static_cast<SmlBuf*>(b->buf) : nullptr;
}

// Puts one octet.
[[gnu::always_inline]] inline int PerEmit(PerWriter& w, uint8_t octet) {
  SmlBuf* m = w.mem;
  if (m != nullptr && m->dataEnd != m->blkEnd) {
    *m->dataEnd++ = octet;
    return 0;
  }
  w.b->PutByte(w.b->buf, octet);
  return w.b->bufError;
}

// An n-bit field (n <= 32, value below 2 to the n), the first bit first.
[[gnu::always_inline]] inline int PerPut(PerWriter& w, uint32_t value, uint32_t n) {
  uint64_t acc = (static_cast<uint64_t>(w.acc) << n) | value;
  uint32_t bits = w.n + n;
  while (bits >= 8) {
    bits -= 8;
    if (int rc = PerEmit(w, static_cast<uint8_t>(acc >> bits))) return rc;
  }
  w.acc = static_cast<uint32_t>(acc) & ((1u << bits) - 1u);
  w.n = bits;
  return 0;
}

// Pads the partial octet with zero bits and puts it.
[[gnu::always_inline]] inline int PerFlush(PerWriter& w) {
  if (w.n == 0) return 0;
  const uint8_t octet = static_cast<uint8_t>(w.acc << (8 - w.n));
  w.acc = 0;
  w.n = 0;
  return PerEmit(w, octet);
}

// `count` octets, the writer aligned.
inline int PerPutOctets(PerWriter& w, const uint8_t* octets, uint32_t count) {
  if (count == 0) return 0;
  SmlBuf* m = w.mem;
  if (m != nullptr && m->blkEnd - m->dataEnd >= static_cast<ptrdiff_t>(count)) {
    std::memcpy(m->dataEnd, octets, count);
    m->dataEnd += count;
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (int rc = PerEmit(w, octets[i])) return rc;
  }
  return 0;
}

// The octets (1 to 4) of v, most significant first, the writer aligned.
[[gnu::always_inline]] inline int PerPutNumber(PerWriter& w, uint32_t v, uint32_t octets) {
  SmlBuf* m = w.mem;
  if (m != nullptr && m->blkEnd - m->dataEnd >= static_cast<ptrdiff_t>(octets)) {
    for (uint32_t i = octets; i > 0; --i) *m->dataEnd++ = static_cast<uint8_t>(v >> (8 * (i - 1)));
    return 0;
  }
  for (uint32_t i = octets; i > 0; --i) {
    if (int rc = PerEmit(w, static_cast<uint8_t>(v >> (8 * (i - 1))))) return rc;
  }
  return 0;
}

// ------------------------------------------------------------ wire forms

// Number of bits needed for v (0 for 0).
inline uint32_t PEREncBitLength(uint32_t v) {
  return v == 0 ? 0 : 32u - static_cast<uint32_t>(__builtin_clz(v));
}

// Number of octets (1 to 4) that hold v as an unsigned number.
inline uint32_t PEREncUnsignedOctets(uint32_t v) {
  return v < 0x100u ? 1 : v < 0x10000u ? 2 : v < 0x1000000u ? 3 : 4;
}

// Number of octets (1 to 4) that hold v in two's complement.
inline uint32_t PEREncSignedOctets(int32_t v) {
  if (v >= -0x80 && v < 0x80) return 1;
  if (v >= -0x8000 && v < 0x8000) return 2;
  if (v >= -0x800000 && v < 0x800000) return 3;
  return 4;
}

// W3: `offset` = value - lb within `range` = ub - lb + 1 (0 for the full
// 32-bit range).
[[gnu::always_inline]] inline int PerPutConstrained(PerWriter& w, uint32_t offset, uint32_t range) {
  if (range == 1) return 0;
  if (range == 0 || range <= 255) return PerPut(w, offset, PEREncBitLength(range - 1));
  if (range <= 65536) {
    if (int rc = PerFlush(w)) return rc;
    if (range == 256) return PerEmit(w, static_cast<uint8_t>(offset));
    return PerPutNumber(w, offset, 2);
  }
  const uint32_t maxOctets = PEREncUnsignedOctets(range - 1);
  const uint32_t len = PEREncUnsignedOctets(offset);
  if (int rc = PerPut(w, len - 1, PEREncBitLength(maxOctets - 1))) return rc;
  if (int rc = PerFlush(w)) return rc;
  return PerPutNumber(w, offset, len);
}

// An aligned count octet, then the count's octets of v (W4, W5).
[[gnu::always_inline]] inline int PerPutCounted(PerWriter& w, uint32_t v, uint32_t octets) {
  if (int rc = PerFlush(w)) return rc;
  if (int rc = PerEmit(w, static_cast<uint8_t>(octets))) return rc;
  return PerPutNumber(w, v, octets);
}

// The header of one length chunk (W6) for `remaining` items still to write:
// its octets in header[] (the count returned, one or two) and in *chunk how
// many items follow it.
inline uint32_t PEREncLengthHeader(uint32_t remaining, uint8_t header[2], uint32_t* chunk) {
  for (uint32_t units = 4; units >= 1; --units) {
    if (remaining >= units * PER_FRAGMENT_UNIT) {
      header[0] = static_cast<uint8_t>(0xC0 | units);
      *chunk = units * PER_FRAGMENT_UNIT;
      return 1;
    }
  }
  *chunk = remaining;
  if (remaining < 128) {
    header[0] = static_cast<uint8_t>(remaining);
    return 1;
  }
  header[0] = static_cast<uint8_t>(0x80 | (remaining >> 8));
  header[1] = static_cast<uint8_t>(remaining & 0xFF);
  return 2;
}

// One length chunk (W6) for `remaining` items: aligns, writes the header and
// stores in *chunk how many items must follow it.
inline int PerPutLengthChunk(PerWriter& w, uint32_t remaining, uint32_t* chunk) {
  if (int rc = PerFlush(w)) return rc;
  uint8_t header[2];
  const uint32_t n = PEREncLengthHeader(remaining, header, chunk);
  for (uint32_t i = 0; i < n; ++i) {
    if (int rc = PerEmit(w, header[i])) return rc;
  }
  return 0;
}

// `total` items under the general length, chunk by chunk (`items(from,
// count)` writes items [from, from + count)); a total that is a multiple of
// 16384 ends with a zero length.
template <class Items>
[[gnu::always_inline]] inline int PerPutChunks(PerWriter& w, uint32_t total, Items items) {
  uint32_t done = 0, chunk;
  do {
    if (int rc = PerPutLengthChunk(w, total - done, &chunk)) return rc;
    if (int rc = items(done, chunk)) return rc;
    done += chunk;
  } while (chunk >= PER_FRAGMENT_UNIT);
  return 0;
}

// W7: a normally small non-negative number (extension index).
inline int PerPutNormallySmall(PerWriter& w, uint32_t d) {
  if (d < 64) return PerPut(w, d, 7);
  if (int rc = PerPut(w, 1, 1)) return rc;
  return PerPutCounted(w, d, PEREncUnsignedOctets(d));
}

// The form of a size-constrained count (strings and lists), after the
// extension bit has been written when the constraint is extensible.
enum PEREncSizeForm {
  sf_Nothing,      // fixed size 0
  sf_Fixed,        // fixed size, no length
  sf_Constrained,  // constrained length over MinSize..MaxSize
  sf_General,      // fragmenting length determinant
};

// The extension bit of an extensible size constraint, the form of a count
// `n` under minSize .. maxSize (`bounded`: there is a maxSize) and a
// constrained length.
inline int PerPutSizePrefix(PerWriter& w, int32_t n, int32_t minSize, bool bounded, int32_t maxSize,
                            bool extensible, PEREncSizeForm* form) {
  if (extensible) {
    const bool outside = n < minSize || (bounded && n > maxSize);
    if (int rc = PerPut(w, outside ? 1 : 0, 1)) return rc;
    if (outside) bounded = false;
  }
  if (!bounded) {
    *form = sf_General;
    return 0;
  }
  if (minSize == maxSize) {
    *form = maxSize == 0 ? sf_Nothing : static_cast<uint32_t>(maxSize) >= PER_LARGE_COUNT ? sf_General : sf_Fixed;
    return 0;
  }
  if (static_cast<uint32_t>(maxSize) >= PER_LARGE_COUNT) {
    *form = sf_General;
    return 0;
  }
  *form = sf_Constrained;
  const uint32_t range = static_cast<uint32_t>(maxSize) - static_cast<uint32_t>(minSize) + 1u;
  return PerPutConstrained(w, static_cast<uint32_t>(n) - static_cast<uint32_t>(minSize), range);
}

// A size-constrained count and its `n` items (W9): `items(from, count)`
// writes items [from, from + count). A fixed size of strings is aligned
// once the items take more than 16 bits (`unitBits` each; 0 for list
// elements, which never align); a constrained one is aligned after its
// length for strings (`aligned`), not for list elements.
template <class Items>
[[gnu::always_inline]] inline int PerPutSized(PerWriter& w, uint32_t n, int32_t minSize, bool bounded, int32_t maxSize,
                                              bool extensible, uint32_t unitBits, bool aligned, Items items) {
  PEREncSizeForm form;
  if (int rc = PerPutSizePrefix(w, static_cast<int32_t>(n), minSize, bounded, maxSize, extensible, &form)) return rc;
  switch (form) {
    case sf_Nothing:
      return 0;
    case sf_Fixed:
      if (static_cast<uint64_t>(n) * unitBits > 16) {
        if (int rc = PerFlush(w)) return rc;
      }
      return items(0, n);
    case sf_Constrained:
      if (aligned) {
        if (int rc = PerFlush(w)) return rc;
      }
      return items(0, n);
    default:
      return PerPutChunks(w, n, items);
  }
}

// Items of a BIT STRING (bits, 0 or 1) or an OCTET STRING (octets).
template <bool Asserted>
inline int PerPutStringItems(PerWriter& w, const uint8_t* data, uint32_t count, bool bits) {
  if (bits) {
    for (uint32_t i = 0; i < count; ++i) {
      if constexpr (Asserted) {
        const uint32_t encBit3 = data[i];
        ASN1_ASSERT((encBit3 >> 1) == 0);
      }
      if (int rc = PerPut(w, data[i], 1)) return rc;
    }
    return 0;
  }
  if (w.n == 0) return PerPutOctets(w, data, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (int rc = PerPut(w, data[i], 8)) return rc;
  }
  return 0;
}

// The position of `ch` among the ascending permitted characters, the
// count of them when it has none.
inline uint32_t PerCharIndex(const ASN1CharForm& f, uint8_t ch) {
  uint32_t lo = 0, hi = f.count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t at = static_cast<uint8_t>(f.chars[mid]);
    if (at == ch) return mid;
    if (at < ch) lo = mid + 1;
    else hi = mid;
  }
  return f.count;
}

// `count` characters of a text in their form (W8). Asserted: each one has
// its position (the plans' walk tests that with the value check's rules
// before it writes).
template <bool Asserted>
inline int PerPutChars(PerWriter& w, const ASN1CharForm& f, const uint8_t* chars, uint32_t count) {
  if (f.bits == 8 && !f.indexed && w.n == 0) return PerPutOctets(w, chars, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t code = chars[i];
    if (f.indexed) {
      const uint32_t index = PerCharIndex(f, chars[i]);
      if constexpr (Asserted) {
        const uint32_t AlphabetLen = f.count;
        ASN1_ASSERT(index < AlphabetLen);
      }
      code = index;
    }
    if (int rc = PerPut(w, code, f.bits)) return rc;
  }
  return 0;
}

// The octets of v as an OBJECT IDENTIFIER subidentifier (base 128, the
// last octet without its top bit), and writing them.
inline uint32_t PEREncBase128Octets(uint32_t v) {
  const uint32_t bits = PEREncBitLength(v);
  return bits == 0 ? 1 : (bits + 6) / 7;
}

inline uint8_t* PEREncPutBase128(uint8_t* out, uint32_t v) {
  const uint32_t k = PEREncBase128Octets(v);
  for (uint32_t i = k; i > 0; --i) {
    uint8_t group = static_cast<uint8_t>((v >> (7 * (i - 1))) & 0x7F);
    if (i > 1) group |= 0x80;
    *out++ = group;
  }
  return out;
}

// The contents of an OBJECT IDENTIFIER of at least two arcs, the first 0 to
// 2 and the second 0 to 39 (the value check's rules), under the general
// length. A long identifier's contents go on the memory stack, made in
// *stack when there is none yet.
int PerPutIdentifier(PerWriter& w, const ObjectIdentifier& oid, MemoryStack** stack);

// --------------------------------------- the walk along the nodes' state

struct PEREncBits {
  BaseBuf* b;
  uint8_t* prevOctet;
  uint32_t* prevBitsSize;
};

// The interface's state taken over into a writer, and handed back.
inline PerWriter PEREncWriterOf(const PEREncBits& w) {
  ASN1_ASSERT((unsigned int)(*w.prevBitsSize) < 8);
  const uint32_t n = *w.prevBitsSize;
  return PerWriter{w.b, PerWritableMemory(w.b), n > 0 ? static_cast<uint32_t>(*w.prevOctet) >> (8 - n) : 0u, n};
}
inline int PEREncWriterBack(const PerWriter& x, const PEREncBits& w, int rc) {
  *w.prevBitsSize = x.n;
  *w.prevOctet = static_cast<uint8_t>(x.n > 0 ? x.acc << (8 - x.n) : 0u);
  return rc;
}

// One bit (0 or 1).
int PEREncPutBit(const PEREncBits& w, uint32_t bit);

// An n-bit field (0 <= n <= 32); `value` must be below 2 to the n.
int PEREncPutBits(const PEREncBits& w, uint32_t value, uint32_t n);

// Pads the partial octet with zero bits and puts it.
int PEREncAlign(const PEREncBits& w);

// One whole octet; only right after PEREncAlign.
int PEREncPutAlignedOctet(const PEREncBits& w, uint8_t octet);

// Constrained whole number: `offset` = value - lb, `range` = ub - lb + 1 in
// 32-bit unsigned arithmetic (0 stands for the full 32-bit range).
int PEREncConstrained(const PEREncBits& w, uint32_t offset, uint32_t range);

// Semi-constrained whole number: d = value - lb as unsigned.
int PEREncSemiConstrained(const PEREncBits& w, uint32_t d);

// Unconstrained whole number in two's complement.
int PEREncUnconstrained(const PEREncBits& w, int32_t v);

// One length determinant of the fragmenting form for `remaining` items still
// to write (PerPutLengthChunk).
int PEREncLengthChunk(const PEREncBits& w, uint32_t remaining, uint32_t* chunk);

// Normally small non-negative number (extension index).
int PEREncNormallySmall(const PEREncBits& w, uint32_t d);

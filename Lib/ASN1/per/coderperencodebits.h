// Bit writer of the PER encoder and the number and length forms it writes
// (aligned variant). Internal to the encoder.
//
// The writer state is two variables owned by one complete encoding:
// `prevOctet`, the octet being filled from its most significant end, and
// `prevBitsSize`, the number of its bits in use (0 to 7). Every octet goes to
// the buffer through PEREncPutOctet (PutByte, or straight into a memory
// buffer's block while it has room); after each put the buffer's bufError is
// read and a non-zero one is returned at once.
#pragma once

#include <cstdint>

#include "Lib/ASN1/ucf/codercfg.h"
#include "Lib/ASN1/ucf/codersmlbuf.h"

// Largest chunk of a length determinant without fragmentation, plus one.
constexpr uint32_t PER_FRAGMENT_UNIT = 16384;
// Counts from here on are written under the general length determinant even
// when a size constraint bounds them.
constexpr uint32_t PER_LARGE_COUNT = 65536;

struct PEREncBits {
  BaseBuf* b;
  uint8_t* prevOctet;
  uint32_t* prevBitsSize;
};

// Puts one octet: straight into a forward memory buffer's block while it
// has room, through the buffer's PutByte otherwise (growth, other kinds).
inline int PEREncPutOctet(const PEREncBits& w, uint8_t octet) {
  BaseBuf* b = w.b;
  if (b->PutByte == SmlBufPutByte && b->bufMode == bm_WriteMode) {
    SmlBuf* s = static_cast<SmlBuf*>(b->buf);
    if (s->dataEnd != s->blkEnd) {
      *s->dataEnd++ = octet;
      return b->bufError;
    }
  }
  b->PutByte(b->buf, octet);
  return b->bufError;
}

// One bit (0 or 1).
inline int PEREncPutBit(const PEREncBits& w, uint32_t bit) {
  ASN1_ASSERT((unsigned int)(*w.prevBitsSize) < 8);
  ASN1_ASSERT((bit >> 1) == 0);
  *w.prevOctet = static_cast<uint8_t>(*w.prevOctet | (bit << (7 - *w.prevBitsSize)));
  if (*w.prevBitsSize == 7) {
    const uint8_t octet = *w.prevOctet;
    *w.prevOctet = 0;
    *w.prevBitsSize = 0;
    return PEREncPutOctet(w, octet);
  }
  ++*w.prevBitsSize;
  return 0;
}

// An n-bit field (0 <= n <= 32), most significant bit first; `value` must be
// below 2 to the n.
inline int PEREncPutBits(const PEREncBits& w, uint32_t value, uint32_t n) {
  ASN1_ASSERT((unsigned int)(*w.prevBitsSize) < 8);
  ASN1_ASSERT(n <= 32);
  ASN1_ASSERT((uint64_t{value} >> n) == 0);
  uint64_t rest = value;
  uint32_t left = n;
  while (left > 0) {
    const uint32_t room = 8 - *w.prevBitsSize;
    if (left < room) {
      *w.prevOctet = static_cast<uint8_t>(*w.prevOctet | (rest << (room - left)));
      *w.prevBitsSize += left;
      return 0;
    }
    left -= room;
    const uint8_t octet = static_cast<uint8_t>(*w.prevOctet | (rest >> left));
    rest &= (uint64_t(1) << left) - 1;
    *w.prevOctet = 0;
    *w.prevBitsSize = 0;
    if (int rc = PEREncPutOctet(w, octet)) return rc;
  }
  return 0;
}

// Pads the partial octet with zero bits and puts it.
inline int PEREncAlign(const PEREncBits& w) {
  ASN1_ASSERT((unsigned int)(*w.prevBitsSize) < 8);
  if (*w.prevBitsSize == 0) return 0;
  const uint8_t octet = *w.prevOctet;
  *w.prevOctet = 0;
  *w.prevBitsSize = 0;
  return PEREncPutOctet(w, octet);
}

// One whole octet; only right after PEREncAlign.
inline int PEREncPutAlignedOctet(const PEREncBits& w, uint8_t octet) {
  ASN1_ASSERT(*w.prevBitsSize == 0);
  return PEREncPutOctet(w, octet);
}

// Number of bits needed for v (0 for 0).
inline uint32_t PEREncBitLength(uint32_t v) {
  return v == 0 ? 0 : 32u - static_cast<uint32_t>(__builtin_clz(v));
}

// Number of octets (1 to 4) that hold v as an unsigned number.
uint32_t PEREncUnsignedOctets(uint32_t v);

// Number of octets (1 to 4) that hold v in two's complement.
uint32_t PEREncSignedOctets(int32_t v);

// Constrained whole number: `offset` = value - lb, `range` = ub - lb + 1 in
// 32-bit unsigned arithmetic (0 stands for the full 32-bit range).
int PEREncConstrained(const PEREncBits& w, uint32_t offset, uint32_t range);

// Semi-constrained whole number: d = value - lb as unsigned.
int PEREncSemiConstrained(const PEREncBits& w, uint32_t d);

// Unconstrained whole number in two's complement.
int PEREncUnconstrained(const PEREncBits& w, int32_t v);

// One length determinant of the fragmenting form for `remaining` items still
// to write: aligns, writes the header and stores in *chunk how many items
// must follow it. The caller writes them and calls again while *chunk was
// PER_FRAGMENT_UNIT or more (a total that is a multiple of 16384 so ends
// with a zero length).
int PEREncLengthChunk(const PEREncBits& w, uint32_t remaining, uint32_t* chunk);

// Normally small non-negative number (extension index).
int PEREncNormallySmall(const PEREncBits& w, uint32_t d);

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

// Bit writer of the PER encoder and the number and length forms it writes
// (aligned variant). Internal to the encoder.
//
// The writer state is two variables owned by one complete encoding:
// `prevOctet`, the octet being filled from its most significant end, and
// `prevBitsSize`, the number of its bits in use (0 to 7). Every octet goes to
// the buffer through PutByte; after each put the buffer's bufError is read and
// a non-zero one is returned at once.
#pragma once

#include <cstdint>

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

// One bit (0 or 1).
int PEREncPutBit(const PEREncBits& w, uint32_t bit);

// An n-bit field (0 <= n <= 32), most significant bit first; `value` must be
// below 2 to the n.
int PEREncPutBits(const PEREncBits& w, uint32_t value, uint32_t n);

// Pads the partial octet with zero bits and puts it.
int PEREncAlign(const PEREncBits& w);

// One whole octet; only right after PEREncAlign.
int PEREncPutAlignedOctet(const PEREncBits& w, uint8_t octet);

// Number of bits needed for v (0 for 0).
uint32_t PEREncBitLength(uint32_t v);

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

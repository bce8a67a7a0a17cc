#include "Lib/ASN1/per/coderperencodebits.h"

#include "Lib/ASN1/ucf/codercfg.h"

uint32_t PEREncUnsignedOctets(uint32_t v) {
  if (v < 0x100u) return 1;
  if (v < 0x10000u) return 2;
  if (v < 0x1000000u) return 3;
  return 4;
}

uint32_t PEREncSignedOctets(int32_t v) {
  if (v >= -0x80 && v < 0x80) return 1;
  if (v >= -0x8000 && v < 0x8000) return 2;
  if (v >= -0x800000 && v < 0x800000) return 3;
  return 4;
}

namespace {

// `n` octets of v, most significant first, after an alignment.
int PutOctets(const PEREncBits& w, uint32_t v, uint32_t n) {
  for (uint32_t i = n; i > 0; --i) {
    if (int rc = PEREncPutAlignedOctet(w, static_cast<uint8_t>(v >> (8 * (i - 1))))) return rc;
  }
  return 0;
}

// Aligned one-octet count, then the count's octets.
int PutCountedOctets(const PEREncBits& w, uint32_t v, uint32_t n) {
  if (int rc = PEREncAlign(w)) return rc;
  const uint32_t Number1 = n;
  ASN1_ASSERT(Number1 <= 0x7f);
  if (int rc = PEREncPutAlignedOctet(w, static_cast<uint8_t>(Number1))) return rc;
  return PutOctets(w, v, n);
}

}  // namespace

int PEREncConstrained(const PEREncBits& w, uint32_t offset, uint32_t range) {
  // The offset must lie inside the range; the value check guarantees it.
  ASN1_ASSERT(range == 0 || offset <= range - 1);
  if (range == 1) return 0;
  if (range == 0 || range <= 255) {
    // range 0 is the full 32-bit range: a 32-bit field.
    return PEREncPutBits(w, offset, PEREncBitLength(range - 1));
  }
  if (range == 256) {
    if (int rc = PEREncAlign(w)) return rc;
    const uint32_t Number2 = offset;
    ASN1_ASSERT(Number2 < 0x100);
    return PEREncPutAlignedOctet(w, static_cast<uint8_t>(Number2));
  }
  if (range <= 65536) {
    if (int rc = PEREncAlign(w)) return rc;
    const uint32_t Number2 = offset;
    ASN1_ASSERT(Number2 < 0x10000);
    return PutOctets(w, offset, 2);
  }
  const uint32_t maxOctets = PEREncUnsignedOctets(range - 1);
  const uint32_t len = PEREncUnsignedOctets(offset);
  if (int rc = PEREncPutBits(w, len - 1, PEREncBitLength(maxOctets - 1))) return rc;
  if (int rc = PEREncAlign(w)) return rc;
  return PutOctets(w, offset, len);
}

int PEREncSemiConstrained(const PEREncBits& w, uint32_t d) {
  return PutCountedOctets(w, d, PEREncUnsignedOctets(d));
}

int PEREncUnconstrained(const PEREncBits& w, int32_t v) {
  return PutCountedOctets(w, static_cast<uint32_t>(v), PEREncSignedOctets(v));
}

int PEREncLengthChunk(const PEREncBits& w, uint32_t remaining, uint32_t* chunk) {
  if (int rc = PEREncAlign(w)) return rc;
  uint8_t header[2];
  const uint32_t n = PEREncLengthHeader(remaining, header, chunk);
  for (uint32_t i = 0; i < n; ++i) {
    if (int rc = PEREncPutAlignedOctet(w, header[i])) return rc;
  }
  return 0;
}

int PEREncNormallySmall(const PEREncBits& w, uint32_t d) {
  if (d < 64) return PEREncPutBits(w, d, 7);
  if (int rc = PEREncPutBit(w, 1)) return rc;
  return PEREncSemiConstrained(w, d);
}

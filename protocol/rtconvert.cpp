// Conversions between bit texts, hex texts, bit strings and octet strings.
#include "protocol/rtinternal.h"

using namespace rt;

BitString BitString_FromBitText(Charstring text) {
  int32_t n = TextLength(text);
  const char* chars = TextChars(text);
  BitString r = NewBytes(n);
  for (int32_t i = 0; i < n; ++i) r.data[i] = chars[i] == '0' ? 0 : 1;
  FreeTextIfTemporary(text);
  return r;
}

BitString BitString_FromHexText(Charstring text) {
  int32_t n = TextLength(text);
  const char* chars = TextChars(text);
  BitString r = NewBytes(static_cast<int64_t>(n) * 4);
  for (int32_t i = 0; i < n; ++i) {
    int digit = HexDigit(chars[i]);
    if (digit < 0) digit = 0;
    for (int bit = 0; bit < 4; ++bit) r.data[i * 4 + bit] = (digit >> (3 - bit)) & 1;
  }
  FreeTextIfTemporary(text);
  return r;
}

BitString BitString_FromOctetString(OctetString s) {
  int32_t n = s.data != nullptr && s.length > 0 ? s.length : 0;
  BitString r = NewBytes(static_cast<int64_t>(n) * 8);
  for (int32_t i = 0; i < n; ++i) {
    for (int bit = 0; bit < 8; ++bit) r.data[i * 8 + bit] = (s.data[i] >> (7 - bit)) & 1;
  }
  FreeBytesIfTemporary(s);
  return r;
}

OctetString OctetString_FromBitText(Charstring text) {
  int32_t n = TextLength(text);
  const char* chars = TextChars(text);
  OctetString r = NewBytes((static_cast<int64_t>(n) + 7) / 8);
  for (int32_t i = 0; i < n; ++i) {
    if (chars[i] == '1') r.data[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  FreeTextIfTemporary(text);
  return r;
}

OctetString OctetString_FromHexText(Charstring text) {
  int32_t n = TextLength(text);
  const char* chars = TextChars(text);
  OctetString r = NewBytes((static_cast<int64_t>(n) + 1) / 2);
  for (int32_t i = 0; i < n; ++i) {
    int digit = HexDigit(chars[i]);
    if (digit < 0) digit = 0;
    r.data[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit << 4 : digit);
  }
  FreeTextIfTemporary(text);
  return r;
}

OctetString OctetString_FromBitString(BitString s) {
  int32_t n = s.data != nullptr && s.length > 0 ? s.length : 0;
  OctetString r = NewBytes((static_cast<int64_t>(n) + 7) / 8);
  for (int32_t i = 0; i < n; ++i) {
    if (s.data[i] != 0) r.data[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  FreeBytesIfTemporary(s);
  return r;
}

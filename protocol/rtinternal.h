// Helpers shared by the units of the value run-time (not part of its interface).
#pragma once

#include <cstring>

#include "Lib/ASN1/ucf/codercfg.h"
#include "protocol/asn1runtime.h"

namespace rt {

inline int32_t TextLength(Charstring s) {
  if (s == nullptr || s[0] == '\0') return 0;
  return static_cast<int32_t>(std::strlen(s + 1));
}

inline const char* TextChars(Charstring s) { return s != nullptr && s[0] != '\0' ? s + 1 : ""; }

inline void FreeTextIfTemporary(Charstring s) {
  if (s != nullptr && s[0] == CHARSTRING_MARK_TEMPORARY) Charstring_Free(&s);
}

inline void FreeBytesIfTemporary(OctetString s) {
  if (s.isVariable == 0) OctetString_Free(&s);
}

// Frees the temporary operands of a two-operand operation, each distinct
// byte block once; a block that one operand holds as variable is never freed.
inline void FreeBytesOperands(OctetString a, OctetString b) {
  if (a.data != nullptr && a.data == b.data) {
    if (a.isVariable == 0 && b.isVariable == 0) OctetString_Free(&a);
    return;
  }
  FreeBytesIfTemporary(a);
  FreeBytesIfTemporary(b);
}

// A new temporary byte string of `length` zero bytes (null data for 0).
inline OctetString NewBytes(int64_t length) {
  ASN1_ASSERT(length >= 0 && length <= 0x7FFFFFFF);
  OctetString s;
  s.length = static_cast<int32_t>(length);
  s.isVariable = 0;
  s.data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(length)));
  return s;
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace rt

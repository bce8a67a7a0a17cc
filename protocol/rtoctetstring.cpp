// Byte strings (OctetString and BitString alike) and the bitwise operators of
// bit strings (one byte per bit).
#include <cstring>

#include "protocol/rtinternal.h"

using namespace rt;

void OctetString_Free(OctetString* s) {
  // The bytes are a heap block or null: a zero length does not make a block
  // that was handed over any less owned.
  if (s->data != nullptr) Value_Free(&s->data);
  s->length = 0;
  s->isVariable = 0;
}

void OctetString_Assign(OctetString* target, OctetString source, AssignFlags flags) {
  bool keep = false;
  if ((flags & ASSIGN_FREE_OLD) != 0) {
    if (target->data != source.data) OctetString_Free(target);
    else keep = true;
  }
  if (!keep) {
    bool copy = source.length > 0 && source.data != nullptr &&
                ((flags & ASSIGN_ALWAYS_COPY) != 0 ||
                 ((flags & ASSIGN_COPY_VARIABLE) != 0 && source.isVariable != 0));
    if (copy) {
      target->data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(source.length)));
      std::memcpy(target->data, source.data, static_cast<size_t>(source.length));
    } else {
      target->data = source.data;
    }
  }
  target->length = source.length;
  target->isVariable = (flags & ASSIGN_MARK_VARIABLE) != 0 ? 1 : 0;
}

int OctetString_Equal(OctetString a, OctetString b) {
  int result = a.length == b.length &&
               (a.length <= 0 || a.data == b.data ||
                (a.data != nullptr && b.data != nullptr &&
                 std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0));
  FreeBytesOperands(a, b);
  return result;
}

uint8_t* OctetString_Modify(OctetString* s, int32_t i) {
  if (s->data != nullptr && i >= 0 && i < s->length) return s->data + i;
  if (s->data != nullptr) return s->data;
  // A write into an empty string goes nowhere; a per-thread scratch cell
  // serves instead of a block that nothing would free.
  thread_local uint8_t scratch;
  scratch = 0;
  return &scratch;
}

uint8_t OctetString_Extract(OctetString s, int32_t i) {
  uint8_t b = (s.data != nullptr && i >= 0 && i < s.length) ? s.data[i] : 0;
  FreeBytesIfTemporary(s);
  return b;
}

OctetString OctetString_Make(uint8_t b) {
  OctetString s = NewBytes(1);
  s.data[0] = b;
  return s;
}

int32_t OctetString_Length(OctetString s) {
  int32_t length = s.length;
  FreeBytesIfTemporary(s);
  return length;
}

uint8_t OctetString_First(OctetString s) {
  uint8_t b = s.length > 0 && s.data != nullptr ? s.data[0] : 0;
  FreeBytesIfTemporary(s);
  return b;
}

uint8_t OctetString_Last(OctetString s) {
  uint8_t b = s.length > 0 && s.data != nullptr ? s.data[s.length - 1] : 0;
  FreeBytesIfTemporary(s);
  return b;
}

OctetString OctetString_Concat(OctetString a, OctetString b) {
  int32_t la = a.data != nullptr && a.length > 0 ? a.length : 0;
  int32_t lb = b.data != nullptr && b.length > 0 ? b.length : 0;
  OctetString s = NewBytes(static_cast<int64_t>(la) + lb);
  if (la > 0) std::memcpy(s.data, a.data, static_cast<size_t>(la));
  if (lb > 0) std::memcpy(s.data + la, b.data, static_cast<size_t>(lb));
  FreeBytesOperands(a, b);
  return s;
}

OctetString OctetString_Substring(OctetString s, int32_t start, int32_t count) {
  OctetString result = {0, 0, nullptr};
  if (s.length != 0 && s.data != nullptr && start >= 0 && count >= 1 &&
      static_cast<int64_t>(start) + count <= s.length) {
    result = NewBytes(count);
    std::memcpy(result.data, s.data + start, static_cast<size_t>(count));
  }
  FreeBytesIfTemporary(s);
  return result;
}

namespace {

int BitAt(const BitString& s, int32_t i) { return s.data[i] != 0 ? 1 : 0; }

typedef int (*BitOperator)(int a, int b);

BitString Combine(BitString a, BitString b, BitOperator op, uint8_t beyond) {
  int32_t la = a.data != nullptr && a.length > 0 ? a.length : 0;
  int32_t lb = b.data != nullptr && b.length > 0 ? b.length : 0;
  int32_t shorter = la < lb ? la : lb;
  int32_t longer = la < lb ? lb : la;
  BitString r = NewBytes(longer);
  for (int32_t i = 0; i < shorter; ++i) r.data[i] = static_cast<uint8_t>(op(BitAt(a, i), BitAt(b, i)));
  for (int32_t i = shorter; i < longer; ++i) r.data[i] = beyond;
  FreeBytesOperands(a, b);
  return r;
}

}  // namespace

BitString BitString_Not(BitString a) {
  int32_t length = a.data != nullptr && a.length > 0 ? a.length : 0;
  BitString r = NewBytes(length);
  for (int32_t i = 0; i < length; ++i) r.data[i] = a.data[i] == 0 ? 1 : 0;
  FreeBytesIfTemporary(a);
  return r;
}

BitString BitString_And(BitString a, BitString b) {
  return Combine(a, b, [](int x, int y) { return x & y; }, 0);
}

BitString BitString_Or(BitString a, BitString b) {
  return Combine(a, b, [](int x, int y) { return x | y; }, 1);
}

BitString BitString_Xor(BitString a, BitString b) {
  return Combine(a, b, [](int x, int y) { return x ^ y; }, 1);
}

BitString BitString_Implies(BitString a, BitString b) {
  return Combine(a, b, [](int x, int y) { return (x == 1 && y == 0) ? 0 : 1; }, 1);
}

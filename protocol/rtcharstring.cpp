// Marked character strings and the octets read from bit and hex texts.
#include <cstring>

#include "protocol/asn1runtime.h"

namespace {

bool IsTemporary(Charstring s) { return s != nullptr && s[0] == CHARSTRING_MARK_TEMPORARY; }

int32_t LengthOf(Charstring s) {
  if (s == nullptr || s[0] == '\0') return 0;
  return static_cast<int32_t>(std::strlen(s + 1));
}

const char* CharsOf(Charstring s) { return s != nullptr && s[0] != '\0' ? s + 1 : ""; }

void FreeIfTemporary(Charstring s) {
  if (IsTemporary(s)) Charstring_Free(&s);
}

// Frees the temporary operands of a two-operand operation, each distinct text once.
void FreeOperands(Charstring a, Charstring b) {
  FreeIfTemporary(a);
  if (b != a) FreeIfTemporary(b);
}

Charstring NewText(const char* chars, int32_t length) {
  Charstring text = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(length) + 2));
  text[0] = CHARSTRING_MARK_TEMPORARY;
  if (length > 0) std::memcpy(text + 1, chars, static_cast<size_t>(length));
  return text;
}

Charstring CopyText(Charstring s) {
  return NewText(CharsOf(s), LengthOf(s));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Charstring_Free(Charstring* s) { Value_Free(s); }

void Charstring_Assign(Charstring* target, Charstring source, AssignFlags flags) {
  bool keep = false;
  if ((flags & ASSIGN_FREE_OLD) != 0) {
    if (*target != source) Charstring_Free(target);
    else keep = true;
  }
  if (!keep) {
    bool copy = source != nullptr &&
                ((flags & ASSIGN_ALWAYS_COPY) != 0 ||
                 ((flags & ASSIGN_COPY_VARIABLE) != 0 && source[0] != CHARSTRING_MARK_TEMPORARY));
    if (copy) {
      size_t size = std::strlen(source) + 1;
      *target = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(size)));
      std::memcpy(*target, source, size);
    } else {
      *target = source;
    }
  }
  if (*target != nullptr) {
    (*target)[0] = (flags & ASSIGN_MARK_VARIABLE) != 0 ? CHARSTRING_MARK_VARIABLE : CHARSTRING_MARK_TEMPORARY;
  }
}

int Charstring_Equal(Charstring a, Charstring b) {
  int result;
  if (LengthOf(a) == 0 && LengthOf(b) == 0) result = 1;
  else if (a == nullptr || b == nullptr) result = 0;
  else result = std::strcmp(CharsOf(a), CharsOf(b)) == 0;
  FreeOperands(a, b);
  return result;
}

Charstring Charstring_MakeChar(char c) {
  if (c == 0) return nullptr;
  return NewText(&c, 1);
}

char* Charstring_Modify(Charstring* s, int32_t i) {
  int32_t length = LengthOf(*s);
  if (length == 0) {
    // A null or empty text has no character to change: a write goes
    // nowhere (an empty text's only cell after the mark is its terminator).
    // A per-thread scratch cell serves instead of a block that nothing
    // would free.
    thread_local char scratch[2];
    scratch[0] = scratch[1] = 0;
    return &scratch[0];
  }
  if (i >= 1 && i <= length) return *s + i;
  return *s + 1;
}

char Charstring_Extract(Charstring s, int32_t i) {
  char c = (s != nullptr && i >= 1 && i <= LengthOf(s)) ? s[i] : 0;
  FreeIfTemporary(s);
  return c;
}

Charstring Charstring_Concat(Charstring a, Charstring b) {
  if (a == nullptr && b == nullptr) return nullptr;
  if (a == nullptr || b == nullptr) {
    Charstring other = a != nullptr ? a : b;
    return IsTemporary(other) ? other : CopyText(other);
  }
  int32_t la = LengthOf(a), lb = LengthOf(b);
  Charstring text = static_cast<Charstring>(Value_Alloc(static_cast<uint32_t>(la) + static_cast<uint32_t>(lb) + 2));
  text[0] = CHARSTRING_MARK_TEMPORARY;
  std::memcpy(text + 1, CharsOf(a), static_cast<size_t>(la));
  std::memcpy(text + 1 + la, CharsOf(b), static_cast<size_t>(lb));
  FreeOperands(a, b);
  return text;
}

char Charstring_First(Charstring s) {
  char c = LengthOf(s) > 0 ? s[1] : 0;
  FreeIfTemporary(s);
  return c;
}

char Charstring_Last(Charstring s) {
  int32_t length = LengthOf(s);
  char c = length > 0 ? s[length] : 0;
  FreeIfTemporary(s);
  return c;
}

int32_t Charstring_Length(Charstring s) {
  int32_t length = LengthOf(s);
  FreeIfTemporary(s);
  return length;
}

Charstring Charstring_Substring(Charstring s, int32_t start, int32_t count) {
  int32_t length = LengthOf(s);
  Charstring result = nullptr;
  if (length >= 1 && start >= 1 && count >= 1 &&
      static_cast<int64_t>(start) + count - 1 <= length) {
    result = NewText(s + start, count);
  }
  FreeIfTemporary(s);
  return result;
}

int Octet_BitTest(uint8_t octet, int32_t n) {
  if (n < 0 || n > 7) return 0;
  return (octet >> n) & 1;
}

uint8_t Octet_FromBitText(Charstring text) {
  int32_t length = LengthOf(text);
  const char* chars = CharsOf(text);
  unsigned value = 0;
  bool valid = length <= 8;
  for (int32_t i = 0; valid && i < length; ++i) {
    if (chars[i] == '1') value |= 0x80u >> i;
    else if (chars[i] != '0') valid = false;
  }
  FreeIfTemporary(text);
  return valid ? static_cast<uint8_t>(value) : 0;
}

uint8_t Octet_FromHexText(Charstring text) {
  uint8_t value = 0;
  if (LengthOf(text) == 2) {
    int high = HexDigit(text[1]);
    int low = HexDigit(text[2]);
    if (high >= 0 && low >= 0) value = static_cast<uint8_t>(high << 4 | low);
  }
  FreeIfTemporary(text);
  return value;
}

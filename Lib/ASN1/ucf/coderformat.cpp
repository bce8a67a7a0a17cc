// The coder's bounded formatter: a small fixed set of conversions, output cut
// at the buffer's size, never a failure.
#include <cstring>

#include "Lib/ASN1/ucf/codererror.h"

namespace {

// Formatting walks the format once, copying plain characters and gathering flags, width and
// precision until a conversion character ends each specification. Numbers and texts are laid out
// by two helpers, and every character goes through one Output record that silently drops what does
// not fit. Arguments are taken from the list in format order, so their types must match the
// conversions.
constexpr int32_t kMaxWidth = 100000000;

struct Output {
  char* buffer;
  uint32_t size;
  uint32_t stored;
  void Put(char c) {
    // Keeps the last octet for the terminator; size - 1 cannot wrap because size 0 is turned away
    // before an Output is made.
    if (stored < size - 1) buffer[stored++] = c;
  }
  void Puts(const char* text) {
    while (*text != '\0') Put(*text++);
  }
  void Repeat(char c, int32_t count) {
    // Stopping at a full buffer keeps a huge width from costing more steps than the buffer has
    // room for.
    for (int32_t i = 0; i < count && stored < size - 1; ++i) Put(c);
  }
};

void PutNumber(Output& out, uint32_t magnitude, bool negative, uint32_t base, const char* digits,
               bool left, bool zero, int32_t width) {
  char text[32];
  int32_t count = 0;
  // Digits come out lowest first, so 26 in base 16 is stored as "a1" and written backwards; zero
  // still yields one digit.
  do {
    text[count++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  int32_t padding = width - count;
  if (padding < 0) padding = 0;
  if (left) {
    if (negative) out.Put('-');
    while (count > 0) out.Put(text[--count]);
    out.Repeat(' ', padding);
  } else if (zero) {
    if (negative) {
      out.Put('-');
      // The sign takes the place of one zero: -42 with width 5 has padding 3, reduced to 2, giving
      // "-0042".
      if (padding > 0) --padding;
    }
    out.Repeat('0', padding);
    while (count > 0) out.Put(text[--count]);
  } else {
    out.Repeat(' ', padding);
    if (negative) out.Put('-');
    while (count > 0) out.Put(text[--count]);
  }
}

void PutText(Output& out, const char* text, bool left, int32_t width, bool havePrecision,
             int32_t precision) {
  if (text == nullptr) text = "<NULL>";
  // A precision of zero or less writes nothing, not even the padding.
  if (havePrecision && precision <= 0) return;
  int32_t length = 0;
  while (text[length] != '\0' && (!havePrecision || length < precision)) ++length;
  // Precision also limits the width: "ab" with width 10 and precision 3 gets one space, not eight.
  if (havePrecision && width > precision) width = precision;
  int32_t padding = width - length;
  if (padding < 0) padding = 0;
  if (!left) out.Repeat(' ', padding);
  for (int32_t i = 0; i < length; ++i) out.Put(text[i]);
  if (left) out.Repeat(' ', padding);
}

}  // namespace

int32_t ASN1Vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  Output out{buffer, size, 0};
  const char* p = format != nullptr ? format : "";
  while (*p != '\0') {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    bool left = false, zero = false, dot = false, sawWidthDigit = false;
    int32_t width = 0, precision = 0;
    bool done = false;
    ++p;
    while (!done) {
      char c = *p;
      switch (c) {
        case '\0':
          out.Puts("**end of format**");
          // Leaves both loops at once, so p never steps past the format's terminator.
          goto finished;
        case '-':
          left = true;
          break;
        case '.':
          dot = true;
          break;
        case 'l':
          break;
        case '*': {
          int32_t v = va_arg(args, int32_t);
          if (dot) precision = v; else width = v;
          break;
        }
        case 'd':
        case 'D': {
          int32_t v = va_arg(args, int32_t);
          bool negative = v < 0;
          // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 gives
          // 2147483648.
          uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
          PutNumber(out, magnitude, negative, 10, "0123456789", left, zero, width);
          done = true;
          break;
        }
        case 'u':
        case 'U':
          PutNumber(out, va_arg(args, uint32_t), false, 10, "0123456789", left, zero, width);
          done = true;
          break;
        case 'o':
        case 'O':
          PutNumber(out, va_arg(args, uint32_t), false, 8, "01234567", left, zero, width);
          done = true;
          break;
        case 'x':
          PutNumber(out, va_arg(args, uint32_t), false, 16, "0123456789abcdef", left, zero, width);
          done = true;
          break;
        case 'X':
          PutNumber(out, va_arg(args, uint32_t), false, 16, "0123456789ABCDEF", left, zero, width);
          done = true;
          break;
        case 's':
          PutText(out, va_arg(args, const char*), left, width, dot, precision);
          done = true;
          break;
        case 'c':
          out.Put(static_cast<char>(va_arg(args, int)));
          done = true;
          break;
        case '%':
          out.Put('%');
          done = true;
          break;
        default:
          // A zero is a flag only before any width digit, so "%010d" means zero fill and width 10.
          if (c == '0' && !sawWidthDigit && !dot) {
            zero = true;
          } else if (c >= '0' && c <= '9') {
            // Widths beyond any buffer are capped to keep the arithmetic defined.
            if (dot) {
              if (precision < kMaxWidth) precision = precision * 10 + (c - '0');
            } else {
              // The largest value still extended is 99999999, which grows to at most 999999999 and
              // fits in 32 bits.
              if (width < kMaxWidth) width = width * 10 + (c - '0');
              sawWidthDigit = true;
            }
          } else {
            // An unknown conversion takes no argument, so the next one reads the argument that
            // follows.
            out.Puts("???????");
            done = true;
          }
          break;
      }
      ++p;
    }
  }
finished:
  buffer[out.stored] = '\0';
  buffer[size - 1] = '\0';
  return static_cast<int32_t>(std::strlen(buffer));
}

int32_t ASN1Snprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = ASN1Vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

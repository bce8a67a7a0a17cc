#include "platform/Strings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/Exception.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The character at s[i]: its length (a UTF-8 sequence, else one octet of
// 8-bit text) and whether it is a control character, C0, DEL or C1
// (U+0080..U+009F, or one such octet), whichever way it is written.
size_t CharAt(std::string_view s, size_t i, bool& control) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  uint32_t code = lead;
  size_t length = 1;
  const size_t n = lead >= 0xF0 ? (lead < 0xF8 ? 4 : 0) : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n != 0 && i + n <= s.size()) {
    uint32_t decoded = lead & (0x7Fu >> n);
    size_t k = 1;
    for (; k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; ++k)
      decoded = decoded << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (k == n) {
      code = decoded;
      length = n;
    }
  }
  control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
  return length;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Copy(std::string_view s, int index1, int count) {
  if (index1 < 1) index1 = 1;
  if (count < 1 || static_cast<size_t>(index1) > s.size()) return {};
  size_t start = static_cast<size_t>(index1) - 1;
  return std::string(s.substr(start, static_cast<size_t>(count)));
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

bool TryStrToInt(std::string_view s, int& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  if (i >= s.size()) return false;
  if (hex) {
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
      int d = HexDigit(s[i]);
      if (d < 0 || v > 0x0FFFFFFFu) return false;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    int32_t signedValue = static_cast<int32_t>(v);
    value = negative ? static_cast<int32_t>(0u - v) : signedValue;
    return true;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

int StrToIntDef(std::string_view s, int def) {
  int v = 0;
  return TryStrToInt(s, v) ? v : def;
}

int StrToInt(std::string_view s) {
  int v = 0;
  if (!TryStrToInt(s, v)) THROW_EXC(EConvertError, "'" + std::string(s) + "' is not a valid integer value");
  return v;
}

std::string IntToStr(long long value) { return std::to_string(value); }

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

std::string IntToHex(unsigned long long value, int digits) {
  std::string r;
  do {
    r.insert(r.begin(), kHexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), '0');
  return r;
}

std::string BytesToHex(const void* bytes, size_t count, const char* separator) {
  std::string text;
  if (bytes == nullptr || count == 0) return text;
  const std::string_view between = separator != nullptr ? separator : "";
  text.reserve(count * (2 + between.size()));
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += between;
    text += kHexDigits[p[i] >> 4];
    text += kHexDigits[p[i] & 0x0F];
  }
  return text;
}

std::string HexLine(const std::string& prefix, const void* bytes, int32_t length) {
  return prefix + "[HEX: " + (length > 0 ? BytesToHex(bytes, static_cast<size_t>(length), " ") : "") + "]";
}

bool HasControlChar(std::string_view s) {
  bool control = false;
  for (size_t i = 0; i < s.size() && !control;) i += CharAt(s, i, control);
  return control;
}

std::string ShownControlChars(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    bool control = false;
    const size_t length = CharAt(s, i, control);
    if (control) r += '?';
    else r.append(s.substr(i, length));
    i += length;
  }
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string r;
  if (n > 0) {
    r.resize(static_cast<size_t>(n));
    std::vsnprintf(r.data(), r.size() + 1, format, args);
  }
  va_end(args);
  return r;
}

std::vector<std::string> CommaTextToList(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;  // closing quote
          break;
        }
        item += text[i++];
      }
    } else {
      size_t start = i;
      while (i < n && !IsBlank(text[i]) && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skipBlanks();
    if (i < n && text[i] == ',') {
      ++i;
      skipBlanks();
    }
  }
  return items;
}

std::string ListToCommaText(const std::vector<std::string>& items) {
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string r;
  for (size_t k = 0; k < items.size(); ++k) {
    const std::string& s = items[k];
    bool quote = false;
    for (char c : s)
      if (IsBlank(c) || c == '"' || c == ',') quote = true;
    if (k > 0) r += ',';
    if (!quote) {
      r += s;
      continue;
    }
    r += '"';
    for (char c : s) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

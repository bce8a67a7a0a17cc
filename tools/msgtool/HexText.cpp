/*
 * Turns hex text into octets, one digit at a time, and tells blank lines from lines with content.
 */
#include "tools/msgtool/HexText.h"

namespace msgtool {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, or -1 between pairs. For "4 a" it is 4, then 4 << 4 | 10
  // gives 74; blanks may split a pair.
  int high = -1;
  for (char c : text) {
    if (IsSpace(c)) continue;
    int d = Digit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

bool IsBlank(const std::string& line) {
  for (char c : line)
    if (!IsSpace(c)) return false;
  return true;
}

}  // namespace msgtool

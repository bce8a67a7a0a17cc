/*
 * Decodes hex text in one left-to-right pass, pairing digits into octets and giving up at the
 * first foreign character.
 */
#include "tools/portclient/HexLine.h"

#include <string>

namespace portclient {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::vector<uint8_t>> ParseHexLine(std::string_view line) {
  std::vector<uint8_t> octets;
  octets.reserve(line.size() / 2);
  // First digit of an unfinished pair, or -1 between pairs; "4 1" still gives 4 << 4 | 1 = 0x41.
  int high = -1;
  for (char c : line) {
    if (IsBlank(c)) continue;
    const int v = DigitValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      octets.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return octets;
}

}  // namespace portclient

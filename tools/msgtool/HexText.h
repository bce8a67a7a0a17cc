// Hex text of controller packets: blanks ignored, either case accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace msgtool {

// The octets the hex text spells, skipping blanks and line breaks; nothing
// when it holds any other character or an odd number of digits.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text);

// Whether the line holds nothing but blanks.
bool IsBlank(const std::string& line);

}  // namespace msgtool

// One payload per line of hex text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Strings.h"

namespace portclient {

// The octets a line spells; blanks (spaces, tabs, a trailing CR) are ignored
// and either case is accepted. Nothing when the line holds another character
// or an odd number of digits.
std::optional<std::vector<uint8_t>> ParseHexLine(std::string_view line);

// Upper-case hex without blanks.
inline std::string ToHex(const std::vector<uint8_t>& octets) { return BytesToHex(octets.data(), octets.size()); }

}  // namespace portclient

// One controller packet through the protocol library, as the router handles
// it: decoded into a Message with the PER filter, printed or encoded again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace msgtool {

struct Result {
  int code = 0;     // the coder's code, 0 for success
  std::string hex;  // the re-encoded packet (Reencode only)
};

// Decodes the packet and writes "Message ::= ..." onto `out`; nothing is
// written when the decoding or the printer's value check fails.
Result Print(const std::vector<uint8_t>& packet, FILE* out);

// Decodes the packet and encodes the value again.
Result Reencode(const std::vector<uint8_t>& packet);

}  // namespace msgtool

#pragma once
// The control peer's side of the MUVA plug-in, for its own tests and the
// whole-program one: a control message, and a TPKT client bound to the
// address it connects from.
#include <cstdint>
#include <vector>

#include "tests/common/NetTestUtil.h"

namespace muvatest {

// One control message: type at byte 3, value at 4-5, session at 6-9.
inline std::vector<uint8_t> ControlMessage(uint8_t type, uint16_t value, uint32_t session, size_t size = 10) {
  std::vector<uint8_t> m(size, 0xEE);
  if (size > 3) m[3] = type;
  const uint8_t fields[6] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(session),       static_cast<uint8_t>(session >> 8),
                             static_cast<uint8_t>(session >> 16), static_cast<uint8_t>(session >> 24)};
  for (size_t i = 0; i < 6 && 4 + i < size; ++i) m[4 + i] = fields[i];
  return m;
}

// A TPKT client bound to (address, port) before it connects; port 0 takes any.
using nettest::ConnectFrom;

}  // namespace muvatest

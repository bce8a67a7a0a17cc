#pragma once
// One record of the Q584 plug-in's node table file (Q584Nodes.hex), for the
// runs of the program that configure line nodes.
#include <cstdint>
#include <cstring>
#include <string>

namespace q584nodes {

// The 76-byte record of an analogue line node on this slot and line of the
// controller.
inline std::string LineNode(uint32_t node, uint16_t controller, uint16_t slot, uint16_t line) {
  std::string r(76, '\0');
  const uint32_t length = 76;
  const uint16_t type = 0x1072;
  std::memcpy(r.data(), &length, 4);
  std::memcpy(r.data() + 4, &node, 4);
  std::memcpy(r.data() + 8, &type, 2);
  std::memcpy(r.data() + 10, &controller, 2);
  std::memcpy(r.data() + 16, &slot, 2);
  std::memcpy(r.data() + 18, &line, 2);
  return r;
}

}  // namespace q584nodes

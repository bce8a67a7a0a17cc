#pragma once
// The tests' examples of a command code the Q584 plug-in refuses, taken from
// its command rows, so that a code a new row handles is never one of them.
#include <cstdint>
#include <vector>

#include "plugins/q584/Uq584codes.h"

// Every code 0-255 that no command row handles, in code order.
inline std::vector<uint8_t> NotHandledCommandCodes() {
  std::vector<uint8_t> codes;
  for (int code = 0; code <= 255; ++code) {
    const TPortCommandRow* row = PortCommandRow(static_cast<uint8_t>(code));
    if (row == nullptr || !row->Handled) codes.push_back(static_cast<uint8_t>(code));
  }
  return codes;
}

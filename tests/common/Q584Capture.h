#pragma once
// A log sink and a send-to-all closure that keep what they get.
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/q584/Uq584log.h"
#include "plugins/q584/Uq584packet.h"

struct TQ584Capture {
  int32_t level = 3;
  std::vector<std::string> lines;
  std::vector<std::vector<uint8_t>> sent;
  TQ584Log log{[this](const std::string& text) { lines.push_back(text); }, level};
  TQ584SendProc send = [this](const uint8_t* bytes, int32_t count) {
    sent.emplace_back(bytes, bytes + count);
  };
};

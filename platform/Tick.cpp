#include "platform/Tick.h"

#include <time.h>

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool PollDue(uint32_t now, uint32_t lastPoll, uint32_t period) { return static_cast<uint32_t>(now - lastPoll) >= period; }

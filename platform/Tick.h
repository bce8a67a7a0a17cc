#pragma once
#include <cstdint>

// Milliseconds since an arbitrary fixed point (system start), wrapping at 2^32
// like the Windows tick count; compare ticks by unsigned difference.
uint32_t GetTickCount();

// True when period milliseconds have passed since lastPoll (a poll, a retry
// is due): the tick difference is taken unsigned in 32 bits, so the polls go
// on when the tick count wraps.
bool PollDue(uint32_t now, uint32_t lastPoll, uint32_t period);

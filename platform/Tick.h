#pragma once
#include <cstdint>

// Milliseconds since an arbitrary fixed point (system start), wrapping at 2^32
// like the Windows tick count; compare ticks by unsigned difference.
uint32_t GetTickCount();

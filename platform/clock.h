// The millisecond tick count and sleeping.
#pragma once

#include <cstdint>

namespace sondrel {

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like the system's tick
// count. Any thread.
uint32_t GetTickCount();

// Suspends the calling thread for at least `milliseconds`.
void Sleep(uint32_t milliseconds);

}  // namespace sondrel

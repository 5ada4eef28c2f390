/*
 * Gives the millisecond tick count and sleeping, both on POSIX monotonic time.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace sondrel {

uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Only the low 32 bits are kept, so the count wraps about every 49.7 days.
  return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the unslept time back into left, so an interrupted sleep resumes for only
  // what remains.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace sondrel

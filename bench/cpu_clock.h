// The yardstick the frame and effect benchmarks share: the calling thread's
// CPU time (the machine may be shared, and a frame is drawn on one core) and
// memcpy of one frame measured on the same clock.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace sondrel::bench {

// CPU seconds of the calling thread.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds per frame of memcpy of a width x height frame, measured once a size.
inline double MemcpySeconds(int32_t width, int32_t height) {
  static std::map<int64_t, double> measured;
  const int64_t key = int64_t{width} << 32 | height;
  if (auto found = measured.find(key); found != measured.end()) return found->second;
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  constexpr int kRounds = 100;
  const double start = ThreadSeconds();
  for (int k = 0; k < kRounds; ++k) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const double seconds = (ThreadSeconds() - start) / kRounds;
  measured[key] = seconds;
  return seconds;
}

}  // namespace sondrel::bench

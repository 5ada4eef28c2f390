// The flash guard per 1920 x 1080 frame beside memcpy of the frame, on the
// drawing thread's CPU clock: a moving picture that does not flash (the
// guard only samples it), and a black and white strobe (past the first six
// changes of each second, every frame is a blend of the whole frame).
#include <benchmark/benchmark.h>

#include "bench/cpu_clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/flash_guard.h"

namespace {

using sondrel::bench::MemcpySeconds;
using sondrel::bench::ThreadSeconds;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr uint32_t kFrameMs = 16;
// Two, like the root buffer's ring of bitmaps.
constexpr int kFramesInRing = 2;

std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;
  return results;
}

// Frame k of a ring of frames: a diagonal gradient that moves a little each
// frame, or black and white in turn.
std::vector<std::vector<uint32_t>> MakeFrames(bool strobe) {
  std::vector<std::vector<uint32_t>> frames(kFramesInRing);
  for (int k = 0; k < kFramesInRing; ++k) {
    std::vector<uint32_t>& frame = frames[static_cast<size_t>(k)];
    frame.resize(static_cast<size_t>(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const auto v = static_cast<uint32_t>((x + y + k * 4) / 12 % 256);
        frame[static_cast<size_t>(y) * kWidth + x] =
            strobe ? (k % 2 ? 0xFFFFFFu : 0u) : (v << 16 | (255 - v) << 8 | v / 2);
      }
    }
  }
  return frames;
}

void Guard(benchmark::State& state, const std::string& name, bool strobe) {
  const auto frames = MakeFrames(strobe);
  sondrel::FlashGuard guard;
  uint32_t now = 100000;
  int k = 0;
  // Past the first second, so that the strobe is held back.
  for (; k < 90; ++k, now += kFrameMs) {
    guard.Filter(frames[static_cast<size_t>(k % kFramesInRing)].data(), kWidth, kHeight, now);
  }
  int64_t blended = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    const uint32_t* shown =
        guard.Filter(frames[static_cast<size_t>(k % kFramesInRing)].data(), kWidth, kHeight, now);
    benchmark::DoNotOptimize(shown);
    blended += guard.LastFrame().blended ? 1 : 0;
    ++k;
    now += kFrameMs;
  }
  const double perFrame =
      (ThreadSeconds() - start) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["x_memcpy"] = perFrame / MemcpySeconds(kWidth, kHeight);
  state.counters["blended"] =
      benchmark::Counter(static_cast<double>(blended), benchmark::Counter::kAvgIterations);
  Results()[name] = perFrame;
}

int Register() {
  benchmark::RegisterBenchmark("FlashGuard/moving picture", Guard, "moving picture", false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FlashGuard/strobe", Guard, "strobe", true)
      ->Unit(benchmark::kMillisecond);
  return 0;
}
const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Results().empty()) return 0;
  const double memcpy = MemcpySeconds(kWidth, kHeight);
  std::printf("\n%-36s %10s %10s\n", "flash guard at 1920 x 1080", "ms", "x memcpy");
  std::printf("%-36s %10.3f %10.2f\n", "memcpy of the frame", memcpy * 1e3, 1.0);
  for (const auto& [name, seconds] : Results()) {
    std::printf("%-36s %10.3f %10.2f\n", name.c_str(), seconds * 1e3, seconds / memcpy);
  }
  return 0;
}

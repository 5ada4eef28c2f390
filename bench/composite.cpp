// Compositing a 1920 x 1080 group onto a 1920 x 1080 parent by each output
// mode, beside memcpy of the same bytes; prints each mode's speed relative to
// memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/compositing.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

struct Frames {
  std::vector<uint32_t> parent, group;
  Frames() : parent(kPixels), group(kPixels) {
    std::mt19937 random(1);
    for (size_t i = 0; i < kPixels; ++i) {
      parent[i] = random() & 0x00FFFFFFu;
      // About one pixel in eight is the key colour, like a sparse effect.
      group[i] = (random() % 8 == 0) ? 0u : (random() & 0x00FFFFFFu);
    }
  }
};

Frames& TheFrames() {
  static Frames frames;
  return frames;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

using Clock = std::chrono::steady_clock;

// Bytes of the parent frame per second, for the ratio table printed at the end.
void Record(benchmark::State& state, const std::string& name, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double bytes = static_cast<double>(state.iterations()) * kPixels * 4;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (seconds > 0) Rates()[name] = bytes / seconds / 1e9;
}

void BM_Memcpy(benchmark::State& state) {
  Frames& f = TheFrames();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::memcpy(f.parent.data(), f.group.data(), kPixels * 4);
    benchmark::ClobberMemory();
  }
  Record(state, "memcpy", start);
}

void Composite(benchmark::State& state, int32_t mode, uint32_t key, const char* name,
               sondrel::CompositePath path) {
  Frames& f = TheFrames();
  const sondrel::PixelRect rect{0, 0, kWidth, kHeight};
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    sondrel::CompositeGroup(f.parent.data(), kWidth, kHeight, f.group.data(), kWidth, kHeight,
                            rect, mode, key, path);
    benchmark::ClobberMemory();
  }
  Record(state, name, start);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Composite, Replace, sondrel::kOutputReplace, sondrel::kNoTransparentColor,
                  "Replace", sondrel::BestCompositePath())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Composite, ReplaceKeyed, sondrel::kOutputReplace, 0u, "Replace (key)",
                  sondrel::BestCompositePath())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Composite, Blend, sondrel::kOutputBlend, sondrel::kNoTransparentColor, "Blend",
                  sondrel::BestCompositePath())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Composite, Add, sondrel::kOutputAdd, sondrel::kNoTransparentColor, "Add",
                  sondrel::BestCompositePath())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Composite, BlendScalar, sondrel::kOutputBlend, sondrel::kNoTransparentColor,
                  "Blend (scalar)", sondrel::CompositePath::kScalar)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Composite, AddSse2, sondrel::kOutputAdd, sondrel::kNoTransparentColor,
                  "Add (SSE2)", sondrel::CompositePath::kSse2)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The AVX2 loops beside the best path, which is AVX-512 where the
  // processor has it; asked for only where AVX2 can run.
  if (sondrel::BestCompositePath() >= sondrel::CompositePath::kAvx2) {
    benchmark::RegisterBenchmark("Composite/BlendAvx2", Composite, sondrel::kOutputBlend,
                                 sondrel::kNoTransparentColor, "Blend (AVX2)",
                                 sondrel::CompositePath::kAvx2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Composite/AddAvx2", Composite, sondrel::kOutputAdd,
                                 sondrel::kNoTransparentColor, "Add (AVX2)",
                                 sondrel::CompositePath::kAvx2)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double base = Rates()["memcpy"];
  if (base <= 0) return 0;
  std::printf("\n%-16s %10s %10s\n", "mode", "GB/s", "x memcpy");
  for (const auto& [name, rate] : Rates()) {
    std::printf("%-16s %10.2f %10.2f\n", name.c_str(), rate, rate / base);
  }
  return 0;
}

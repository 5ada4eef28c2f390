// Compositing a 1920 x 1080 group onto a 1920 x 1080 parent by each output
// mode, beside memcpy of the same bytes; prints each mode's speed relative to
// memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_clock.h"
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

// Bytes of the parent frame per second of the calling thread's CPU time, for
// the ratio table printed at the end (the machine may be shared: wall time
// counts the other programs' turns too).
void Record(benchmark::State& state, const std::string& name, double start) {
  const double seconds = sondrel::bench::ThreadSeconds() - start;
  const double bytes = static_cast<double>(state.iterations()) * kPixels * 4;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (seconds > 0) Rates()[name] = bytes / seconds / 1e9;
}

void BM_Memcpy(benchmark::State& state) {
  Frames& f = TheFrames();
  const double start = sondrel::bench::ThreadSeconds();
  for (auto _ : state) {
    std::memcpy(f.parent.data(), f.group.data(), kPixels * 4);
    benchmark::ClobberMemory();
  }
  Record(state, "memcpy", start);
}

void Composite(benchmark::State& state, int32_t mode, uint32_t key, std::string name,
               sondrel::CompositePath path) {
  Frames& f = TheFrames();
  const sondrel::PixelRect rect{0, 0, kWidth, kHeight};
  const double start = sondrel::bench::ThreadSeconds();
  for (auto _ : state) {
    sondrel::CompositeGroup(f.parent.data(), kWidth, kHeight, f.group.data(), kWidth, kHeight, rect,
                            mode, key, path);
    benchmark::ClobberMemory();
  }
  Record(state, name, start);
}

// Each mode by every path the processor runs, frame about frame so that a
// change in the machine's load falls on all of them alike: the fastest frame
// of each (CPU time of this thread) against the fastest memcpy among them.
void ComparePaths() {
  using sondrel::CompositePath;
  Frames& f = TheFrames();
  const sondrel::PixelRect rect{0, 0, kWidth, kHeight};
  const CompositePath paths[] = {CompositePath::kSse2, CompositePath::kAvx2,
                                 CompositePath::kAvx512};
  const char* pathNames[] = {"SSE2", "AVX2", "AVX-512"};
  struct Mode {
    const char* name;
    int32_t mode;
    uint32_t key;
  };
  const Mode modes[] = {{"Replace (key)", sondrel::kOutputReplace, 0u},
                        {"Blend", sondrel::kOutputBlend, sondrel::kNoTransparentColor},
                        {"Add", sondrel::kOutputAdd, sondrel::kNoTransparentColor}};
  constexpr int kRounds = 150;
  double copy = 1e9;
  double best[3][3];
  for (auto& row : best) {
    for (double& b : row) b = 1e9;
  }
  for (int round = 0; round < kRounds; ++round) {
    double start = sondrel::bench::ThreadSeconds();
    std::memcpy(f.parent.data(), f.group.data(), kPixels * 4);
    benchmark::ClobberMemory();
    copy = std::min(copy, sondrel::bench::ThreadSeconds() - start);
    for (int m = 0; m < 3; ++m) {
      for (int p = 0; p < 3; ++p) {
        if (!sondrel::CompositePathSupported(paths[p])) continue;
        start = sondrel::bench::ThreadSeconds();
        sondrel::CompositeGroup(f.parent.data(), kWidth, kHeight, f.group.data(), kWidth, kHeight,
                                rect, modes[m].mode, modes[m].key, paths[p]);
        benchmark::ClobberMemory();
        best[m][p] = std::min(best[m][p], sondrel::bench::ThreadSeconds() - start);
      }
    }
  }
  // SONDREL_SIMD=scalar makes the plain loop the default.
  const char* defaultNames[] = {"scalar", "SSE2", "AVX2", "AVX-512"};
  std::printf("\nfastest of %d frames taken in turn, x memcpy's speed (default %s)\n", kRounds,
              defaultNames[static_cast<int>(sondrel::DefaultCompositePath())]);
  std::printf("%-16s", "mode");
  for (int p = 0; p < 3; ++p) {
    if (sondrel::CompositePathSupported(paths[p])) std::printf(" %10s", pathNames[p]);
  }
  std::printf("\n");
  for (int m = 0; m < 3; ++m) {
    std::printf("%-16s", modes[m].name);
    for (int p = 0; p < 3; ++p) {
      if (sondrel::CompositePathSupported(paths[p])) std::printf(" %10.2f", copy / best[m][p]);
    }
    std::printf("\n");
  }
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each mode by the default path and by every path the processor has, so
  // that the table shows whether the default is the fastest.
  struct Mode {
    const char* name;
    int32_t mode;
    uint32_t key;
  };
  const Mode modes[] = {{"Replace", sondrel::kOutputReplace, sondrel::kNoTransparentColor},
                        {"Replace (key)", sondrel::kOutputReplace, 0u},
                        {"Blend", sondrel::kOutputBlend, sondrel::kNoTransparentColor},
                        {"Add", sondrel::kOutputAdd, sondrel::kNoTransparentColor}};
  struct Path {
    const char* name;
    sondrel::CompositePath path;
  };
  const Path paths[] = {{"scalar", sondrel::CompositePath::kScalar},
                        {"SSE2", sondrel::CompositePath::kSse2},
                        {"AVX2", sondrel::CompositePath::kAvx2},
                        {"AVX-512", sondrel::CompositePath::kAvx512}};
  for (const Mode& m : modes) {
    const std::string id = std::string("Composite/").append(m.name);
    benchmark::RegisterBenchmark(id.c_str(), Composite, m.mode, m.key, std::string(m.name),
                                 sondrel::DefaultCompositePath())
        ->Unit(benchmark::kMillisecond);
    for (const Path& p : paths) {
      if (!sondrel::CompositePathSupported(p.path)) continue;
      std::string name = m.name;
      name.append(" (").append(p.name).append(")");
      const std::string id = "Composite/" + name;
      benchmark::RegisterBenchmark(id.c_str(), Composite, m.mode, m.key, name, p.path)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double base = Rates()["memcpy"];
  if (base <= 0) return 0;
  std::printf("\n%-22s %10s %10s\n", "mode", "GB/s", "x memcpy");
  for (const auto& [name, rate] : Rates()) {
    std::printf("%-22s %10.2f %10.2f\n", name.c_str(), rate, rate / base);
  }
  ComparePaths();
  return 0;
}

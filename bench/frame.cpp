// Whole frames in milliseconds, each beside memcpy of a frame of the same
// size: a tree of three groups holding four zfx_basic layers each (at
// 640 x 480 and 1920 x 1080), the same twelve layers in three full-window
// groups, and every shipped visualization, at 1920 x 1080. A table of the
// 1920 x 1080 figures (ms and x memcpy) closes the run. Figures are CPU time
// of the drawing thread, memcpy's too.
//
// Frame4K/... draws the same at 3840 x 2160 with 1 and 2 render threads:
// wall-clock time per frame, the median over 300 frames, as the frame
// is drawn by more than one thread. A second table gives both beside the
// wall-clock memcpy of a 4K frame, the speed-up, and the process's CPU time
// a frame (the work of every render thread). On a machine shared with other
// work the wall-clock figures move with its load; the CPU figures much less.
#include <benchmark/benchmark.h>

#include "bench/cpu_clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/sweep_reader.h"
#include "engine/visualization.h"

namespace {

using sondrel::bench::NewSweepReader;

std::unique_ptr<sondrel::Visualization> NewVisualization() {
  sondrel::Visualization::Options options;
  options.readerFactory = []() -> ::PlayDataReader* { return NewSweepReader(); };
  return std::make_unique<sondrel::Visualization>(std::move(options));
}

// Three groups of Spectrum Analyser, Oscilloscope, Fade Out and Clear
// Screen, by Replace, Blend and Add: in the top half, the bottom half and the
// middle quarter, or each over the whole window.
std::unique_ptr<sondrel::Visualization> MakeTree(bool fullWindow) {
  auto vis = NewVisualization();
  sondrel::ComponentCatalogue& catalogue = vis->Catalogue();
  const char* kinds[] = {"Spectrum Analyser", "Oscilloscope", "Fade Out", "Clear Screen"};
  const char* modes[] = {"0", "1", "2"};
  const char* rectangles[] = {"0,0,1,0.5", "0,0.5,1,1", "0.25,0.25,0.75,0.75"};
  for (int g = 0; g < 3; ++g) {
    vis->InsertLayer(sondrel::Visualization::kNewGroup, nullptr);
    sondrel::Layer* group = vis->RootList().At(0);
    for (int k = 3; k >= 0; --k) {
      for (int32_t i = 0; i < catalogue.Count(); ++i) {
        if (std::string(catalogue.RecordAt(i)->name) == kinds[k]) vis->InsertLayer(i, group);
      }
    }
    PropertySet set;
    set.Add("OutputMode", modes[g], kPropertyText, "");
    set.Add("Rectangle", fullWindow ? "0,0,1,1" : rectangles[g], kPropertyText, "");
    set.Add("ClearEachFrame", "1", kPropertyText, "");
    group->SetProperties(&set);
  }
  return vis;
}

using sondrel::bench::MemcpySeconds;
using sondrel::bench::ThreadSeconds;

// Seconds per frame at 1920 x 1080, by name, for the closing table.
std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;
  return results;
}

void Frames(benchmark::State& state, const std::string& name,
            std::unique_ptr<sondrel::Visualization> vis) {
  const int32_t width = static_cast<int32_t>(state.range(0));
  const int32_t height = static_cast<int32_t>(state.range(1));
  const sondrel::PixelRect rect{0, 0, width, height};
  vis->RenderFrame(rect, 1);
  const double start = ThreadSeconds();
  for (auto _ : state) vis->RenderFrame(rect, 1);
  const double perFrame =
      (ThreadSeconds() - start) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["x_memcpy"] = perFrame / MemcpySeconds(width, height);
  if (width == 1920 && height == 1080) Results()[name] = perFrame;
}

// One 4K figure: the median wall-clock seconds of a frame and the process's
// CPU seconds a frame (every render thread's work, which the machine's load
// does not stretch).
struct Figure4K {
  double median = 0;
  double cpu = 0;
};

// The 4K figures by name and thread count.
std::map<std::string, std::map<int32_t, Figure4K>>& Results4K() {
  static std::map<std::string, std::map<int32_t, Figure4K>> results;
  return results;
}

double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int32_t k4KWidth = 3840;
constexpr int32_t k4KHeight = 2160;
// The frames each 4K figure is the median of.
constexpr benchmark::IterationCount k4KFrames = 300;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds of memcpy of one 4K frame, the median of a few rounds.
double Memcpy4KWallSeconds() {
  static const double seconds = [] {
    const size_t bytes = size_t{k4KWidth} * k4KHeight * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    std::vector<double> rounds;
    for (int k = 0; k < 31; ++k) {
      const double start = WallSeconds();
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
      rounds.push_back(WallSeconds() - start);
    }
    std::nth_element(rounds.begin(), rounds.begin() + 15, rounds.end());
    return rounds[15];
  }();
  return seconds;
}

void Frames4K(benchmark::State& state, const std::string& name,
              std::unique_ptr<sondrel::Visualization> vis) {
  const auto threads = static_cast<int32_t>(state.range(0));
  vis->SetRenderThreads(threads);
  const sondrel::PixelRect rect{0, 0, k4KWidth, k4KHeight};
  vis->RenderFrame(rect, 1);
  std::vector<double> frames;
  frames.reserve(static_cast<size_t>(k4KFrames));
  const double cpuStart = ProcessSeconds();
  for (auto _ : state) {
    const double start = WallSeconds();
    vis->RenderFrame(rect, 1);
    const double seconds = WallSeconds() - start;
    state.SetIterationTime(seconds);
    frames.push_back(seconds);
  }
  if (frames.empty()) return;
  const double cpu = (ProcessSeconds() - cpuStart) / static_cast<double>(frames.size());
  std::nth_element(frames.begin(), frames.begin() + frames.size() / 2, frames.end());
  const double median = frames[frames.size() / 2];
  state.counters["median_ms"] = median * 1e3;
  state.counters["x_memcpy"] = median / Memcpy4KWallSeconds();
  state.counters["cpu_ms"] = cpu * 1e3;
  Results4K()[name][threads] = Figure4K{median, cpu};
}

void Tree(benchmark::State& state) { Frames(state, "twelve-layer tree", MakeTree(false)); }
void FullWindowTree(benchmark::State& state) {
  Frames(state, "twelve layers, full-window groups", MakeTree(true));
}

void Tree4K(benchmark::State& state) { Frames4K(state, "twelve-layer tree", MakeTree(false)); }
void FullWindowTree4K(benchmark::State& state) {
  Frames4K(state, "twelve layers, full-window groups", MakeTree(true));
}

void Shipped4K(benchmark::State& state, const std::string& path, const std::string& name) {
  auto vis = NewVisualization();
  if (vis->Load(path) != 0) {
    state.SkipWithError(("cannot load " + path + ": " + vis->LoadError()).c_str());
    return;
  }
  Frames4K(state, name, std::move(vis));
}

void Shipped(benchmark::State& state, const std::string& path, const std::string& name) {
  auto vis = NewVisualization();
  if (vis->Load(path) != 0) {
    state.SkipWithError(("cannot load " + path + ": " + vis->LoadError()).c_str());
    return;
  }
  Frames(state, name, std::move(vis));
}

int Register() {
  benchmark::RegisterBenchmark("Frame/tree", Tree)
      ->Args({640, 480})
      ->Args({1920, 1080})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Frame/full-window tree", FullWindowTree)
      ->Args({1920, 1080})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Frame4K/tree", Tree4K)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->Iterations(k4KFrames)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Frame4K/full-window tree", FullWindowTree4K)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->Iterations(k4KFrames)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  namespace fs = std::filesystem;
  const fs::path folder = SONDREL_VISUALIZATIONS_DIR;
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".kxv") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = fs::relative(file, folder).replace_extension().string();
    benchmark::RegisterBenchmark(("Frame/" + name).c_str(), Shipped, file.string(), name)
        ->Args({1920, 1080})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame4K/" + name).c_str(), Shipped4K, file.string(), name)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Iterations(k4KFrames)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Results().empty()) {
    const double memcpy = MemcpySeconds(1920, 1080);
    std::printf("\n%-36s %10s %10s\n", "frame at 1920 x 1080", "ms", "x memcpy");
    for (const auto& [name, seconds] : Results()) {
      std::printf("%-36s %10.2f %10.2f\n", name.c_str(), seconds * 1e3, seconds / memcpy);
    }
  }
  if (!Results4K().empty()) {
    const double memcpy = Memcpy4KWallSeconds();
    std::printf("\nmemcpy of a 3840 x 2160 frame: %.2f ms (wall clock)\n", memcpy * 1e3);
    std::printf("%-36s %9s %9s %9s %9s %9s %9s %9s\n", "frame at 3840 x 2160 (median)", "1 thr ms",
                "x memcpy", "2 thr ms", "x memcpy", "speed-up", "1 thr CPU", "2 thr CPU");
    for (const auto& [name, byThreads] : Results4K()) {
      const auto one = byThreads.find(1), two = byThreads.find(2);
      const Figure4K a = one != byThreads.end() ? one->second : Figure4K{};
      const Figure4K b = two != byThreads.end() ? two->second : Figure4K{};
      std::printf("%-36s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", name.c_str(), a.median * 1e3,
                  a.median / memcpy, b.median * 1e3, b.median / memcpy,
                  a.median > 0 && b.median > 0 ? a.median / b.median : 0.0, a.cpu * 1e3,
                  b.cpu * 1e3);
    }
  }
  return 0;
}

// Whole frames in milliseconds, each beside memcpy of a frame of the same
// size: a tree of three groups holding four zfx_basic layers each (at
// 640 x 480 and 1920 x 1080), the same twelve layers in three full-window
// groups, and every shipped visualization, at 1920 x 1080. A table of the
// 1920 x 1080 figures (ms and x memcpy) closes the run. Figures are CPU time
// of the drawing thread, memcpy's too.
#include <benchmark/benchmark.h>

#include "bench/cpu_clock.h"

#include <algorithm>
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

using sondrel::bench::SweepReader;

std::unique_ptr<sondrel::Visualization> NewVisualization() {
  sondrel::Visualization::Options options;
  options.readerFactory = []() -> ::PlayDataReader* { return new SweepReader; };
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
  const double perFrame = (ThreadSeconds() - start) /
                          static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["x_memcpy"] = perFrame / MemcpySeconds(width, height);
  if (width == 1920 && height == 1080) Results()[name] = perFrame;
}

void Tree(benchmark::State& state) { Frames(state, "twelve-layer tree", MakeTree(false)); }
void FullWindowTree(benchmark::State& state) {
  Frames(state, "twelve layers, full-window groups", MakeTree(true));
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
  namespace fs = std::filesystem;
  const fs::path folder = SONDREL_VISUALIZATIONS_DIR;
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".kxv") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = fs::relative(file, folder).replace_extension().string();
    benchmark::RegisterBenchmark(("Frame/" + name).c_str(), Shipped, file.string(), name)
        ->Args({1920, 1080})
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
  if (Results().empty()) return 0;
  const double memcpy = MemcpySeconds(1920, 1080);
  std::printf("\n%-36s %10s %10s\n", "frame at 1920 x 1080", "ms", "x memcpy");
  for (const auto& [name, seconds] : Results()) {
    std::printf("%-36s %10.2f %10.2f\n", name.c_str(), seconds * 1e3, seconds / memcpy);
  }
  return 0;
}

// The effects frame by frame at 640 x 480 and 1920 x 1080, each beside
// memcpy of the same frame; the counter "x_memcpy" is the ratio of the
// effect's time per frame to memcpy's, and a table of the 1920 x 1080 ratios
// closes the run. "Scope Equations/1000" draws 1,000 points from the Spiral
// preset; "Blur/2" and "Blur/32" are the basic Blur at those radii. The
// ratios are of CPU time of the drawing thread, memcpy's too: two frames of
// the effect and two memcpys of a frame of its size are taken in turn, the
// second of each timed (the first brings its buffers back into the caches,
// as a loop of either finds them), and the ratio is of the fastest of each,
// as the shared machine's load moves single frames and memcpy's pace with
// them.
#include <benchmark/benchmark.h>

#include "bench/cpu_clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/frame_buffer.h"
#include "components/component_catalogue.h"
#include "plugins/fxkit/kernels.h"
#include "playdata/tests/fake_play_data_reader.h"

namespace sondrel {
namespace {

const char* const kLibraries[] = {"zfx_basic.so", "zfx_render.so", "zfx_motion.so", "zfx_colour.so",
                                  "zfx_buffer.so"};
const char* const kEffects[] = {
    "Scope Equations", "Starfield",       "Particles",     "Ring",     "Spectrogram",
    "Dot Plane",       "Picture",         "Text",          "Movement", "Dynamic Movement",
    "Zoom Rotate",     "Mirror",          "Water",         "Bump",     "Mosaic",
    "Colour Map",      "Colour Modifier", "Simple Colour", "Film",     "Buffer Slot",
    "Fade Out",        "Clear Screen"};
const struct { int32_t width, height; } kSizes[] = {{640, 480}, {1920, 1080}};

// Steady music and a beat every 30th frame.
sondrel::FakePlayDataReader BenchReader() {
  sondrel::FakePlayDataReader reader([](sondrel::FakePlayDataReader& r, int64_t frame) {
    r.values[kPlayValueBeat] = frame % 30 == 0;
  });
  for (int32_t i = 0; i < kPlayBlockSamples; ++i)
    reader.audio.first[i] = reader.audio.second[i] = static_cast<int8_t>(i % 100 - 50);
  for (int32_t i = 0; i < kPlaySpectrumBins; ++i)
    reader.audio.firstSpectrum[i] = reader.audio.secondSpectrum[i] = static_cast<uint8_t>(i % 64);
  std::strcpy(reader.track.text, "Artist - Title");
  for (const char*& field : reader.fields) field = "Field";
  return reader;
}

ComponentCatalogue& Catalogue() {
  static ComponentCatalogue* catalogue = [] {
    auto* made = new ComponentCatalogue;
    std::vector<std::string> paths;
    for (const char* library : kLibraries)
      paths.push_back(std::string(SONDREL_MODULE_DIR) + "/" + library);
    made->LoadLibraries(paths);
    return made;
  }();
  return *catalogue;
}

using bench::ThreadSeconds;

void Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// Ratios to memcpy at 1920 x 1080, by benchmark name, for the closing table.
std::map<std::string, double>& Ratios() {
  static std::map<std::string, double> ratios;
  return ratios;
}

// `property` = `value` is set before the first frame when `property` is not empty.
void Effect(benchmark::State& state, std::string name, std::string property, std::string value) {
  const auto width = static_cast<int32_t>(state.range(0)),
             height = static_cast<int32_t>(state.range(1));
  ComponentCatalogue& catalogue = Catalogue();
  Component* component = nullptr;
  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    if (name == catalogue.RecordAt(i)->name) catalogue.Create(i, &component);
  }
  if (component == nullptr) {
    state.SkipWithError("effect not found");
    return;
  }
  if (!property.empty()) {
    auto set = std::make_unique<PropertySet>();
    set->Add(property.c_str(), value.c_str(), kPropertyText, nullptr);
    component->SetProperties(set.get());
  }
  // A ring of two bitmaps, as the engine gives every component.
  FrameBuffer buffer;
  buffer.Create(width, height, 2);
  for (const int32_t offset : {0, 1}) {
    auto* bits = static_cast<uint32_t*>(buffer.GetBits(offset));
    for (int64_t i = 0; i < int64_t{width} * height; ++i)
      bits[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  }
  component->SetRect({0, 0, width, height});
  sondrel::FakePlayDataReader reader = BenchReader();
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  double fastestFrame = 1e9, fastestCopy = 1e9;
  for (auto _ : state) {
    // Two frames, the second timed, as the memcpys below.
    reader.Refresh();
    component->Render(&buffer, &reader);
    benchmark::ClobberMemory();
    reader.Refresh();
    const double start = ThreadSeconds();
    component->Render(&buffer, &reader);
    benchmark::ClobberMemory();
    fastestFrame = std::min(fastestFrame, ThreadSeconds() - start);
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const double copyStart = ThreadSeconds();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    fastestCopy = std::min(fastestCopy, ThreadSeconds() - copyStart);
  }
  component->Destroy(1);
  state.counters["x_memcpy"] = fastestFrame / fastestCopy;
  state.counters["frame_ms"] = fastestFrame * 1e3;
  if (width == 1920 && height == 1080) {
    Ratios()[property.empty() ? name : name + " (" + property + " " + value + ")"] =
        fastestFrame / fastestCopy;
  }
}

// The kit's warp alone over a whole frame, by the stepwise and the
// rounded-once mix taken in turn, each twice, beside memcpy as above:
// a grid of 32 cells across that zooms in by 2 % and turns by a degree, as
// Zoom Rotate's does.
void WarpKernel(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0)),
             height = static_cast<int32_t>(state.range(1));
  constexpr int32_t kCells = 32;
  const int32_t rows = kCells * height / width;
  std::vector<float> points;
  const float cx = static_cast<float>(width) / 2, cy = static_cast<float>(height) / 2;
  const float cosine = 0.98f * std::cos(0.01745f), sine = 0.98f * std::sin(0.01745f);
  for (int32_t row = 0; row <= rows; ++row) {
    for (int32_t column = 0; column <= kCells; ++column) {
      const float x = static_cast<float>(width) * static_cast<float>(column) / kCells - cx;
      const float y =
          static_cast<float>(height) * static_cast<float>(row) / static_cast<float>(rows) - cy;
      points.push_back(cx + cosine * x - sine * y);
      points.push_back(cy + sine * x + cosine * y);
    }
  }
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint32_t> source(count), target(count);
  for (size_t i = 0; i < count; ++i) source[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  std::vector<uint8_t> from(count * 4, 1), to(count * 4);
  const fx::WarpMixing mixings[] = {fx::WarpMixing::kStepwise, fx::WarpMixing::kRoundedOnce};
  double fastest[2] = {1e9, 1e9}, fastestCopy = 1e9;
  for (auto _ : state) {
    for (int32_t k = 0; k < 2; ++k) {
      const fx::WarpGrid grid{points.data(), kCells, rows, mixings[k]};
      fx::Warp(source.data(), width, target.data(), width, width, height, grid);
      benchmark::ClobberMemory();
      const double start = ThreadSeconds();
      fx::Warp(source.data(), width, target.data(), width, width, height, grid);
      benchmark::ClobberMemory();
      fastest[k] = std::min(fastest[k], ThreadSeconds() - start);
    }
    std::memcpy(to.data(), from.data(), count * 4);
    benchmark::ClobberMemory();
    const double copyStart = ThreadSeconds();
    std::memcpy(to.data(), from.data(), count * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    fastestCopy = std::min(fastestCopy, ThreadSeconds() - copyStart);
  }
  state.counters["stepwise_x_memcpy"] = fastest[0] / fastestCopy;
  state.counters["rounded_x_memcpy"] = fastest[1] / fastestCopy;
  Ratios()["Warp kernel, stepwise mix"] = fastest[0] / fastestCopy;
  Ratios()["Warp kernel, rounded-once mix"] = fastest[1] / fastestCopy;
}

int Register() {
  for (const auto& size : kSizes) {
    benchmark::RegisterBenchmark("memcpy", Memcpy)
        ->Args({size.width, size.height})
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* effect : kEffects) {
    for (const auto& size : kSizes) {
      benchmark::RegisterBenchmark(effect, Effect, std::string(effect), std::string(),
                                   std::string())
          ->Args({size.width, size.height})
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const char* radius : {"2", "32"}) {
    for (const auto& size : kSizes) {
      benchmark::RegisterBenchmark((std::string("Blur/") + radius).c_str(), Effect,
                                   std::string("Blur"), std::string("Radius"), std::string(radius))
          ->Args({size.width, size.height})
          ->Unit(benchmark::kMillisecond);
    }
  }
  // A colour whose bytes differ cannot be a byte fill.
  benchmark::RegisterBenchmark("Clear Screen/colour", Effect, std::string("Clear Screen"),
                               std::string("Color"), std::string("0x123456"))
      ->Args({1920, 1080})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Warp kernel", WarpKernel)
      ->Args({1920, 1080})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Scope Equations/1000", Effect, std::string("Scope Equations"),
                               std::string("Points"), std::string("1000"))
      ->Args({1920, 1080})
      ->Unit(benchmark::kMillisecond);
  return 0;
}
const int kRegistered = Register();

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (sondrel::Ratios().empty()) return 0;
  std::printf("\n%-36s %10s\n", "effect at 1920 x 1080", "x memcpy");
  for (const auto& [name, ratio] : sondrel::Ratios())
    std::printf("%-36s %10.2f\n", name.c_str(), ratio);
  return 0;
}

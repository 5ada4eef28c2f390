// Whole frames: a tree of three groups holding four zfx_basic layers each,
// at 640 x 480 and 1920 x 1080, in milliseconds per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engine/visualization.h"

namespace {

// Play data that changes every frame: a sine sweep, its fake spectrum and a
// beat every 30 frames.
class SweepReader final : public ::PlayDataReader {
 public:
  void Destroy(uint32_t flags) override {
    if (flags & 1) delete this;
  }
  int32_t Refresh() override {
    ++frame_;
    for (int i = 0; i < kPlayBlockSamples; ++i) {
      const double v = std::sin((i + frame_ * 7) * (0.02 + 0.001 * (frame_ % 50)));
      audio_.first[i] = static_cast<int8_t>(v * 100);
      audio_.second[i] = static_cast<int8_t>(-v * 90);
    }
    for (int i = 0; i < kPlaySpectrumBins; ++i) {
      audio_.firstSpectrum[i] = static_cast<uint8_t>((frame_ * 3 + i * 5) % 256);
      audio_.secondSpectrum[i] = static_cast<uint8_t>((frame_ * 5 + i * 3) % 256);
    }
    return 0;
  }
  int32_t Close() override { return 0; }
  PlayAudioData* GetAudioData() override { return &audio_; }
  int32_t GetValue(int32_t index) override {
    if (index == kPlayValueBeat) return frame_ % 30 == 0;
    if (index == kPlayValueLevelChange) return frame_ % 30 == 0 ? 150 : 0;
    if (index == kPlayValueFramesPerSecond) return 60000;
    return 0;
  }
  PlayTrackInfo* GetTrackInfo() override { return &track_; }
  const char* GetTrackField(int32_t index) override { return index == 0 ? "Benchmark" : ""; }

 private:
  int frame_ = 0;
  PlayAudioData audio_{};
  PlayTrackInfo track_{};
};

std::unique_ptr<sondrel::Visualization> MakeTree() {
  sondrel::Visualization::Options options;
  options.readerFactory = []() -> ::PlayDataReader* { return new SweepReader; };
  auto vis = std::make_unique<sondrel::Visualization>(std::move(options));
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
    set.Add("Rectangle", rectangles[g], kPropertyText, "");
    set.Add("ClearEachFrame", "1", kPropertyText, "");
    group->SetProperties(&set);
  }
  return vis;
}


void Frame(benchmark::State& state) {
  const int32_t width = static_cast<int32_t>(state.range(0));
  const int32_t height = static_cast<int32_t>(state.range(1));
  auto vis = MakeTree();
  const sondrel::PixelRect rect{0, 0, width, height};
  vis->RenderFrame(rect, 1);
  for (auto _ : state) vis->RenderFrame(rect, 1);
  state.SetLabel(std::to_string(vis->RootList().Count()) + " groups");
}

}  // namespace

BENCHMARK(Frame)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

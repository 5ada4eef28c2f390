// Loads arbitrary bytes as a visualization file with the bundle's component
// plug-ins, draws two frames with changing play data, saves, and loads what was
// saved: nothing may crash, hang or read out of bounds, and a saved file must
// load again and save to the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/visualization.h"
#include "platform/file.h"

namespace {

constexpr int kFrames = 2;

std::string TempPath(const char* what) {
  return "/tmp/fuzz-kxv-" + std::to_string(getpid()) + "-" + what + ".kxv";
}

// Play data that changes every frame, so that component layers draw: a
// sweeping wave, its fake spectrum, and a beat every fourth frame.
class SweepReader final : public ::PlayDataReader {
 public:
  void Destroy(uint32_t flags) override {
    if (flags & kDestroyFreesObject) delete this;
  }
  int32_t Refresh() override {
    ++frame_;
    for (int i = 0; i < kPlayBlockSamples; ++i) {
      audio_.first[i] = static_cast<int8_t>((i * 7 + frame_ * 13) % 256 - 128);
      audio_.second[i] = static_cast<int8_t>((i * 5 + frame_ * 3) % 256 - 128);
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
    if (index == kPlayValueBeat) return frame_ % 4 == 0;
    if (index == kPlayValueLevelChange) return frame_ % 4 == 0 ? 150 : 20;
    if (index == kPlayValueFramesPerSecond) return 60000;
    return 0;
  }
  PlayTrackInfo* GetTrackInfo() override { return &track_; }
  const char* GetTrackField(int32_t index) override { return index == 0 ? "Fuzz" : ""; }

 private:
  static constexpr uint32_t kDestroyFreesObject = 1;
  int frame_ = 0;
  PlayAudioData audio_{};
  PlayTrackInfo track_{};
};

sondrel::Visualization& TheVisualization() {
  static auto* visualization = [] {
    sondrel::Visualization::Options options;
    options.readerFactory = []() -> ::PlayDataReader* { return new SweepReader; };
    return new sondrel::Visualization(std::move(options));
  }();
  return *visualization;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = TempPath("in");
  static const std::string out = TempPath("out");
  FILE* file = std::fopen(in.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  sondrel::Visualization& visualization = TheVisualization();
  if (visualization.Load(in) != 0) return 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    visualization.RenderFrame(sondrel::PixelRect{0, 0, 48, 32}, 1);
  }
  if (visualization.Save(out) != 0) std::abort();
  std::string saved;
  if (!sondrel::ReadWholeFile(out, &saved)) std::abort();
  if (visualization.Load(out) != 0) std::abort();
  if (visualization.Save(out) != 0) std::abort();
  std::string again;
  if (!sondrel::ReadWholeFile(out, &again) || again != saved) std::abort();
  return 0;
}

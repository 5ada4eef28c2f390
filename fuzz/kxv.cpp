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
#include "playdata/tests/fake_play_data_reader.h"

namespace {

constexpr int kFrames = 2;

std::string TempPath(const char* what) {
  return "/tmp/fuzz-kxv-" + std::to_string(getpid()) + "-" + what + ".kxv";
}

// Play data that changes every frame, so that component layers draw: a
// sweeping wave, its fake spectrum, and a beat every fourth frame.
void Sweep(sondrel::FakePlayDataReader& reader, int64_t frame) {
  for (int i = 0; i < kPlayBlockSamples; ++i) {
    reader.audio.first[i] = static_cast<int8_t>((i * 7 + frame * 13) % 256 - 128);
    reader.audio.second[i] = static_cast<int8_t>((i * 5 + frame * 3) % 256 - 128);
  }
  for (int i = 0; i < kPlaySpectrumBins; ++i) {
    reader.audio.firstSpectrum[i] = static_cast<uint8_t>((frame * 3 + i * 5) % 256);
    reader.audio.secondSpectrum[i] = static_cast<uint8_t>((frame * 5 + i * 3) % 256);
  }
  reader.values[kPlayValueBeat] = frame % 4 == 0;
  reader.values[kPlayValueLevelChange] = frame % 4 == 0 ? 150 : 20;
  reader.values[kPlayValueFramesPerSecond] = 60000;
  reader.fields[0] = "Fuzz";
  for (int i = 1; i < kPlayTrackFieldCount; ++i) reader.fields[i] = "";
}

sondrel::Visualization& TheVisualization() {
  static auto* visualization = [] {
    sondrel::Visualization::Options options;
    options.readerFactory = []() -> ::PlayDataReader* {
      return sondrel::FakePlayDataReader::NewOwnedByEngine(Sweep);
    };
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

// The shipped visualizations of the component pack, each drawn with the
// built-in test signal through the player's blocks, the engine's reader and
// RenderFrame: after the first 30 frames at least 3 % of the pixels are lit
// on average, frames a few apart differ, and the frames drawn with beats
// differ from the same frames drawn with every beat held back. A picture
// lit all over is allowed: the picture measure's flat-field rule is what
// catches one washed out to a single colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/visualization.h"
#include "feed/play_source.h"
#include "feed/player_link.h"
#include "playdata/engine_play_data_reader.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// The folders of the pack; each holds two visualizations or more.
const char* const kFolders[] = {"Geometry", "Space", "Liquid", "Spectra",
                                "Lyrics",   "Prism", "Fire"};
constexpr double kFramesPerSecond = 60;
constexpr int32_t kSettleFrames = 30;
constexpr int32_t kFrames = 90;
constexpr int32_t kApart = 4;
constexpr uint32_t kLitAbove = 24;
constexpr uint32_t kStartTick = 100000;

// The engine's reader with every beat held back.
class BeatlessReader final : public ::PlayDataReader {
 public:
  explicit BeatlessReader(EnginePlayDataReader::Clock clock) : inner_(std::move(clock)) {}
  void Destroy(uint32_t flags) override {
    if (flags & 1) delete this;
  }
  int32_t Refresh() override { return inner_.Refresh(); }
  int32_t Close() override { return inner_.Close(); }
  PlayAudioData* GetAudioData() override { return inner_.GetAudioData(); }
  int32_t GetValue(int32_t index) override {
    return index == kPlayValueBeat ? 0 : inner_.GetValue(index);
  }
  PlayTrackInfo* GetTrackInfo() override { return inner_.GetTrackInfo(); }
  const char* GetTrackField(int32_t index) override { return inner_.GetTrackField(index); }

 private:
  EnginePlayDataReader inner_;
};

using Frames = std::vector<std::vector<uint32_t>>;

class ShippedVisualizationsTest : public ::testing::TestWithParam<int32_t> {
 protected:
  static void SetUpTestSuite() { UsePrivateIpcNames(); }

  // The frames of `file` at width x height, with or without beats.
  static Frames Render(const std::string& file, int32_t width, int32_t height, bool beats) {
    PlayerLink link;
    EXPECT_TRUE(link.Open());
    link.WriteTrackText("Sondrel test signal");
    auto source = MakeAudioSource(SynthesizeTestSignal(kFrames / kFramesPerSecond + 1, kSynthRate),
                                  kSynthChannels, kSynthRate, kFramesPerSecond);
    uint32_t now = kStartTick;
    Visualization::Options options;
    options.componentFolder = SONDREL_MODULE_DIR;
    options.readerFactory = [&now, beats]() -> ::PlayDataReader* {
      const auto clock = [&now] { return now; };
      if (beats) return new EnginePlayDataReader(clock);
      return new BeatlessReader(clock);
    };
    Visualization visualization(std::move(options));
    EXPECT_EQ(visualization.Load(file), 0) << file << ": " << visualization.LoadError();
    Frames frames;
    for (int32_t k = 0; k < kFrames; ++k) {
      source->Publish(static_cast<uint64_t>(k), link);
      now = kStartTick +
            static_cast<uint32_t>(FrameOffset(static_cast<uint64_t>(k), 1000, kFramesPerSecond));
      visualization.RenderFrame({0, 0, width, height}, 0);
      const auto* bits = static_cast<const uint32_t*>(visualization.RootBuffer().GetBits(0));
      frames.emplace_back(bits, bits + static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    link.Close();
    return frames;
  }
};

std::vector<std::string> PackFiles() {
  std::vector<std::string> files;
  for (const char* folder : kFolders) {
    const fs::path path = fs::path(SONDREL_TEST_SOURCE_DIR) / "visualizations" / folder;
    if (!fs::is_directory(path)) continue;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.path().extension() == ".kxv") files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ShippedVisualizationsCount, FortyInSevenFolders) { EXPECT_GE(PackFiles().size(), 40u); }

TEST_P(ShippedVisualizationsTest, LightsMovesAndAnswersTheBeat) {
  const std::vector<std::string> files = PackFiles();
  const auto index = static_cast<size_t>(GetParam());
  if (index >= files.size()) GTEST_SKIP() << "fewer files than test slots";
  const std::string& file = files[index];
  const struct { int32_t width, height; } sizes[] = {{160, 120}, {333, 250}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(file + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
    const Frames withBeats = Render(file, size.width, size.height, true);
    const Frames without = Render(file, size.width, size.height, false);
    double lit = 0;
    int32_t moving = 0, beatDiffers = 0;
    for (int32_t k = kSettleFrames; k < kFrames; ++k) {
      size_t count = 0;
      for (uint32_t pixel : withBeats[k]) {
        const uint32_t brightest = std::max({pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF});
        count += brightest > kLitAbove ? 1 : 0;
      }
      lit += static_cast<double>(count) / static_cast<double>(withBeats[k].size());
      moving += withBeats[k] != withBeats[k - kApart] ? 1 : 0;
      beatDiffers += withBeats[k] != without[k] ? 1 : 0;
    }
    lit /= kFrames - kSettleFrames;
    EXPECT_GE(lit, 0.03);
    EXPECT_GE(moving, (kFrames - kSettleFrames) * 9 / 10);
    EXPECT_GT(beatDiffers, 0);
  }
}

// One test per file slot, so that the files run side by side.
INSTANTIATE_TEST_SUITE_P(Files, ShippedVisualizationsTest, ::testing::Range(0, 48));

}  // namespace
}  // namespace sondrel

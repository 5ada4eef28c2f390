// A preset drawn over real render threads, 1, 2 and 8 of them, gives the
// pixels of one thread: the warp, the noted shapes, waves and borders drawn
// in bands of rows at once, and the output pass. Under the thread sanitizer
// it also shows that the bands touch only their own rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/render_threads.h"
#include "plugins/fxkit/row_bands.h"
#include "plugins/milk/preset_renderer.h"

namespace sondrel::milk {
namespace {

using Preset = std::vector<std::pair<std::string, std::string>>;

// Big enough for several bands of the engine's smallest band.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 480;
constexpr int32_t kFrames = 6;

FrameAudio Music(int32_t frame) {
  FrameAudio audio;
  for (int32_t i = 0; i < kWaveSamples; ++i) {
    const double t = i * 0.05 + frame * 0.4;
    audio.left[i] = static_cast<float>(0.6 * std::sin(t));
    audio.right[i] = static_cast<float>(0.5 * std::cos(1.3 * t));
    audio.leftSpectrum[i] = audio.rightSpectrum[i] = static_cast<float>(1.0 / (1 + i * 0.05));
  }
  return audio;
}

// FNV-1a of each frame's output.
std::vector<uint64_t> Hashes(const Preset& preset, int32_t threads) {
  PresetRenderer renderer;
  renderer.Load(preset, PresetRenderer::kDefaultMeshWidth, PresetRenderer::kDefaultMeshHeight);
  RenderThreads pool(threads);
  const fx::RowBands bands(threads > 1 ? pool.Service() : nullptr);
  std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint64_t> hashes;
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    renderer.Render(Music(frame), 30, kWidth, kHeight, out.data(), kWidth, 0, 0, kWidth, kHeight,
                    bands);
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t p : out) hash = (hash ^ p) * 1099511628211ull;
    hashes.push_back(hash);
  }
  return hashes;
}

TEST(MilkThreads, SamePixelsWithOneTwoAndEightThreads) {
  // clang-format off
  const std::vector<std::pair<const char*, Preset>> cases = {
      {"full-screen textured shape, waves and borders",
       {{"fDecay", "0.97"}, {"zoom", "1.03"}, {"rot", "0.04"}, {"bTexWrap", "1"}, {"nWaveMode", "2"},
        {"fWaveAlpha", "0.8"}, {"bWaveThick", "1"}, {"ob_size", "0.02"}, {"ob_r", "1"}, {"ob_a", "1"},
        {"ib_size", "0.01"}, {"ib_g", "1"}, {"ib_a", "0.5"}, {"nMotionVectorsX", "12"},
        {"nMotionVectorsY", "9"}, {"mv_a", "0.5"},
        {"shapecode_0_enabled", "1"}, {"shapecode_0_sides", "4"}, {"shapecode_0_textured", "1"},
        {"shapecode_0_rad", "1.6"}, {"shapecode_0_tex_zoom", "0.7"}, {"shapecode_0_a", "0.8"},
        {"shapecode_0_a2", "0.6"}, {"shapecode_0_border_a", "1"}, {"shapecode_0_thickOutline", "1"},
        {"shape_0_per_frame", "ang = time; tex_ang = time*0.3;"},
        {"wavecode_0_enabled", "1"}, {"wavecode_0_samples", "300"}, {"wavecode_0_bDrawThick", "1"},
        {"wavecode_0_bAdditive", "1"}, {"wavecode_0_a", "0.9"},
        {"wave_0_per_point", "x = sample; y = 0.5 + value1*0.3;"},
        {"wavecode_1_enabled", "1"}, {"wavecode_1_bUseDots", "1"}, {"wavecode_1_a", "1"},
        {"wave_1_per_point", "x = 0.5 + 0.4*sin(sample*6.28); y = 0.5 + 0.4*cos(sample*6.28);"}}},
      {"zoomed far out with wrapping, echo",
       {{"fDecay", "0.95"}, {"zoom", "0.2"}, {"rot", "0.3"}, {"bTexWrap", "1"}, {"nWaveMode", "6"},
        {"fWaveAlpha", "1"}, {"fVideoEchoAlpha", "0.5"}, {"fVideoEchoZoom", "1.4"},
        {"nVideoEchoOrientation", "1"}, {"ob_size", "0.05"}, {"ob_b", "1"}, {"ob_a", "1"}}},
  };
  // clang-format on
  for (const auto& [name, preset] : cases) {
    const std::vector<uint64_t> one = Hashes(preset, 1);
    for (const int32_t threads : {2, 8}) {
      EXPECT_EQ(Hashes(preset, threads), one) << name << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace sondrel::milk

// The "MilkDrop Preset" component driven directly: each stage of the
// pipeline on a small preset whose frames are pinned by hashes, the meaning
// of the values where it can be worked out by hand (the identity warp, decay,
// q values handed to shapes, the position of a custom wave), code that does
// not compile, and the rectangle changing size or reaching past the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bitmap/frame_buffer.h"
#include "components/component_catalogue.h"
#include "playdata/tests/fake_play_data_reader.h"
#include "plugins/fxkit/simd.h"
#include "plugins/milk/canvas.h"
#include "plugins/milk/milk_component.h"

namespace sondrel::milk {
namespace {

using Preset = std::vector<std::pair<std::string, std::string>>;

// Music that every run sees the same: two detuned tones and a falling
// spectrum, moving with the frame number.
void SteadyMusic(FakePlayDataReader& reader, int32_t frame) {
  PlayAudioData& audio = reader.audio;
  for (int32_t i = 0; i < kPlayBlockSamples; ++i) {
    const double t = i * 0.045 + frame * 0.3;
    audio.first[i] = static_cast<int8_t>(std::lround(70 * std::sin(t) + 20 * std::sin(3.1 * t)));
    audio.second[i] = static_cast<int8_t>(std::lround(60 * std::cos(t * 1.3)));
  }
  for (int32_t i = 0; i < kPlaySpectrumBins; ++i) {
    audio.firstSpectrum[i] = audio.secondSpectrum[i] =
        static_cast<uint8_t>(std::max(0, 200 - i / 2 - (frame % 7) * 5));
  }
}

// That music's first frame, at 30 frames a second.
FakePlayDataReader SteadyReader() {
  FakePlayDataReader reader;
  reader.values[kPlayValueFramesPerSecond] = 30000;
  SteadyMusic(reader, 0);
  return reader;
}

struct ComponentDestroyer {
  void operator()(MilkComponent* component) const { component->Destroy(kDestroyFreesObject); }
};
using ComponentPtr = std::unique_ptr<MilkComponent, ComponentDestroyer>;

ComponentPtr Make(const Preset& preset) {
  ComponentPtr component(new MilkComponent());
  PropertySet set;
  for (const auto& [name, value] : preset) set.Add(name.c_str(), value.c_str(), kPropertyText, "");
  component->SetProperties(&set);
  return component;
}

// The frame's pixels as a hash (FNV-1a over the 32-bit values).
uint64_t Hash(const uint32_t* pixels, int64_t count) {
  uint64_t hash = 14695981039346656037ull;
  for (int64_t i = 0; i < count; ++i) {
    hash = (hash ^ pixels[i]) * 1099511628211ull;
  }
  return hash;
}

struct Frame {
  std::vector<uint32_t> pixels;  // rows from the top
  int32_t width = 0;
  int32_t height = 0;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint64_t HashOf() const { return Hash(pixels.data(), static_cast<int64_t>(pixels.size())); }
  // Pixels with any channel above 8.
  int64_t Lit() const {
    int64_t lit = 0;
    for (uint32_t p : pixels)
      lit += ((p >> 16 & 0xFF) > 8 || (p >> 8 & 0xFF) > 8 || (p & 0xFF) > 8) ? 1 : 0;
    return lit;
  }
};

// The frame buffer after `frames` frames of `component` at width x height.
Frame RenderWith(MilkComponent& component, int32_t width, int32_t height, int32_t frames) {
  FrameBuffer buffer;
  EXPECT_EQ(buffer.Create(width, height, 1), 0);
  component.SetRect(SondrelRect{0, 0, width, height});
  FakePlayDataReader reader = SteadyReader();
  for (int32_t f = 0; f < frames; ++f) {
    SteadyMusic(reader, f);
    component.Render(&buffer, &reader);
  }
  Frame frame{std::vector<uint32_t>(static_cast<size_t>(width) * height), width, height};
  const auto* bits = static_cast<const uint32_t*>(buffer.GetBits(0));
  for (int32_t y = 0; y < height; ++y) {
    std::copy(bits + static_cast<int64_t>(height - 1 - y) * width,
              bits + static_cast<int64_t>(height - y) * width,
              frame.pixels.begin() + static_cast<int64_t>(y) * width);
  }
  return frame;
}

Frame Render(const Preset& preset, int32_t width, int32_t height, int32_t frames) {
  ComponentPtr component = Make(preset);
  EXPECT_TRUE(component->Errors().empty())
      << component->Errors()[0].block << ": " << component->Errors()[0].error.reason;
  return RenderWith(*component, width, height, frames);
}

// A preset that draws nothing of its own (no wave, no borders, no motion),
// with the values of `extra` in place of those.
Preset Quiet(Preset extra) {
  Preset preset = {{"fWaveAlpha", "0"}, {"zoom", "1"}, {"warp", "0"}, {"fDecay", "1"},
                   {"fGammaAdj", "1"},  {"ob_a", "0"}, {"ib_a", "0"}, {"mv_a", "0"}};
  for (auto& entry : extra) {
    const auto same = std::find_if(preset.begin(), preset.end(),
                                   [&](const auto& p) { return p.first == entry.first; });
    if (same != preset.end()) {
      same->second = std::move(entry.second);
    } else {
      preset.push_back(std::move(entry));
    }
  }
  return preset;
}

// ---------------------------------------------------------------------------
// Each stage of the pipeline, pinned
// ---------------------------------------------------------------------------

// Hashes of frame 24 at 96 x 64. A change in any stage's arithmetic changes
// them; a deliberate change of behaviour updates them after its frames were
// looked at.
struct PinnedCase {
  const char* name;
  Preset preset;
  uint64_t hash;
};

std::vector<PinnedCase> PinnedCases() {
  // clang-format off
  std::vector<PinnedCase> cases = {
      // The warp alone: the borders seed the picture and the mesh carries them
      // inward, zooming by the exponent, turning about an off-centre point,
      // stretching, moving and rippling, with per-vertex code.
      {"warp",
       {{"fWaveAlpha", "0"}, {"fDecay", "0.97"}, {"fGammaAdj", "1"}, {"zoom", "1.04"}, {"fZoomExponent", "1.3"},
        {"rot", "0.05"}, {"cx", "0.45"}, {"cy", "0.55"}, {"sx", "1.01"}, {"dx", "0.002"}, {"warp", "0.6"},
        {"fWarpAnimSpeed", "1.5"}, {"fWarpScale", "0.8"}, {"bTexWrap", "1"}, {"ob_size", "0.05"},
        {"ob_r", "1"}, {"ob_g", "0.5"}, {"ob_a", "1"}, {"ib_size", "0.02"}, {"ib_b", "1"}, {"ib_a", "0.6"},
        {"nMotionVectorsX", "8"}, {"nMotionVectorsY", "6"}, {"mv_l", "3"}, {"mv_g", "0.5"}, {"mv_a", "0.8"},
        {"per_pixel", "zoom = zoom + 0.02*sin(ang*3);\nrot = rot - rad*0.03;"}},
       0},
      {"custom wave",
       {{"mv_a", "0"}, {"fWaveAlpha", "0"}, {"fDecay", "0.9"}, {"fGammaAdj", "1.5"}, {"zoom", "0.98"}, {"warp", "0"},
        {"wavecode_0_enabled", "1"}, {"wavecode_0_samples", "200"}, {"wavecode_0_scaling", "1.2"},
        {"wavecode_0_smoothing", "0.3"}, {"wavecode_0_bDrawThick", "1"}, {"wavecode_0_bAdditive", "1"},
        {"wavecode_0_r", "0.2"}, {"wavecode_0_g", "1"}, {"wavecode_0_b", "0.4"}, {"wavecode_0_a", "0.9"},
        {"wave_0_per_frame", "t1 = time*2; r = 0.5 + 0.5*sin(time);"},
        {"wave_0_per_point", "x = sample; y = 0.5 + value1*0.4 + 0.1*sin(sample*6.28 + t1); b = sample;"}},
       0},
      {"textured shape",
       {{"mv_a", "0"}, {"fWaveAlpha", "0"}, {"fDecay", "0.98"}, {"fGammaAdj", "1"}, {"zoom", "1.02"}, {"rot", "0.02"},
        {"warp", "0"}, {"ob_size", "0.03"}, {"ob_g", "1"}, {"ob_a", "1"},
        {"shapecode_0_enabled", "1"}, {"shapecode_0_sides", "6"}, {"shapecode_0_textured", "1"},
        {"shapecode_0_rad", "0.35"}, {"shapecode_0_tex_zoom", "0.8"}, {"shapecode_0_r", "1"},
        {"shapecode_0_g", "0.9"}, {"shapecode_0_b", "0.8"}, {"shapecode_0_a", "1"}, {"shapecode_0_a2", "0.7"},
        {"shapecode_0_border_a", "1"}, {"shapecode_0_thickOutline", "1"},
        {"shape_0_per_frame", "ang = time*0.5; tex_ang = time*0.2;"}},
       0},
      {"video echo",
       {{"mv_a", "0"}, {"nWaveMode", "6"}, {"fWaveAlpha", "1"}, {"fWaveScale", "1.5"}, {"wave_r", "1"}, {"wave_g", "0.3"},
        {"wave_b", "0.1"}, {"wave_y", "0.3"}, {"fDecay", "0.9"}, {"fGammaAdj", "2"}, {"zoom", "1"}, {"warp", "0"},
        {"fVideoEchoAlpha", "0.5"}, {"fVideoEchoZoom", "1.6"}, {"nVideoEchoOrientation", "3"}}, 0},
      {"output colour operations",
       {{"mv_a", "0"}, {"nWaveMode", "0"}, {"fWaveAlpha", "1"}, {"fDecay", "0.95"}, {"zoom", "1.03"}, {"warp", "0"},
        {"bDarkenCenter", "1"}, {"bBrighten", "1"}, {"bSolarize", "1"}, {"bInvert", "1"}}, 0},
  };
  // clang-format on
  // The built-in wave in each mode, with its dots, thick, additive and
  // volume-modulated forms spread over the modes.
  for (int mode = 0; mode < 8; ++mode) {
    Preset preset = {{"nWaveMode", std::to_string(mode)},
                     {"mv_a", "0"},
                     {"fWaveAlpha", "0.9"},
                     {"fWaveScale", "1.3"},
                     {"fWaveSmoothing", "0.5"},
                     {"fWaveParam", "0.2"},
                     {"wave_r", "0.9"},
                     {"wave_g", "0.6"},
                     {"wave_b", "0.2"},
                     {"wave_x", "0.45"},
                     {"wave_y", "0.55"},
                     {"fDecay", "0.92"},
                     {"zoom", "1.01"},
                     {"warp", "0"},
                     {"fGammaAdj", "1"},
                     {"bWaveDots", mode == 2 ? "1" : "0"},
                     {"bWaveThick", mode == 1 || mode == 5 ? "1" : "0"},
                     {"bAdditiveWaves", mode == 4 ? "1" : "0"},
                     {"bMaximizeWaveColor", mode == 6 ? "0" : "1"},
                     {"bModWaveAlphaByVolume", mode == 7 ? "1" : "0"},
                     {"fModWaveAlphaStart", "0.5"},
                     {"fModWaveAlphaEnd", "1.5"}};
    cases.push_back({nullptr, std::move(preset), 0});
  }
  const uint64_t hashes[] = {
      0xa622fd3bd33e92ebull,  // warp
      0xabb4b42112ac7553ull,  // custom wave
      0x55b091f6f18228b5ull,  // textured shape
      0x63ea4fb2805ce525ull,  // video echo
      0x4125da8de6b71603ull,  // output colour operations
      0x2fc480cbe7bceb83ull,  // wave mode 0
      0x775099e630978333ull,  // wave mode 1
      0x55a09075d43eb0f4ull,  // wave mode 2
      0x6542239ce099764cull,  // wave mode 3
      0x353ceb2caf09507dull,  // wave mode 4
      0x9462d04ea5a56beaull,  // wave mode 5
      0x0a728661c2b79c42ull,  // wave mode 6
      0xf1aad2617d7b3fb5ull,  // wave mode 7
  };
  static_assert(std::size(hashes) == 13);
  for (size_t i = 0; i < cases.size(); ++i) cases[i].hash = hashes[i];
  return cases;
}

TEST(MilkRender, EachStageDrawsItsPinnedFrame) {
  std::vector<uint64_t> seen;
  for (const PinnedCase& c : PinnedCases()) {
    const std::string name = c.name != nullptr ? c.name : "wave mode " + c.preset[0].second;
    const Frame frame = Render(c.preset, 96, 64, 24);
    EXPECT_GT(frame.Lit(), 200) << name << " draws too little";
    EXPECT_EQ(frame.HashOf(), c.hash) << name << ": 0x" << std::hex << frame.HashOf();
    for (uint64_t other : seen)
      EXPECT_NE(frame.HashOf(), other) << name << " draws what another case drew";
    seen.push_back(frame.HashOf());
  }
}

// ---------------------------------------------------------------------------
// Meanings worked out by hand
// ---------------------------------------------------------------------------

// With no motion and no decay the warp gives back every pixel as it was: the
// mesh and the bilinear read agree on where pixel centres lie.
TEST(MilkRender, IdentityWarpKeepsThePicture) {
  for (const char* wrap : {"0", "1"}) {
    const Preset seed =
        Quiet({{"bTexWrap", wrap},
               {"shapecode_0_enabled", "1"},
               {"shapecode_0_sides", "5"},
               {"shapecode_0_rad", "0.3"},
               {"shapecode_0_r", "1"},
               {"shapecode_0_g2", "1"},
               {"shapecode_0_a2", "1"},
               {"shape_0_per_frame", "a = below(frame, 1); a2 = a; border_a = a;"}});
    const Frame first = Render(seed, 80, 50, 1);
    const Frame later = Render(seed, 80, 50, 6);
    EXPECT_GT(first.Lit(), 100);
    int32_t differ = 0;
    for (int32_t y = 0; y < 50; ++y) {
      for (int32_t x = 0; x < 80; ++x) {
        if (first.At(x, y) != later.At(x, y) && differ++ < 5) {
          ADD_FAILURE() << "wrap " << wrap << " at " << x << "," << y << ": " << std::hex
                        << first.At(x, y) << " became " << later.At(x, y);
        }
      }
    }
    EXPECT_EQ(differ, 0) << "wrap " << wrap;
  }
}

// Zooming out by half with wrapping shows the picture twice across and twice
// down: the reads beyond the edges come from the other side.
TEST(MilkRender, WrappedZoomOutTilesThePicture) {
  const Preset preset =
      Quiet({{"bTexWrap", "1"},
             {"per_frame", "zoom = if(below(frame, 1), 1, 0.5);"},
             {"shapecode_0_enabled", "1"},
             {"shapecode_0_sides", "3"},
             {"shapecode_0_x", "0.3"},
             {"shapecode_0_y", "0.6"},
             {"shapecode_0_rad", "0.5"},
             {"shapecode_0_g2", "1"},
             {"shapecode_0_b2", "1"},
             {"shapecode_0_a2", "1"},
             {"shape_0_per_frame", "a = below(frame, 1); a2 = a; border_a = 0;"}});
  const Frame frame = Render(preset, 96, 64, 2);
  EXPECT_GT(frame.Lit(), 250);
  const auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 2)
        return false;
    }
    return true;
  };
  int32_t differ = 0;
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      differ +=
          near(frame.At(x, y), frame.At(x + 48, y)) && near(frame.At(x, y), frame.At(x, y + 32))
              ? 0
              : 1;
    }
  }
  EXPECT_EQ(differ, 0);
}

// Bands of seven rows, the last first, on the calling thread: a split no
// engine makes, which must change no pixel.
const RenderService kSevenRowBands{
    sizeof(RenderService), 0, nullptr,
    [](void*, int32_t rows, int32_t, RowBandFunction band, void* user) {
      for (int32_t end = rows; end > 0; end -= 7) band(user, std::max(0, end - 7), end);
    },
    [](void*) { return 2; }};

// The vector warp gives the scalar warp's pixels, margins included, on
// meshes that stay inside the margins, reach a little or far beyond them
// (wrapped reads, runs shorter and longer than a vector step), turn, mirror,
// and lie at huge positions; wrapped and held, faded and not; and drawn in
// bands of rows.
TEST(MilkRender, VectorWarpGivesTheScalarPixels) {
  if (fx::BestSimd() != fx::Simd::kAvx2) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int32_t kWidth = 83, kHeight = 61, kMarginX = 5, kMarginY = 4, kColumns = 5, kRows = 4;
  Canvas source;
  source.Resize(kWidth, kHeight, kMarginX, kMarginY);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      source.Row(y)[x] = seed >> 8;
    }
  }
  const float paddedWidth = kWidth + 2 * kMarginX, paddedHeight = kHeight + 2 * kMarginY;
  // Each mesh maps the target point (x, y), in padded pixels, to a source
  // position.
  struct Case {
    const char* name;
    float (*x)(float x, float y);
    float (*y)(float x, float y);
  };
  const Case cases[] = {
      {"identity", [](float x, float) { return x; }, [](float, float y) { return y; }},
      {"zoom in", [](float x, float) { return 46.5f + (x - 46.5f) * 0.7f; },
       [](float, float y) { return 34.5f + (y - 34.5f) * 0.7f; }},
      {"zoom out a little", [](float x, float) { return 46.5f + (x - 46.5f) * 1.3f; },
       [](float, float y) { return 34.5f + (y - 34.5f) * 1.3f; }},
      {"zoom out far", [](float x, float) { return 46.5f + (x - 46.5f) * 9.7f; },
       [](float, float y) { return 34.5f + (y - 34.5f) * 6.1f; }},
      {"turned and moved", [](float x, float y) { return 0.8f * x - 0.6f * y + 140.25f; },
       [](float x, float y) { return 0.6f * x + 0.8f * y - 77.5f; }},
      {"mirrored", [](float x, float) { return 120.0f - x * 1.1f; },
       [](float, float y) { return 90.0f - y; }},
      {"far away", [](float x, float) { return x + 25000.0f; },
       [](float, float y) { return y - 19000.5f; }},
      {"swirl", [](float x, float y) { return x + 40.0f * std::sin(y * 0.2f); },
       [](float x, float y) { return y + 30.0f * std::cos(x * 0.15f); }},
  };
  for (const Case& c : cases) {
    std::vector<float> points;
    for (int32_t j = 0; j <= kRows; ++j) {
      for (int32_t i = 0; i <= kColumns; ++i) {
        const float x = paddedWidth * i / kColumns, y = paddedHeight * j / kRows;
        points.push_back(std::round(c.x(x, y) * 256.0f) / 256.0f);
        points.push_back(std::round(c.y(x, y) * 256.0f) / 256.0f);
      }
    }
    for (const bool wrap : {true, false}) {
      for (const uint32_t keep : {256u, 243u}) {
        source.RefreshMargin(wrap);
        Canvas scalar, vector;
        scalar.Resize(kWidth, kHeight, kMarginX, kMarginY);
        vector.Resize(kWidth, kHeight, kMarginX, kMarginY);
        const Mesh mesh{points.data(), kColumns, kRows};
        Canvas banded;
        banded.Resize(kWidth, kHeight, kMarginX, kMarginY);
        WarpCanvas(source, scalar, mesh, wrap, keep, fx::Simd::kScalar, fx::RowBands{});
        WarpCanvas(source, vector, mesh, wrap, keep, fx::Simd::kAvx2, fx::RowBands{});
        WarpCanvas(source, banded, mesh, wrap, keep, fx::Simd::kAvx2,
                   fx::RowBands{&kSevenRowBands});
        const int64_t count = scalar.Stride() * (kHeight + 2 * kMarginY);
        int64_t differ = 0, differBanded = 0;
        for (int64_t i = 0; i < count; ++i) {
          differ += scalar.Padded()[i] != vector.Padded()[i] ? 1 : 0;
          differBanded += scalar.Padded()[i] != banded.Padded()[i] ? 1 : 0;
        }
        EXPECT_EQ(differ, 0) << c.name << (wrap ? ", wrapped" : ", held") << ", keep " << keep;
        EXPECT_EQ(differBanded, 0)
            << c.name << (wrap ? ", wrapped" : ", held") << ", keep " << keep << ", in bands";
      }
    }
  }
}

// The whole frame drawn in bands of rows, the output pass included, gives the
// pixels of one band: every pinned stage, and the output pass's row work
// together (echo turned both ways with stereo and the dark spot; the colour
// table with stereo), written to a part of the target that starts off its
// corner so that the bands' rows are not the picture's.
TEST(MilkRender, BandsOfRowsGiveTheSamePixels) {
  std::vector<PinnedCase> cases = PinnedCases();
  cases.push_back({"echo, stereo and dark spot",
                   Quiet({{"fVideoEchoAlpha", "0.4"},
                          {"fVideoEchoZoom", "1.3"},
                          {"nVideoEchoOrientation", "3"},
                          {"bRedBlueStereo", "1"},
                          {"bDarkenCenter", "1"},
                          {"fGammaAdj", "1.7"},
                          {"ob_size", "0.1"},
                          {"ob_r", "1"},
                          {"ob_b", "0.5"},
                          {"ob_a", "1"},
                          {"zoom", "1.03"}}),
                   0});
  cases.push_back({"colour table and stereo",
                   Quiet({{"bRedBlueStereo", "1"},
                          {"bDarken", "1"},
                          {"bInvert", "1"},
                          {"ob_size", "0.2"},
                          {"ob_g", "1"},
                          {"ob_a", "1"},
                          {"rot", "0.1"}}),
                   0});
  constexpr int32_t kWidth = 96, kHeight = 64, kX0 = 5, kY0 = 3, kPartWidth = 80, kPartHeight = 50;
  for (const PinnedCase& c : cases) {
    const std::string name = c.name != nullptr ? c.name : "wave mode " + c.preset[0].second;
    PresetRenderer whole, banded;
    whole.Load(c.preset, PresetRenderer::kDefaultMeshWidth, PresetRenderer::kDefaultMeshHeight);
    banded.Load(c.preset, PresetRenderer::kDefaultMeshWidth, PresetRenderer::kDefaultMeshHeight);
    std::vector<uint32_t> one(static_cast<size_t>(kPartWidth) * kPartHeight);
    std::vector<uint32_t> split(one.size());
    FakePlayDataReader reader = SteadyReader();
    for (int32_t f = 0; f < 12; ++f) {
      SteadyMusic(reader, f);
      const FrameAudio audio =
          FrameAudio::FromBlocks(reader.audio.first, reader.audio.second,
                                 reader.audio.firstSpectrum, reader.audio.secondSpectrum);
      whole.Render(audio, 30, kWidth, kHeight, one.data(), kPartWidth, kX0, kY0, kPartWidth,
                   kPartHeight);
      banded.Render(audio, 30, kWidth, kHeight, split.data(), kPartWidth, kX0, kY0, kPartWidth,
                    kPartHeight, fx::RowBands{&kSevenRowBands});
      ASSERT_EQ(Hash(one.data(), static_cast<int64_t>(one.size())),
                Hash(split.data(), static_cast<int64_t>(split.size())))
          << name << ", frame " << f;
    }
  }
}

// The echo's row mix eight pixels at a time gives the scalar pixels, whether
// a step's picks lie within eight neighbouring pixels (one load) or not (a
// gather): an echo zoomed in, near 1, zoomed out, mirrored, picks that jump,
// and picks that end at the last pixel of the row.
TEST(MilkRender, VectorEchoMixGivesTheScalarPixels) {
  if (fx::BestSimd() != fx::Simd::kAvx2) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int32_t kCount = 203;
  std::vector<uint32_t> first(kCount), second(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    first[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    second[i] = static_cast<uint32_t>(i * 40503u + 977u) * 2246822519u & 0xFFFFFF;
  }
  struct PickCase {
    const char* name;
    double zoom;
    bool mirrored;
  };
  const PickCase cases[] = {{"zoomed in", 1.7, false},
                            {"near 1", 0.99663, false},
                            {"zoomed out", 0.4, false},
                            {"mirrored", 1.3, true},
                            {"jumping", 0.0, false}};
  for (const PickCase& c : cases) {
    std::vector<int32_t> picks(kCount);
    for (int32_t x = 0; x < kCount; ++x) {
      double at = (x + 0.5 - kCount * 0.5) / c.zoom + kCount * 0.5;
      if (c.mirrored) at = kCount - at;
      if (c.zoom == 0.0) at = (x * 37) % kCount;
      picks[x] = std::clamp(static_cast<int32_t>(std::floor(at)), 0, kCount - 1);
    }
    for (const uint32_t weight : {0u, 77u, 256u}) {
      std::vector<uint32_t> scalar(kCount), vector(kCount);
      MixPicked(first.data(), second.data(), kCount, picks.data(), scalar.data(), kCount, weight,
                fx::Simd::kScalar);
      MixPicked(first.data(), second.data(), kCount, picks.data(), vector.data(), kCount, weight,
                fx::Simd::kAvx2);
      EXPECT_EQ(scalar, vector) << c.name << ", weight " << weight;
    }
  }
}

// The output's colour table sixteen pixels at a time gives the scalar
// pixels: every byte value in every channel, top bytes set in the source, a
// table that uses all 256 entries, a run that is no whole number of steps,
// and a run mapped in place.
TEST(MilkRender, VectorColourTableGivesTheScalarPixels) {
  if (!fx::HasAvx512Vbmi()) GTEST_SKIP() << "no AVX-512 VBMI on this processor";
  ColorTable table;
  for (int32_t i = 0; i < 256; ++i) table.values[i] = static_cast<uint8_t>(255 - (i * 7) % 256);
  constexpr int32_t kCount = 256 + 9;
  std::vector<uint32_t> source(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    source[i] =
        static_cast<uint32_t>((i & 0xFF) << 16 | ((i * 3) & 0xFF) << 8 | ((255 - i) & 0xFF)) |
        (i % 2 == 0 ? 0xA5000000u : 0u);
  }
  std::vector<uint32_t> scalar(kCount), vector(kCount);
  MapBytes(source.data(), scalar.data(), kCount, table, fx::Simd::kScalar);
  MapBytes(source.data(), vector.data(), kCount, table, fx::Simd::kAvx2);
  EXPECT_EQ(scalar, vector);
  MapBytes(source.data(), source.data(), kCount, table, fx::Simd::kAvx2);
  EXPECT_EQ(scalar, source);
}

// Textured triangles drawn eight pixels at a time give the scalar pixels:
// texture positions inside, across the edges (wrapping) and far out, tiny
// and huge zooms, colour and alpha that vary, stay in range or run out of
// it, blended over and added.
TEST(MilkRender, VectorTexturedTrianglesGiveTheScalarPixels) {
  if (fx::BestSimd() != fx::Simd::kAvx2) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int32_t kWidth = 97, kHeight = 67;
  Canvas texture, scalar, vector;
  texture.Resize(kWidth, kHeight, 3, 2);
  scalar.Resize(kWidth, kHeight, 3, 2);
  vector.Resize(kWidth, kHeight, 3, 2);
  scalar.SetSimd(fx::Simd::kScalar);
  vector.SetSimd(fx::Simd::kAvx2);
  uint32_t seed = 777;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      texture.Row(y)[x] = next() >> 8;
      scalar.Row(y)[x] = vector.Row(y)[x] = next() >> 8;
    }
  }
  texture.RefreshMargin(true);
  struct Case {
    const char* name;
    float u0, v0, u1, v1, u2, v2;  // texture positions of the corners
    Rgba c0, c1, c2;
  };
  const Rgba white{1, 1, 1, 1}, half{0.5f, 0.7f, 0.2f, 0.5f}, faint{0.9f, 0.1f, 0.4f, 0.02f};
  const Rgba over{1.6f, -0.3f, 0.5f, 1.3f};
  const Case cases[] = {
      {"inside, solid", 0.1f, 0.1f, 0.9f, 0.2f, 0.4f, 0.9f, white, white, white},
      {"inside, shaded", 0.1f, 0.1f, 0.9f, 0.2f, 0.4f, 0.9f, white, half, faint},
      {"across the edges", -0.6f, -0.3f, 1.7f, 0.2f, 0.4f, 1.9f, half, white, half},
      {"far out", 310.2f, -77.4f, 312.9f, -75.0f, 309.0f, -73.3f, white, faint, half},
      {"tiny zoom", -900.0f, 400.0f, 1200.0f, -650.0f, 30.0f, 2000.0f, half, half, white},
      {"huge zoom", 0.501f, 0.502f, 0.5012f, 0.5021f, 0.5015f, 0.5026f, white, half, half},
      {"colour out of range", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, over, white, faint},
      {"mirrored", 0.9f, 0.9f, 0.1f, 0.8f, 0.6f, 0.1f, faint, white, white},
  };
  for (const Case& c : cases) {
    for (const bool additive : {false, true}) {
      const Vertex a{-5.0f, 3.5f, c.c0, c.u0, c.v0}, b{101.0f, 12.25f, c.c1, c.u1, c.v1},
          d{40.5f, 70.0f, c.c2, c.u2, c.v2};
      scalar.Triangle(a, b, d, additive, &texture);
      vector.Triangle(a, b, d, additive, &texture);
      int64_t differ = 0;
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) differ += scalar.Row(y)[x] != vector.Row(y)[x] ? 1 : 0;
      }
      EXPECT_EQ(differ, 0) << c.name << (additive ? ", added" : ", blended");
    }
  }
}

// The centred spiro and explosive hash modes draw faint, the more so the
// smaller the picture: a white dot blended once over black shows the
// opacity as its lowest lit value (255 times the opacity in 256ths).
TEST(MilkRender, SpiroWavesAreFaintByPictureSize) {
  const struct {
    int mode;
    int32_t width, height;
    uint32_t faintest;
  } cases[] = {
      {2, 96, 64, 17},                        // 0.07 up to 256 pixels
      {5, 96, 64, 17},    {2, 600, 300, 27},  // 0.11 up to 1024
      {2, 1200, 600, 32},                     // 0.13 up to 2048
      {6, 96, 64, 255},                       // the other modes at full opacity
  };
  for (const auto& c : cases) {
    const Frame frame = Render(Quiet({{"nWaveMode", std::to_string(c.mode)},
                                      {"fWaveAlpha", "1"},
                                      {"wave_r", "1"},
                                      {"wave_g", "1"},
                                      {"wave_b", "1"},
                                      {"bWaveDots", "1"},
                                      {"fDecay", "0"}}),
                               c.width, c.height, 1);
    uint32_t faintest = 256;
    for (uint32_t p : frame.pixels) {
      if ((p >> 16 & 0xFF) != 0) faintest = std::min(faintest, p >> 16 & 0xFF);
    }
    EXPECT_EQ(faintest, c.faintest) << "mode " << c.mode << " at " << c.width << " x " << c.height;
  }
}

// Red/blue stereo moves red one way and green and blue the other: white
// borders on black show a red fringe on one side and a cyan one on the other.
TEST(MilkRender, RedBlueStereoSplitsTheChannels) {
  for (const bool stereo : {false, true}) {
    const Frame frame = Render(Quiet({{"bRedBlueStereo", stereo ? "1" : "0"},
                                      {"ob_size", "0.1"},
                                      {"ob_r", "1"},
                                      {"ob_g", "1"},
                                      {"ob_b", "1"},
                                      {"ob_a", "1"}}),
                               96, 64, 2);
    int32_t red = 0, cyan = 0;
    for (int32_t x = 0; x < 96; ++x) {
      const uint32_t p = frame.At(x, 32);
      red += p == 0xFF0000 ? 1 : 0;
      cyan += p == 0x00FFFF ? 1 : 0;
    }
    EXPECT_EQ(red > 0 && cyan > 0, stereo)
        << "stereo " << stereo << ": red " << red << ", cyan " << cyan;
  }
}

// Decay scales every channel each frame: 0.5 twice leaves a quarter.
TEST(MilkRender, DecayScalesEachFrame) {
  const Preset preset = Quiet({{"fDecay", "0.5"},
                               {"ob_size", "1"},
                               {"ob_r", "1"},
                               {"ob_g", "1"},
                               {"ob_b", "1"},
                               {"per_frame", "ob_a = below(frame, 1);"}});
  const Frame frame = Render(preset, 40, 30, 3);
  // 255 halved (rounding down) twice.
  EXPECT_EQ(frame.At(20, 15), 0x3F3F3Fu);
}

// Border sizes are in clip units, half the picture a unit: on 40 x 20 an
// outer border of 0.2 is 4 columns and 2 rows wide, and an inner border of
// 0.4 lies inside it, 8 columns and 4 rows wide; the middle stays black. A
// border thinner than a pixel is one pixel wide.
TEST(MilkRender, BordersSpanHalfTheirSizeOfThePicture) {
  struct BorderCase {
    const char* outer;
    const char* inner;
    int32_t outerColumns, innerColumns, outerRows, innerRows;
  };
  const BorderCase cases[] = {
      {"0.2", "0.4", 4, 8, 2, 4}, {"0.01", "0.01", 1, 1, 1, 1}, {"0", "0.1", 0, 2, 0, 1}};
  for (const BorderCase& c : cases) {
    const Frame frame = Render(Quiet({{"ob_size", c.outer},
                                      {"ob_r", "1"},
                                      {"ob_a", "1"},
                                      {"ib_size", c.inner},
                                      {"ib_r", "0"},
                                      {"ib_g", "0"},
                                      {"ib_b", "1"},
                                      {"ib_a", "1"}}),
                               40, 20, 1);
    const auto expected = [](int32_t outer, int32_t inner, int32_t size, int32_t at) {
      const int32_t edge = std::min(at, size - 1 - at);
      return edge < outer ? 0xFF0000u : edge < outer + inner ? 0x0000FFu : 0u;
    };
    for (int32_t x = 0; x < 40; ++x) {
      EXPECT_EQ(frame.At(x, 10), expected(c.outerColumns, c.innerColumns, 40, x))
          << c.outer << ", column " << x;
    }
    for (int32_t y = 0; y < 20; ++y) {
      EXPECT_EQ(frame.At(20, y), expected(c.outerRows, c.innerRows, 20, y))
          << c.outer << ", row " << y;
    }
  }
}

// q values set by the per-frame code reach the shapes' code: the shape stands
// where q1 puts it, and the per-frame code's own variables start each frame
// from the file's values.
TEST(MilkRender, QValuesReachShapes) {
  const Preset preset = Quiet({{"per_frame", "q1 = 0.25; q2 = 0.75; zoom = zoom*1;"},
                               {"shapecode_0_enabled", "1"},
                               {"shapecode_0_sides", "4"},
                               {"shapecode_0_rad", "0.1"},
                               {"shapecode_0_r", "1"},
                               {"shapecode_0_g", "0"},
                               {"shapecode_0_b", "0"},
                               {"shapecode_0_r2", "1"},
                               {"shapecode_0_g2", "0"},
                               {"shapecode_0_a2", "1"},
                               {"shape_0_per_frame", "x = q1; y = q2;"}});
  const Frame frame = Render(preset, 100, 100, 2);
  EXPECT_EQ(frame.At(25, 25), 0xFF0000u);  // y is 0 at the bottom: 0.75 is near the top
  EXPECT_EQ(frame.At(75, 75), 0u);
  EXPECT_EQ(frame.At(50, 50), 0u);
}

// A custom wave's points go where its per-point code puts them: a
// horizontal line at y = 0.25 (from the bottom) across the whole width.
TEST(MilkRender, CustomWavePointsGoWhereTheCodeSays) {
  const Preset preset = Quiet({{"wavecode_0_enabled", "1"},
                               {"wavecode_0_samples", "64"},
                               {"wavecode_0_r", "0"},
                               {"wavecode_0_g", "1"},
                               {"wavecode_0_b", "0"},
                               {"wavecode_0_a", "1"},
                               {"wave_0_per_point", "x = sample; y = 0.25;"}});
  const Frame frame = Render(preset, 64, 40, 1);
  int32_t lit = 0;
  for (int32_t x = 0; x < 64; ++x) lit += frame.At(x, 30) == 0x00FF00u ? 1 : 0;
  EXPECT_EQ(lit, 64);
  EXPECT_EQ(frame.Lit(), 64);
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

// A block that does not compile is reported and draws as if empty; every
// other block still plays.
TEST(MilkRender, ABlockThatFailsToCompileLeavesTheRestDrawing) {
  Preset good = Quiet({{"fDecay", "0.9"},
                       {"zoom", "1.02"},
                       {"nWaveMode", "1"},
                       {"fWaveAlpha", "1"},
                       {"per_pixel", "rot = 0.02*rad;"}});
  Preset broken = good;
  broken.emplace_back("per_frame", "zoom = (1.5 +;");
  broken.emplace_back("wave_1_per_point", "x = = 2;");
  ComponentPtr component = Make(broken);
  ASSERT_EQ(component->Errors().size(), 2u);
  EXPECT_EQ(component->Errors()[0].block, "per_frame");
  EXPECT_GT(component->Errors()[0].error.column, 0);
  EXPECT_EQ(component->Errors()[1].block, "wave_1_per_point");
  const Frame drawn = RenderWith(*component, 64, 48, 10);
  EXPECT_EQ(drawn.pixels, Render(good, 64, 48, 10).pixels);
  EXPECT_GT(drawn.Lit(), 100);
}

// The feedback picture follows the rectangle: remade at the new size, and a
// rectangle reaching past the frame buffer draws only inside it.
TEST(MilkRender, RectangleResizesAndClips) {
  ComponentPtr component = Make({{"nWaveMode", "0"}, {"fWaveAlpha", "1"}, {"zoom", "1.05"}});
  RenderWith(*component, 64, 48, 3);
  EXPECT_EQ(component->Renderer().Picture().Width(), 64);
  const Frame grown = RenderWith(*component, 100, 70, 3);
  EXPECT_EQ(component->Renderer().Picture().Width(), 100);
  EXPECT_EQ(component->Renderer().Picture().Height(), 70);
  EXPECT_GT(grown.Lit(), 50);

  FrameBuffer buffer;
  ASSERT_EQ(buffer.Create(50, 40, 1), 0);
  auto* bits = static_cast<uint32_t*>(buffer.GetBits(0));
  std::fill(bits, bits + 50 * 40, 0x123456u);
  component->SetRect(SondrelRect{-30, 10, 40, 80});  // left of and below the frame
  FakePlayDataReader reader = SteadyReader();
  for (int i = 0; i < 4; ++i) component->Render(&buffer, &reader);
  EXPECT_EQ(component->Renderer().Picture().Width(), 70);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 50; ++x) {
      const bool inside = x < 40 && y >= 10;
      const uint32_t pixel = bits[static_cast<int64_t>(39 - y) * 50 + x];
      if (!inside) {
        ASSERT_EQ(pixel, 0x123456u) << x << "," << y;
      }
    }
  }
  // Nothing to draw into: no rectangle, no buffer.
  component->SetRect(SondrelRect{10, 10, 10, 30});
  component->Render(&buffer, &reader);
  component->Render(nullptr, &reader);
}

// The properties come back as they were set, the layer's own left out, and
// the mesh settings are offered.
TEST(MilkRender, PropertiesComeBackAsSet) {
  PropertySet in;
  in.Add("OnEquation", "x", kPropertyText, "");
  in.Add("zoom", "1.01", kPropertyText, "");
  in.Add("per_frame", "zoom = 1;", kPropertyTextButton, "Edit...");
  ComponentPtr component(new MilkComponent());
  component->SetProperties(&in);
  PropertySet out;
  component->GetProperties(&out);
  ASSERT_EQ(out.Size(), 4);
  EXPECT_EQ(out.entries[0].Name(), "zoom");
  EXPECT_EQ(out.entries[1].Name(), "per_frame");
  EXPECT_EQ(out.entries[1].kind, kPropertyTextButton);
  EXPECT_EQ(out.entries[1].Choices(), "Edit...");
  EXPECT_EQ(out.entries[2].Name(), "MeshWidth");
  EXPECT_EQ(out.entries[3].Name(), "MeshHeight");
}

// The library offers the component under its GUID, in a group of its own,
// and what the catalogue creates plays a preset.
TEST(MilkRender, LibraryOffersTheComponent) {
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({std::string(SONDREL_MODULE_DIR) + "/zfx_milk.so"});
  const int32_t index = catalogue.FindByGuid(kMilkGuid);
  ASSERT_GE(index, 0);
  EXPECT_STREQ(catalogue.RecordAt(index)->name, "MilkDrop Preset");
  EXPECT_EQ(catalogue.RecordAt(index)->category, kMilkCategory);
  Component* component = nullptr;
  ASSERT_EQ(catalogue.CreateByGuid(kMilkGuid, &component), 0);
  ASSERT_NE(component, nullptr);
  PropertySet set;
  set.Add("nWaveMode", "0", kPropertyText, "");
  component->SetProperties(&set);
  component->SetRect(SondrelRect{0, 0, 64, 48});
  FrameBuffer buffer;
  ASSERT_EQ(buffer.Create(64, 48, 1), 0);
  FakePlayDataReader reader = SteadyReader();
  for (int i = 0; i < 3; ++i) component->Render(&buffer, &reader);
  const auto* bits = static_cast<const uint32_t*>(buffer.GetBits(0));
  EXPECT_TRUE(std::any_of(bits, bits + 64 * 48, [](uint32_t p) { return p != 0; }));
  component->Destroy(kDestroyFreesObject);
}

}  // namespace
}  // namespace sondrel::milk

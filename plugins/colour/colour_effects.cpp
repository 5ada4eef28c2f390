// zfx_colour: effects that change the colours of the pixels already in the
// group buffer, one pixel at a time: colour map, colour modifier, simple
// colour and film.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/gradient.h"
#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/plugin_table.h"

namespace sondrel::fx {
namespace {

// Shared by CycleOnBeat and OnlyOnBeat; Draw tests the stored value with != 0, so 0 is off and any
// other value is on.
constexpr Choice kOffOn[] = {{"Off", "0"}, {"On", "1"}};

// ===== Colour Map ==========================================================

constexpr Choice kGradients[] = {
    {"Fire", "0x000000,0x600000,0xE04000,0xFFB000,0xFFFFC0"},
    {"Ice", "0x000000,0x002060,0x2080E0,0xA0E0FF,0xFFFFFF"},
    {"Rainbow", "0x000000,0xFF0000,0xFFFF00,0x00FF00,0x00FFFF,0x0000FF,0xFF00FF,0xFFFFFF"},
    {"Neon", "0x000000,0x400060,0xFF00A0,0x00FFFF,0xFFFFFF"},
    {"Grey", "0x000000,0xFFFFFF"},
    {"Sunset", "0x000010,0x300060,0xC02060,0xFF8040,0xFFE0A0"},
};
// Length limit handed to TextProperty for the gradient's key text.
constexpr size_t kMaxKeysText = 256;
// How far the gradient turns on each beat when it cycles: an eighth.
constexpr int32_t kCycleStep = 32;

// Luminance mapped through a gradient of up to eight keys; the gradient can
// turn by an eighth on every beat.
class ColourMap final : public Effect {
 public:
  // Calling PropertiesChanged here builds gradient_ from the default keys before the first Draw;
  // without it the gradient stays all zeros until a property is set.
  ColourMap() {
    TextProperty("Gradient", &keys_, kMaxKeysText, kGradients, std::size(kGradients));
    IntChoice("CycleOnBeat", &cycle_, kOffOn);
    PropertiesChanged();
  }

 protected:
  // Rebuilds the 256-entry gradient on every set. offset_ is left alone, so a gradient that has
  // been cycled keeps its turn.
  void PropertiesChanged() override { BuildGradient(keys_, gradient_); }

  // On each beat frame with cycling on, the offset moves by kCycleStep and wraps with & 0xFF. For
  // example, 224 + 32 = 256 wraps to 0, so eight beats bring the gradient back to where it
  // started.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    if (cycle_ != 0 && music.beat) {
      offset_ = (offset_ + kCycleStep) & 0xFF;
    }
    // table_ is the gradient turned by the offset, rebuilt every frame. With offset 32, entry 240
    // reads gradient_[16].
    for (int32_t i = 0; i < 256; ++i) {
      table_[i] = gradient_[(i + offset_) & 0xFF];
    }
    const Simd simd = BestSimd();
    // Rows are shared out in bands over the render threads; first and end count from the area's
    // top.
    bands_.ForEach(area.Height(), area.Width(), [&](int32_t first, int32_t end) {
      for (int32_t y = area.top + first; y < area.top + end; ++y) {
        MapLuminance(pixels.Row(y) + area.left, area.Width(), table_, simd);
      }
    });
  }

 private:
  std::string keys_ = kGradients[0].stored;
  int32_t cycle_ = 1;
  int32_t offset_ = 0;
  uint32_t gradient_[256] = {};
  uint32_t table_[256] = {};
};

// ===== Colour Modifier =====================================================

constexpr Choice kFollow[] = {
    {"Nothing", "0"}, {"Brightness", "1"}, {"Saturation", "2"}, {"Hue", "3"}, {"All", "4"}};
// Shared by Contrast and Saturation.
constexpr Choice kPercents[] = {{"50", "50"}, {"100", "100"}, {"150", "150"}, {"200", "200"}};
constexpr Choice kBrightness[] = {{"-50", "-50"}, {"0", "0"}, {"25", "25"}, {"50", "50"}};
constexpr Choice kHues[] = {{"0", "0"}, {"60", "60"}, {"120", "120"}, {"180", "180"}};
// Fixed-point scale for the int16 matrix, so a weight of 1.0 is stored as 256.
constexpr float kFixedOne = 256.0f;

// Brightness (percent added), contrast and saturation (percent of the
// original) and hue (degrees turned); the level of the music can push one or
// all of them further.
class ColourModifier final : public Effect {
 public:
  ColourModifier() {
    FloatProperty("Brightness", &brightness_, -100, 100, kBrightness, std::size(kBrightness));
    FloatProperty("Contrast", &contrast_, 0, 400, kPercents, std::size(kPercents));
    FloatProperty("Saturation", &saturation_, 0, 400, kPercents, std::size(kPercents));
    FloatProperty("Hue", &hue_, -360, 360, kHues, std::size(kHues));
    IntChoice("FollowLevel", &follow_, kFollow);
  }

 protected:
  // follow_ 4 pushes all three values, 1 to 3 push one each. For example, level 0.5 following
  // Brightness adds 30 to the brightness.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    const float push = music.level;
    const bool all = follow_ == 4;
    const float brightness = brightness_ + ((all || follow_ == 1) ? push * 60 : 0);
    const float saturation = saturation_ + ((all || follow_ == 2) ? push * 150 : 0);
    const float hue = hue_ + ((all || follow_ == 3) ? push * 180 : 0);
    const float contrast = contrast_ / 100;
    for (int32_t i = 0; i < 256; ++i) {
      // Contrast works about 128 and brightness percent is scaled by 2.55, then the result is
      // clamped and truncated. Contrast 150 at i = 200 gives 72 * 1.5 + 128 = 236.
      const float v = (static_cast<float>(i) - 128) * contrast + 128 + brightness * 2.55f;
      levels_[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    const float s = saturation / 100;
    const float angle = hue * std::numbers::pi_v<float> / 180;
    // With saturation 100 and hue 0, u is 1 and w is 0.
    const float u = s * std::cos(angle), w = s * std::sin(angle);
    const float m[9] = {
        0.299f + 0.701f * u + 0.168f * w, 0.587f - 0.587f * u + 0.330f * w,
        0.114f - 0.114f * u - 0.497f * w, 0.299f - 0.299f * u - 0.328f * w,
        0.587f + 0.413f * u + 0.035f * w, 0.114f - 0.114f * u + 0.292f * w,
        0.299f - 0.300f * u + 1.250f * w, 0.587f - 0.588f * u - 1.050f * w,
        0.114f + 0.886f * u - 0.203f * w,
    };
    // Each entry is rounded to 256ths. At u = 1 and w = 0, entries 0, 4 and 8 come out as 256, and
    // entries 6 and 7 (-0.001) round to 0, so the defaults count as identity.
    int16_t matrix[9];
    bool identity = true;
    for (int32_t k = 0; k < 9; ++k) {
      matrix[k] = static_cast<int16_t>(std::lround(m[k] * kFixedOne));
      identity = identity && matrix[k] == (k % 4 == 0 ? 256 : 0);
    }
    // flat is true when the level table maps every value to itself. With both identity and flat
    // true no pixel would change, so Draw returns before touching any.
    bool flat = true;
    for (int32_t i = 0; i < 256; ++i) flat = flat && levels_[i] == i;
    const Simd simd = BestSimd();
    if (identity && flat) return;
    bands_.ForEach(area.Height(), area.Width(), [&](int32_t first, int32_t end) {
      for (int32_t y = area.top + first; y < area.top + end; ++y) {
        uint32_t* run = pixels.Row(y) + area.left;
        // The mix runs before the level table, so contrast and brightness apply to the mixed
        // colours.
        if (!identity) MixChannels(run, area.Width(), matrix, simd);
        if (!flat) MapChannels(run, area.Width(), levels_, levels_, levels_, simd);
      }
    });
  }

 private:
  float brightness_ = 0;
  float contrast_ = 100;
  float saturation_ = 100;
  float hue_ = 0;
  int32_t follow_ = 0;
  uint8_t levels_[256] = {};
};

// ===== Simple Colour =======================================================

constexpr Choice kSimpleModes[] = {
    {"Invert", "0"}, {"Shift Channels", "1"}, {"Shift Channels Back", "2"}, {"Interleave", "3"}};
// Interleave's default distances; IntProperty accepts any shift from 0 to 4096.
constexpr Choice kShifts[] = {{"2", "2"}, {"8", "8"}, {"16", "16"}, {"32", "32"}};

// Invert, a turn of the channels, or interleave (every other row slid
// sideways, the rows between slid back), always or only on beats.
class SimpleColour final : public Effect {
 public:
  SimpleColour() {
    IntChoice("Mode", &mode_, kSimpleModes);
    IntChoice("OnlyOnBeat", &onBeat_, kOffOn);
    IntProperty("Shift", &shift_, 0, 4096, kShifts, std::size(kShifts));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    // With OnlyOnBeat set, frames without a beat leave the pixels as they are.
    if (onBeat_ != 0 && !music.beat) {
      return;
    }
    const Simd simd = BestSimd();
    const int32_t width = area.Width();
    // Interleave runs on one thread because every row goes through the one line_ buffer. The shift
    // is taken modulo the width, so 8 in a width of 5 slides by 3.
    if (mode_ == 3) {
      const int32_t shift = shift_ % width;
      if (shift == 0) return;
      line_.resize(static_cast<size_t>(width));
      for (int32_t y = area.top; y < area.bottom; ++y) {
        uint32_t* run = pixels.Row(y) + area.left;
        // Even rows, counted from the area's top, read from x + shift and so slide left. Odd rows
        // use width - shift and slide right by the same amount.
        const int32_t by = ((y - area.top) & 1) ? width - shift : shift;
        // The row is copied first because writing it in place would read pixels that have already
        // moved.
        std::copy(run, run + width, line_.begin());
        for (int32_t x = 0; x < width; ++x) {
          run[x] = line_[static_cast<size_t>((x + by) % width)];
        }
      }
      return;
    }
    bands_.ForEach(area.Height(), width, [&](int32_t first, int32_t end) {
      for (int32_t y = area.top + first; y < area.top + end; ++y) {
        uint32_t* run = pixels.Row(y) + area.left;
        if (mode_ == 0) {
          // The XOR inverts the three low bytes and leaves the top byte as it is.
          XorPixels(run, width, 0xFFFFFF, simd);
        } else {
          // Any mode other than 0 and 3 is passed to RotateChannels as it stands.
          RotateChannels(run, width, mode_, simd);
        }
      }
    });
  }

 private:
  int32_t mode_ = 0;
  int32_t onBeat_ = 0;
  int32_t shift_ = 8;
  std::vector<uint32_t> line_;
};

// ===== Film ================================================================

constexpr Choice kGrains[] = {{"0", "0"}, {"8", "8"}, {"16", "16"}, {"32", "32"}};
// Also used for Flicker.
constexpr Choice kScanlines[] = {{"0", "0"}, {"25", "25"}, {"50", "50"}, {"75", "75"}};

// Grain that changes every frame, darker scanlines on every other row and a
// flicker of the whole picture that a beat makes stronger.
class Film final : public Effect {
 public:
  Film() {
    IntProperty("Grain", &grain_, 0, 128, kGrains, std::size(kGrains));
    IntProperty("Scanlines", &scanlines_, 0, 100, kScanlines, std::size(kScanlines));
    IntProperty("Flicker", &flicker_, 0, 100, kScanlines, std::size(kScanlines));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    // random_ moves once a frame. A beat gives full flicker, other frames 0.3 of it. Flicker 25 on
    // a beat with Unit() at 0.5 takes 0.25 * 0.5 * 128 = 16 off, so base is 240, and scanlines 25
    // give dark = 180.
    random_.Next();
    const float flicker = static_cast<float>(flicker_) / 100 * (music.beat ? 1.0f : 0.3f);
    const int32_t base = 256 - static_cast<int32_t>(flicker * random_.Unit() * 128);
    const int32_t dark = base * (100 - scanlines_) / 100;
    const Simd simd = BestSimd();
    // The seed follows frame_, so the grain changes every frame. Each row adds y times a constant,
    // so rows get different grain.
    const auto seed = static_cast<uint32_t>(frame_) * 0x51ED27u;
    bands_.ForEach(area.Height(), area.Width(), [&](int32_t first, int32_t end) {
      for (int32_t y = area.top + first; y < area.top + end; ++y) {
        FilmPixels(pixels.Row(y) + area.left, area.Width(), seed + static_cast<uint32_t>(y) * 7919u,
                   grain_, (y & 1) ? dark : base, simd);
      }
    });
  }

 private:
  int32_t grain_ = 16;
  int32_t scanlines_ = 25;
  int32_t flicker_ = 25;
  Lcg random_{7};
};

// One factory for each effect type listed in kTypes.
template <class T>
Component* Make() {
  return new T;
}

// Each entry gives the type's id string, its display name, its category and its factory.
constexpr PluginType kTypes[] = {
    {"{6F3A1C2E-7B4D-4E8A-9C15-2D8E0F4B7A31}", "Colour Map", kCategoryTransform, &Make<ColourMap>},
    {"{A84E2B19-3C7F-4D62-B0A5-9E1D6C3F8B42}", "Colour Modifier", kCategoryTransform,
     &Make<ColourModifier>},
    {"{2C9B7E41-D56A-4F38-8E0B-5A3C1D7F9E63}", "Simple Colour", kCategoryTransform,
     &Make<SimpleColour>},
    {"{D17F5A83-4B2E-4C96-A3D0-8F6E2B9C1A74}", "Film", kCategoryTransform, &Make<Film>},
};

}  // namespace
}  // namespace sondrel::fx

// Publishes kTypes as this library's list of types.
SONDREL_FX_EXPORT_TYPES(sondrel::fx::kTypes)

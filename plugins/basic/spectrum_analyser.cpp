// Spectrum Analyser: vertical bars rising from the bottom of the rectangle,
// one per band of the spectrum, bands spaced evenly on a logarithmic scale
// from bin 1 to bin 511. Each bar falls back slowly after a peak.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/effect.h"

namespace sondrel {
namespace {

constexpr PropertyChoice kBarChoices[] = {
    {"8", "8"},
    {"16", "16"},
    {"32", "32"},
    {"64", "64"},
};
// "Channel": which block's spectrum; "Both" takes their mean.
constexpr PropertyChoice kChannelChoices[] = {
    {"First", "0"},
    {"Second", "1"},
    {"Both", "2"},
};
constexpr int32_t kChannelBoth = 2;
// "Falloff": spectrum units (0 to 255) a bar may fall per frame.
constexpr PropertyChoice kFalloffChoices[] = {
    {"Slow", "4"},
    {"Medium", "12"},
    {"Fast", "32"},
    {"None", "255"},
};
constexpr int32_t kMaxBars = 256;
constexpr int32_t kMaxLevel = 255;
constexpr SondrelColor kDefaultColor = 0x00FF80;
constexpr int32_t kDefaultBars = 32;
constexpr int32_t kDefaultFalloff = 12;
// Bars this wide or wider leave their last column empty as a gap.
constexpr int32_t kGapFromWidth = 3;

class SpectrumAnalyser final : public fx::Effect {
 public:
  SpectrumAnalyser() {
    IgnoreIntsOutOfRange();
    ColorProperty("Color", &color_);
    IntProperty("Bars", &bars_, 1, kMaxBars, kBarChoices,
                static_cast<int32_t>(std::size(kBarChoices)));
    IntProperty("Channel", &channel_, 0, kChannelBoth, kChannelChoices,
                static_cast<int32_t>(std::size(kChannelChoices)), kPropertyChoiceOnly);
    IntProperty("Falloff", &falloff_, 1, kMaxLevel, kFalloffChoices,
                static_cast<int32_t>(std::size(kFalloffChoices)));
    ComputeBands();
  }

 protected:
  // Every set, whatever it names, starts the bars again from silence.
  void PropertiesChanged() override { ComputeBands(); }

  void Draw(const fx::Pixels& pixels, const fx::Area& area, const fx::Music& music,
            FrameBuffer*) override {
    // Without the reader's own block there is nothing to show.
    if (music.reader == nullptr || music.reader->GetAudioData() == nullptr) {
      return;
    }
    const PlayAudioData* audio = music.audio;
    const int32_t height = area.bottom - area.top;
    // The bars share out the rectangle of the latest layout (at least a
    // pixel wide), not its visible part, so a rectangle half off the bitmap
    // shows half of the bars.
    const int64_t fullWidth = std::max<int64_t>(int64_t{rect_.right} - rect_.left, 1);
    for (int32_t bar = 0; bar < bars_; ++bar) {
      int32_t value = 0;
      for (int32_t bin = edges_[bar]; bin < edges_[bar + 1]; ++bin) {
        value = std::max(value, BinValue(*audio, bin));
      }
      levels_[bar] = std::max(value, levels_[bar] - falloff_);
      const auto x0 = static_cast<int32_t>(rect_.left + bar * fullWidth / bars_);
      auto x1 = static_cast<int32_t>(rect_.left + (bar + 1) * fullWidth / bars_);
      // In 64 bits: one bar of the widest rectangles spans more than INT_MAX.
      if (int64_t{x1} - x0 >= kGapFromWidth) {
        --x1;
      }
      const int32_t top = area.bottom - levels_[bar] * height / kMaxLevel;
      fx::FillArea(pixels, bands_,
                   {std::max(x0, area.left), top, std::min(x1, area.right), area.bottom}, color_);
    }
  }

 private:
  int32_t BinValue(const PlayAudioData& audio, int32_t bin) const {
    switch (channel_) {
      case 0:
        return audio.firstSpectrum[bin];
      case 1:
        return audio.secondSpectrum[bin];
      default:
        return (audio.firstSpectrum[bin] + audio.secondSpectrum[bin]) / 2;
    }
  }

  // Band b covers bins edges_[b] up to edges_[b + 1]: edges at 512^(b / bars),
  // at least one bin each, the last ending at bin 512.
  void ComputeBands() {
    const double top = kPlaySpectrumBins;
    int32_t edge = 1;
    edges_[0] = edge;
    for (int32_t b = 1; b <= bars_; ++b) {
      const auto ideal = static_cast<int32_t>(std::pow(top, static_cast<double>(b) / bars_));
      edge = std::min(std::max(ideal, edge + 1), kPlaySpectrumBins);
      edges_[b] = edge;
    }
    levels_.fill(0);
  }

  SondrelColor color_ = kDefaultColor;
  int32_t bars_ = kDefaultBars;
  int32_t channel_ = kChannelBoth;
  int32_t falloff_ = kDefaultFalloff;
  std::array<int32_t, kMaxBars + 1> edges_{};
  std::array<int32_t, kMaxBars> levels_{};
};

}  // namespace

Component* NewSpectrumAnalyser() { return new SpectrumAnalyser; }

}  // namespace sondrel

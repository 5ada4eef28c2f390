// Spectrum Analyser: vertical bars rising from the bottom of the rectangle,
// one per band of the spectrum, bands spaced evenly on a logarithmic scale
// from bin 1 to bin 511. Each bar falls back slowly after a peak.
#include <algorithm>
#include <array>
#include <cmath>

#include "basic_component.h"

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

class SpectrumAnalyser final : public BasicComponent {
 public:
  SpectrumAnalyser() { ComputeBands(); }

  int32_t GetProperties(PropertySet* set) override {
    AddColor(set, "Color", color_);
    set->AddInt("Bars", bars_, kBarChoices);
    set->AddInt("Channel", channel_, kChannelChoices, kPropertyChoiceOnly);
    set->AddInt("Falloff", falloff_, kFalloffChoices);
    return 0;
  }

  // Every set, whatever it names, starts the bars again from silence.
  int32_t SetProperties(PropertySet* set) override {
    BasicComponent::SetProperties(set);
    ComputeBands();
    return 0;
  }

  int32_t Render(FrameBuffer* target, PlayDataReader* reader) override {
    const PlayAudioData* audio = AudioOf(reader);
    PixelView view;
    SondrelRect area;
    if (audio == nullptr || !VisibleArea(target, &view, &area)) {
      return 0;
    }
    const int32_t height = area.bottom - area.top;
    // The bars share out the rectangle of the latest layout, not its visible
    // part, so a rectangle half off the bitmap shows half of the bars.
    const int64_t fullWidth = LayoutWidth();
    for (int32_t bar = 0; bar < bars_; ++bar) {
      int32_t value = 0;
      for (int32_t bin = bands_[bar]; bin < bands_[bar + 1]; ++bin) {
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
      view.Fill({std::max(x0, area.left), top, std::min(x1, area.right), area.bottom}, color_);
    }
    return 0;
  }

 protected:
  void TakeProperty(const std::string& name, const PropertyEntry& entry) override {
    if (name == "Color") {
      ReadColor(entry, &color_);
    } else if (name == "Bars") {
      ReadInt(entry, kBarChoices, 1, kMaxBars, &bars_);
    } else if (name == "Channel") {
      ReadInt(entry, kChannelChoices, 0, kChannelBoth, &channel_);
    } else if (name == "Falloff") {
      ReadInt(entry, kFalloffChoices, 1, kMaxLevel, &falloff_);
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

  // Band b covers bins bands_[b] up to bands_[b + 1]: edges at 512^(b / bars),
  // at least one bin each, the last ending at bin 512.
  void ComputeBands() {
    const double top = kPlaySpectrumBins;
    int32_t edge = 1;
    bands_[0] = edge;
    for (int32_t b = 1; b <= bars_; ++b) {
      const auto ideal = static_cast<int32_t>(std::pow(top, static_cast<double>(b) / bars_));
      edge = std::min(std::max(ideal, edge + 1), kPlaySpectrumBins);
      bands_[b] = edge;
    }
    levels_.fill(0);
  }

  SondrelColor color_ = kDefaultColor;
  int32_t bars_ = kDefaultBars;
  int32_t channel_ = kChannelBoth;
  int32_t falloff_ = kDefaultFalloff;
  std::array<int32_t, kMaxBars + 1> bands_{};
  std::array<int32_t, kMaxBars> levels_{};
};

}  // namespace

Component* NewSpectrumAnalyser() { return new SpectrumAnalyser; }

}  // namespace sondrel

// Oscilloscope: the waveform of one block of samples drawn across the
// rectangle as a connected line about its middle.
#include <algorithm>

#include "basic_component.h"

namespace sondrel {
namespace {

constexpr PropertyChoice kChannelChoices[] = {
    {"First", "0"},
    {"Second", "1"},
};
// "Scale": percent of half the rectangle's height that a full-scale sample
// reaches; louder parts are cut at the edge.
constexpr PropertyChoice kScaleChoices[] = {
    {"50", "50"},
    {"100", "100"},
    {"200", "200"},
    {"400", "400"},
};
constexpr SondrelColor kDefaultColor = 0xFFFFFF;
constexpr int32_t kDefaultScale = 100;
constexpr int32_t kMaxScale = 1000;
constexpr int64_t kFullScale = 128;
constexpr int64_t kPercent = 100;

class Oscilloscope final : public BasicComponent {
 public:
  int32_t GetProperties(PropertySet* set) override {
    set->Add("Color", FormatColor(color_).c_str(), kPropertyText, "");
    set->AddInt("Channel", channel_, kChannelChoices, kPropertyChoiceOnly);
    set->AddInt("Scale", scale_, kScaleChoices);
    return 0;
  }

  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      const PropertyEntry& entry = set->entries[i];
      const std::string name = entry.Name();
      if (name == "Color") {
        ParseColor(entry.Value(), &color_);
      } else if (name == "Channel") {
        ReadInt(entry, kChannelChoices, 0, 1, &channel_);
      } else if (name == "Scale") {
        ReadInt(entry, kScaleChoices, 1, kMaxScale, &scale_);
      }
    }
    return 0;
  }

  int32_t Render(FrameBuffer* target, PlayDataReader* reader) override {
    const PixelView view = CurrentPixels(target);
    const PlayAudioData* audio = reader != nullptr ? reader->GetAudioData() : nullptr;
    if (view.bits == nullptr || audio == nullptr) {
      return 0;
    }
    const SondrelRect area = ClippedRect({view.width, view.height});
    if (area.right <= area.left || area.bottom <= area.top) {
      return 0;
    }
    const int8_t* samples = channel_ == 0 ? audio->first : audio->second;
    // Positions follow the rectangle of the latest layout; the visible part
    // is what survives the cut to the bitmap.
    const int64_t fullWidth = std::max<int64_t>(int64_t{rect_.right} - rect_.left, 1);
    const int64_t halfHeight = (int64_t{rect_.bottom} - rect_.top) / 2;
    const int64_t middle = rect_.top + halfHeight;
    int32_t previous = 0;
    for (int32_t x = area.left; x < area.right; ++x) {
      const int64_t index = (int64_t{x} - rect_.left) * kPlayBlockSamples / fullWidth;
      const int64_t offset = samples[index] * scale_ * halfHeight / (kFullScale * kPercent);
      const auto y = static_cast<int32_t>(
          std::clamp<int64_t>(middle - offset, area.top, area.bottom - 1));
      // Joins this column to the last one with a vertical run.
      const int32_t from = x == area.left ? y : std::min(previous, y);
      const int32_t to = x == area.left ? y : std::max(previous, y);
      for (int32_t row = from; row <= to; ++row) {
        view.Row(row)[x] = color_;
      }
      previous = y;
    }
    return 0;
  }

 private:
  SondrelColor color_ = kDefaultColor;
  int32_t channel_ = 0;
  int32_t scale_ = kDefaultScale;
};

}  // namespace

Component* NewOscilloscope() { return new Oscilloscope; }

}  // namespace sondrel

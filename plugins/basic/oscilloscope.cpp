// Oscilloscope: the waveform of one block of samples drawn across the
// rectangle as a connected line about its middle.
#include <algorithm>
#include <iterator>

#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/effect.h"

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

class Oscilloscope final : public fx::Effect {
 public:
  Oscilloscope() {
    IgnoreIntsOutOfRange();
    ColorProperty("Color", &color_);
    IntProperty("Channel", &channel_, 0, 1, kChannelChoices,
                static_cast<int32_t>(std::size(kChannelChoices)), kPropertyChoiceOnly);
    IntProperty("Scale", &scale_, 1, kMaxScale, kScaleChoices,
                static_cast<int32_t>(std::size(kScaleChoices)));
  }

 protected:
  void Draw(const fx::Pixels& view, const fx::Area& area, const fx::Music& music,
            FrameBuffer*) override {
    // Without the reader's own block there is no wave to draw.
    if (music.reader == nullptr || music.reader->GetAudioData() == nullptr) {
      return;
    }
    const int8_t* samples = channel_ == 0 ? music.audio->first : music.audio->second;
    // Positions follow the rectangle of the latest layout, at least a pixel
    // wide; the visible part is what survives the cut to the bitmap.
    const int64_t fullWidth = std::max<int64_t>(int64_t{rect_.right} - rect_.left, 1);
    const int64_t halfHeight = (int64_t{rect_.bottom} - rect_.top) / 2;
    const int64_t middle = rect_.top + halfHeight;
    int32_t previous = 0;
    for (int32_t x = area.left; x < area.right; ++x) {
      const int64_t index = (int64_t{x} - rect_.left) * kPlayBlockSamples / fullWidth;
      const int64_t offset = samples[index] * scale_ * halfHeight / (kFullScale * kPercent);
      const auto y =
          static_cast<int32_t>(std::clamp<int64_t>(middle - offset, area.top, area.bottom - 1));
      // Joins this column to the last one with a vertical run.
      const int32_t from = x == area.left ? y : std::min(previous, y);
      const int32_t to = x == area.left ? y : std::max(previous, y);
      for (int32_t row = from; row <= to; ++row) {
        view.Row(row)[x] = color_;
      }
      previous = y;
    }
  }

 private:
  SondrelColor color_ = kDefaultColor;
  int32_t channel_ = 0;
  int32_t scale_ = kDefaultScale;
};

}  // namespace

Component* NewOscilloscope() { return new Oscilloscope; }

}  // namespace sondrel

// Fade Out: darkens the pixels already in its rectangle a little every frame,
// so that what earlier layers drew leaves a fading trail.
#include <iterator>

#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/pixel_runs.h"

namespace sondrel {
namespace {

// "Amount": how much of each channel goes per frame, in 256ths.
constexpr PropertyChoice kAmountChoices[] = {
    {"Slow", "4"},
    {"Medium", "16"},
    {"Fast", "64"},
    {"Full", "256"},
};
constexpr int32_t kDefaultAmount = 16;
constexpr int32_t kMaxAmount = 256;

class FadeOut final : public fx::Effect {
 public:
  FadeOut() {
    IgnoreIntsOutOfRange();
    IntProperty("Amount", &amount_, 0, kMaxAmount, kAmountChoices,
                static_cast<int32_t>(std::size(kAmountChoices)));
  }

 protected:
  void Draw(const fx::Pixels& pixels, const fx::Area& area, const fx::Music&,
            FrameBuffer*) override {
    // Each channel keeps (256 - amount) / 256 of itself, rounded down; the
    // top byte becomes 0, so even amount 0 is a pass over the pixels.
    const auto keep = static_cast<uint32_t>(kMaxAmount - amount_);
    const fx::Simd simd = fx::BestSimd();
    fx::ForEachRun(pixels, bands_, area,
                   [&](uint32_t* run, int64_t count) { fx::FadePixels(run, count, keep, simd); });
  }

 private:
  int32_t amount_ = kDefaultAmount;
};

}  // namespace

Component* NewFadeOut() { return new FadeOut; }

}  // namespace sondrel

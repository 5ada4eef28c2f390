// Fade Out: darkens the pixels already in its rectangle a little every frame,
// so that what earlier layers drew leaves a fading trail.
#include "basic_component.h"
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

class FadeOut final : public BasicComponent {
 public:
  int32_t GetProperties(PropertySet* set) override {
    set->AddInt("Amount", amount_, kAmountChoices);
    return 0;
  }

  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    PixelView view;
    SondrelRect area;
    if (!VisibleArea(target, &view, &area)) {
      return 0;
    }
    // Each channel keeps (256 - amount) / 256 of itself, rounded down; the
    // top byte becomes 0, so even amount 0 is a pass over the pixels.
    const auto keep = static_cast<uint32_t>(kMaxAmount - amount_);
    const fx::Simd simd = fx::BestSimd();
    view.ForEachRun(area, [&](uint32_t* run, int64_t count) { fx::FadePixels(run, count, keep, simd); });
    return 0;
  }

 protected:
  void TakeProperty(const std::string& name, const PropertyEntry& entry) override {
    if (name == "Amount") {
      ReadInt(entry, kAmountChoices, 0, kMaxAmount, &amount_);
    }
  }

 private:
  int32_t amount_ = kDefaultAmount;
};

}  // namespace

Component* NewFadeOut() { return new FadeOut; }

}  // namespace sondrel

// Fade Out: darkens the pixels already in its rectangle a little every frame,
// so that what earlier layers drew leaves a fading trail.
#include "basic_component.h"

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
    // Red and blue scale together in one product; 0xFF00FF * 256 still fits.
    const auto keep = static_cast<uint32_t>(kMaxAmount - amount_);
    for (int32_t y = area.top; y < area.bottom; ++y) {
      uint32_t* row = view.Row(y);
      for (int32_t x = area.left; x < area.right; ++x) {
        const uint32_t pixel = row[x];
        row[x] = (((pixel & 0xFF00FFu) * keep >> 8) & 0xFF00FFu) |
                 (((pixel & 0x00FF00u) * keep >> 8) & 0x00FF00u);
      }
    }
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

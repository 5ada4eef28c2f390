// Clear Screen: fills its rectangle with one colour every frame.
#include "basic_component.h"

namespace sondrel {
namespace {

constexpr SondrelColor kDefaultColor = 0x000000;

class ClearScreen final : public BasicComponent {
 public:
  int32_t GetProperties(PropertySet* set) override {
    set->Add("Color", FormatColor(color_).c_str(), kPropertyText, "");
    return 0;
  }

  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      if (set->entries[i].Name() == "Color") {
        ParseColor(set->entries[i].Value(), &color_);
      }
    }
    return 0;
  }

  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    const PixelView view = CurrentPixels(target);
    if (view.bits == nullptr) {
      return 0;
    }
    const SondrelRect area = ClippedRect({view.width, view.height});
    for (int32_t y = area.top; y < area.bottom; ++y) {
      uint32_t* row = view.Row(y);
      for (int32_t x = area.left; x < area.right; ++x) {
        row[x] = color_;
      }
    }
    return 0;
  }

 private:
  SondrelColor color_ = kDefaultColor;
};

}  // namespace

Component* NewClearScreen() { return new ClearScreen; }

}  // namespace sondrel

// Clear Screen: fills its rectangle with one colour every frame.
#include "basic_component.h"

namespace sondrel {
namespace {

constexpr SondrelColor kDefaultColor = 0x000000;

class ClearScreen final : public BasicComponent {
 public:
  int32_t GetProperties(PropertySet* set) override {
    AddColor(set, "Color", color_);
    return 0;
  }

  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    PixelView view;
    SondrelRect area;
    if (VisibleArea(target, &view, &area)) {
      view.Fill(area, color_);
    }
    return 0;
  }

 protected:
  void TakeProperty(const std::string& name, const PropertyEntry& entry) override {
    if (name == "Color") {
      ReadColor(entry, &color_);
    }
  }

 private:
  SondrelColor color_ = kDefaultColor;
};

}  // namespace

Component* NewClearScreen() { return new ClearScreen; }

}  // namespace sondrel

// Clear Screen: fills its rectangle with one colour every frame.
#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/effect.h"

namespace sondrel {
namespace {

constexpr SondrelColor kDefaultColor = 0x000000;

class ClearScreen final : public fx::Effect {
 public:
  ClearScreen() {
    IgnoreIntsOutOfRange();
    ColorProperty("Color", &color_);
  }

 protected:
  void Draw(const fx::Pixels& pixels, const fx::Area& area, const fx::Music&,
            FrameBuffer*) override {
    fx::FillArea(pixels, bands_, area, color_);
  }

 private:
  SondrelColor color_ = kDefaultColor;
};

}  // namespace

Component* NewClearScreen() { return new ClearScreen; }

}  // namespace sondrel

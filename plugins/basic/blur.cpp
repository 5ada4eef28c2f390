// Blur: softens the pixels already in its rectangle with a box filter, one
// pass along the rows and one along the columns. Near the rectangle's edges
// the box holds only the pixels inside it.
#include <algorithm>
#include <vector>

#include "basic_component.h"

namespace sondrel {
namespace {

// "Radius": pixels on each side of the centre that the box takes in.
constexpr PropertyChoice kRadiusChoices[] = {
    {"1", "1"},
    {"2", "2"},
    {"3", "3"},
    {"4", "4"},
};
constexpr int32_t kDefaultRadius = 1;
constexpr int32_t kMaxRadius = 32;

// Averages `count` pixels that lie `stride` apart, in place, through the copy
// in `scratch`.
void BoxLine(uint32_t* first, int32_t count, int64_t stride, int32_t radius,
             uint32_t* scratch) {
  for (int32_t i = 0; i < count; ++i) {
    scratch[i] = first[i * stride];
  }
  uint32_t red = 0, green = 0, blue = 0;
  const auto add = [&](uint32_t pixel) {
    red += pixel >> 16 & 0xFF;
    green += pixel >> 8 & 0xFF;
    blue += pixel & 0xFF;
  };
  const auto remove = [&](uint32_t pixel) {
    red -= pixel >> 16 & 0xFF;
    green -= pixel >> 8 & 0xFF;
    blue -= pixel & 0xFF;
  };
  // The box of pixel i is [i - radius, i + radius] within the line.
  int32_t high = std::min(radius, count - 1);
  for (int32_t i = 0; i <= high; ++i) {
    add(scratch[i]);
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t low = std::max(i - radius, 0);
    const auto size = static_cast<uint32_t>(high - low + 1);
    first[i * stride] = (red / size) << 16 | (green / size) << 8 | blue / size;
    if (i + radius + 1 < count) {
      high = i + radius + 1;
      add(scratch[high]);
    }
    if (i - radius >= 0) {
      remove(scratch[i - radius]);
    }
  }
}

class Blur final : public BasicComponent {
 public:
  int32_t GetProperties(PropertySet* set) override {
    set->AddInt("Radius", radius_, kRadiusChoices);
    return 0;
  }

  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      if (set->entries[i].Name() == "Radius") {
        ReadInt(set->entries[i], kRadiusChoices, 1, kMaxRadius, &radius_);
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
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
      return 0;
    }
    // Grows only when the area does, not from frame to frame.
    const auto longest = static_cast<size_t>(std::max(width, height));
    if (scratch_.size() < longest) {
      scratch_.resize(longest);
    }
    for (int32_t y = area.top; y < area.bottom; ++y) {
      BoxLine(view.Row(y) + area.left, width, 1, radius_, scratch_.data());
    }
    // Rows lie bottom-up, so going down the picture steps back in memory.
    for (int32_t x = area.left; x < area.right; ++x) {
      BoxLine(view.Row(area.top) + x, height, -static_cast<int64_t>(view.width), radius_,
              scratch_.data());
    }
    return 0;
  }

 private:
  int32_t radius_ = kDefaultRadius;
  std::vector<uint32_t> scratch_;
};

}  // namespace

Component* NewBlur() { return new Blur; }

}  // namespace sondrel

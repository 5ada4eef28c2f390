// An example component library: one component type, "Beat Flash", which
// fills its rectangle with a colour on every beat and lets it fade over a few
// frames. It shows everything a plug-in needs: describing its types, creating
// and destroying a component, exchanging properties, and drawing into the
// frame buffer's pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "sondrel/component.h"

namespace {

constexpr char kGuid[] = "{6A0F4E2C-5B1D-4C8E-9A37-2E4F61B0C5D8}";
constexpr char kName[] = "Beat Flash";
constexpr int32_t kCategoryDraw = 0;

// "Decay": frames a flash takes to fade out. Files store the number; the
// editor's friendly form shows the words.
constexpr PropertyChoice kDecayChoices[] = {
    {"Short", "2"},
    {"Medium", "6"},
    {"Long", "12"},
};
constexpr int32_t kDefaultDecay = 6;
constexpr int32_t kMaxDecay = 1000;
constexpr SondrelColor kDefaultColor = 0xFFFFFF;

class BeatFlash final : public Component {
 public:
  // The library made the object with new, so it also deletes it.
  void Destroy(uint32_t flag) override {
    if (flag & 1) {
      delete this;
    }
  }

  int32_t GetProperties(PropertySet* set) override {
    char color[16];
    std::snprintf(color, sizeof color, "0x%06X", static_cast<unsigned>(color_));
    set->Add("Color", color, kPropertyText, "");
    set->AddInt("Decay", decay_, kDecayChoices);
    return 0;
  }

  // Takes stored or display values; unknown names (the layer's own
  // "OnEquation" among them) and unreadable values leave things as they are.
  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      const PropertyEntry& entry = set->entries[i];
      const std::string name = entry.Name();
      if (name == "Color") {
        const std::string text = entry.Value();
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 16);
        if (end != text.c_str() && *end == '\0') {
          color_ = static_cast<SondrelColor>(value & 0xFFFFFF);
        }
      } else if (name == "Decay") {
        const int value = std::atoi(entry.ValueThrough(kDecayChoices).c_str());
        if (value >= 1 && value <= kMaxDecay) {
          decay_ = value;
        }
      }
    }
    return 0;
  }

  int32_t Render(FrameBuffer* target, PlayDataReader* reader) override {
    if (reader->GetValue(kPlayValueBeat) == 1) {
      remaining_ = decay_;
    }
    if (remaining_ <= 0) {
      return 0;
    }
    SondrelSize size{};
    target->GetSize(&size);
    auto* pixels = static_cast<uint32_t*>(target->GetBits(0));
    if (pixels == nullptr) {
      return 0;
    }
    // The rectangle counts rows from the top; the bitmap stores the bottom row
    // first. Clip to the bitmap: a layout may hand out a larger area.
    const int32_t left = rect_.left < 0 ? 0 : rect_.left;
    const int32_t top = rect_.top < 0 ? 0 : rect_.top;
    const int32_t right = rect_.right > size.cx ? size.cx : rect_.right;
    const int32_t bottom = rect_.bottom > size.cy ? size.cy : rect_.bottom;
    const SondrelColor color = Scaled(color_, remaining_, decay_);
    for (int32_t y = top; y < bottom; ++y) {
      uint32_t* row = pixels + static_cast<int64_t>(size.cy - 1 - y) * size.cx;
      for (int32_t x = left; x < right; ++x) {
        row[x] = color;
      }
    }
    --remaining_;
    return 0;
  }

  int32_t SetRect(SondrelRect rect) override {
    rect_ = rect;
    return 0;
  }

 private:
  static SondrelColor Scaled(SondrelColor color, int32_t part, int32_t whole) {
    const auto channel = [&](int shift) {
      return ((color >> shift & 0xFF) * static_cast<uint32_t>(part) / static_cast<uint32_t>(whole))
             << shift;
    };
    return channel(16) | channel(8) | channel(0);
  }

  SondrelRect rect_{};
  SondrelColor color_ = kDefaultColor;
  int32_t decay_ = kDefaultDecay;
  int32_t remaining_ = 0;
};

}  // namespace

int32_t GetComponentInfo(int32_t index, ComponentInfo* info) {
  if (index != 0) {
    return 1;
  }
  std::snprintf(info->guid, sizeof info->guid, "%s", kGuid);
  std::snprintf(info->name, sizeof info->name, "%s", kName);
  info->category = kCategoryDraw;
  return 0;
}

int32_t CreateComponent(int32_t index, Component** out) {
  if (index != 0) {
    return 1;
  }
  *out = new (std::nothrow) BeatFlash;
  return *out != nullptr ? 0 : 1;
}

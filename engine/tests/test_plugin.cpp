// A component library for the engine's tests, built against sdk/ alone.
//   0 "Fill": fills its rectangle with "Color" (hex) every frame, counting
//     its frames and its rectangle in "Frames" and "Rect", which it reports
//     only when asked with friendly = 2 (tests probe with it; files never do).
//     With "Sleep" (milliseconds, 0 by default) it sleeps that long first.
//   1 "Thrower": throws from Render on every "Every"-th call (1 by default:
//     every call), counting its calls in "Calls" (reported when probed).
//     "Kind" says what it throws: "error" (a std::runtime_error, the
//     default), "text" (a string literal) or "number" (an int). With
//     "InBand" 1 it fills its rectangle with "Color" on every call, in bands
//     as short as one row over the engine's render threads (one band when
//     the engine offers none), and throws from the band that holds its
//     first row instead.
//   2 "Recorder": reads the whole buffer before it draws, as a feedback
//     effect would, counting the pixels that differ from "Color" in
//     "Differing" (reported when probed), then fills its rectangle with it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "sondrel/component.h"
#include "sondrel/render_service.h"

namespace {

constexpr int32_t kProbe = 2;

class Fill final : public Component {
 public:
  void Destroy(uint32_t flag) override {
    if (flag & 1) delete this;
  }
  int32_t GetProperties(PropertySet* set) override {
    char color[16];
    std::snprintf(color, sizeof color, "0x%06X", color_);
    set->Add("Color", color, kPropertyText, "");
    if (sleepMs_ != 0) set->Add("Sleep", std::to_string(sleepMs_).c_str(), kPropertyText, "");
    if (set->friendly != kProbe) return 0;
    set->Add("Frames", std::to_string(frames_).c_str(), kPropertyText, "");
    set->Add("Rect",
             (std::to_string(rect_.left) + "," + std::to_string(rect_.top) + "," +
              std::to_string(rect_.right) + "," + std::to_string(rect_.bottom))
                 .c_str(),
             kPropertyText, "");
    return 0;
  }
  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      if (set->entries[i].Name() == "Color") {
        color_ = static_cast<uint32_t>(std::strtoul(set->entries[i].Value().c_str(), nullptr, 16));
      }
      if (set->entries[i].Name() == "Sleep") {
        sleepMs_ = std::strtol(set->entries[i].Value().c_str(), nullptr, 10);
      }
    }
    return 0;
  }
  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    ++frames_;
    if (sleepMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs_));
    SondrelSize size{};
    target->GetSize(&size);
    auto* bits = static_cast<uint32_t*>(target->GetBits(0));
    if (!bits) return -1;
    for (int32_t y = rect_.top; y < rect_.bottom && y < size.cy; ++y) {
      for (int32_t x = rect_.left; x < rect_.right && x < size.cx; ++x) {
        bits[static_cast<size_t>(size.cy - 1 - y) * size.cx + x] = color_;
      }
    }
    return 0;
  }
  int32_t SetRect(SondrelRect rect) override {
    rect_ = rect;
    return 0;
  }

 private:
  uint32_t color_ = 0x00FFFFFF;
  long sleepMs_ = 0;
  int32_t frames_ = 0;
  SondrelRect rect_{0, 0, 0, 0};
};

class Thrower final : public Component {
 public:
  void Destroy(uint32_t flag) override {
    if (flag & 1) delete this;
  }
  int32_t GetProperties(PropertySet* set) override {
    if (set->friendly == kProbe) {
      set->Add("Calls", std::to_string(calls_).c_str(), kPropertyText, "");
    }
    return 0;
  }
  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      if (set->entries[i].Name() == "Every") {
        every_ = std::max(1L, std::strtol(set->entries[i].Value().c_str(), nullptr, 10));
      }
      if (set->entries[i].Name() == "Kind") kind_ = set->entries[i].Value();
      if (set->entries[i].Name() == "InBand") inBand_ = set->entries[i].Value() == "1";
      if (set->entries[i].Name() == "Color") {
        color_ = static_cast<uint32_t>(std::strtoul(set->entries[i].Value().c_str(), nullptr, 16));
      }
    }
    return 0;
  }
  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    ++calls_;
    const bool fails = calls_ % every_ == 0;
    if (inBand_) return RenderInBands(target, fails);
    if (fails) Throw();
    return 0;
  }
  int32_t SetRect(SondrelRect rect) override {
    rect_ = rect;
    return 0;
  }

 private:
  struct Band {
    Thrower* self;
    uint32_t* bits;
    SondrelSize size;
    bool fails;
  };
  int32_t RenderInBands(FrameBuffer* target, bool fails) {
    Band band{this, static_cast<uint32_t*>(target->GetBits(0)), {}, fails};
    target->GetSize(&band.size);
    if (band.bits == nullptr) return -1;
    const int32_t rows = std::min(rect_.bottom, band.size.cy) - rect_.top;
    const auto draw = [](void* user, int32_t first, int32_t end) {
      const Band& b = *static_cast<Band*>(user);
      const SondrelRect& rect = b.self->rect_;
      if (first == 0 && b.fails) b.self->Throw();
      for (int32_t y = rect.top + first; y < rect.top + end; ++y) {
        for (int32_t x = rect.left; x < rect.right && x < b.size.cx; ++x) {
          b.bits[static_cast<size_t>(b.size.cy - 1 - y) * b.size.cx + x] = b.self->color_;
        }
      }
    };
    if (const RenderService* service = FindRenderService(target)) {
      service->ForEachRowBand(service->context, rows, 1, draw, &band);
    } else {
      draw(&band, 0, rows);
    }
    return 0;
  }
  void Throw() const {
    if (kind_ == "text") throw "a text thrown";
    if (kind_ == "number") throw 42;
    throw std::runtime_error("a component that fails to draw");
  }

  long calls_ = 0;
  long every_ = 1;
  std::string kind_ = "error";
  bool inBand_ = false;
  uint32_t color_ = 0x00FFFFFF;
  SondrelRect rect_{0, 0, 0, 0};
};

class Recorder final : public Component {
 public:
  void Destroy(uint32_t flag) override {
    if (flag & 1) delete this;
  }
  int32_t GetProperties(PropertySet* set) override {
    if (set->friendly == kProbe) {
      set->Add("Differing", std::to_string(differing_).c_str(), kPropertyText, "");
    }
    return 0;
  }
  int32_t SetProperties(PropertySet* set) override {
    for (int32_t i = 0; i < set->Size(); ++i) {
      if (set->entries[i].Name() == "Color") {
        color_ = static_cast<uint32_t>(std::strtoul(set->entries[i].Value().c_str(), nullptr, 16));
      }
    }
    return 0;
  }
  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    SondrelSize size{};
    target->GetSize(&size);
    auto* bits = static_cast<uint32_t*>(target->GetBits(0));
    if (!bits) return -1;
    const size_t count = static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy);
    differing_ =
        std::count_if(bits, bits + count, [this](uint32_t pixel) { return pixel != color_; });
    for (int32_t y = rect_.top; y < rect_.bottom && y < size.cy; ++y) {
      for (int32_t x = rect_.left; x < rect_.right && x < size.cx; ++x) {
        bits[static_cast<size_t>(size.cy - 1 - y) * size.cx + x] = color_;
      }
    }
    return 0;
  }
  int32_t SetRect(SondrelRect rect) override {
    rect_ = rect;
    return 0;
  }

 private:
  uint32_t color_ = 0;
  long differing_ = 0;
  SondrelRect rect_{0, 0, 0, 0};
};

struct Type {
  const char* guid;
  const char* name;
  int32_t category;
};
const Type kTypes[] = {
    {"{7E57F111-0000-4000-8000-000000000001}", "Fill", 0},
    {"{7E57F111-0000-4000-8000-000000000002}", "Thrower", 2},
    {"{7E57F111-0000-4000-8000-000000000003}", "Recorder", 0},
};

}  // namespace

extern "C" int32_t GetComponentInfo(int32_t index, ComponentInfo* info) {
  if (index < 0 || index >= static_cast<int32_t>(sizeof kTypes / sizeof kTypes[0])) return -1;
  std::snprintf(info->guid, sizeof info->guid, "%s", kTypes[index].guid);
  std::snprintf(info->name, sizeof info->name, "%s", kTypes[index].name);
  info->category = kTypes[index].category;
  return 0;
}

extern "C" int32_t CreateComponent(int32_t index, Component** out) {
  *out = nullptr;
  if (index == 0) *out = new Fill;
  if (index == 1) *out = new Thrower;
  if (index == 2) *out = new Recorder;
  return *out ? 0 : -1;
}

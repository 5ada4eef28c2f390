// zfx_buffer: Buffer Slot, which saves the picture of its rectangle into one
// of eight slots or lays a saved one back, so that a later layer can paint
// over an earlier stage of the frame.
//
// The slots belong to one visualization: the layers of one visualization
// share them and another visualization's layers never see them. Every layer
// of a visualization receives that visualization's one reader, so the reader
// is the key. This table is the library's only state beyond its components;
// it is used on the frame's thread only, as every component call is.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/plugin_table.h"

namespace sondrel::fx {
namespace {

constexpr int32_t kSlotCount = 8;
// Visualizations whose slots are kept; the one used longest ago gives way.
constexpr size_t kMaxOwners = 4;

struct Slot {
  std::vector<uint32_t> pixels;  // rows from the top
  int32_t width = 0;
  int32_t height = 0;
};

struct Owner {
  const void* key = nullptr;
  uint64_t lastUse = 0;
  Slot slots[kSlotCount];
};

class SlotTable {
 public:
  Slot& Get(const void* key, int32_t slot) {
    ++clock_;
    for (Owner& owner : owners_) {
      if (owner.key == key) {
        owner.lastUse = clock_;
        return owner.slots[slot];
      }
    }
    if (owners_.size() >= kMaxOwners) {
      owners_.erase(
          std::min_element(owners_.begin(), owners_.end(),
                           [](const Owner& a, const Owner& b) { return a.lastUse < b.lastUse; }));
    }
    owners_.emplace_back();
    owners_.back().key = key;
    owners_.back().lastUse = clock_;
    return owners_.back().slots[slot];
  }

 private:
  std::vector<Owner> owners_;
  uint64_t clock_ = 0;
};

SlotTable& Slots() {
  static SlotTable table;
  return table;
}

constexpr Choice kActions[] = {
    {"Save", "0"}, {"Restore", "1"}, {"Restore Add", "2"}, {"Restore Blend", "3"}};
// Display names that are not numbers: a typed number is the stored value.
constexpr Choice kSlotChoices[] = {{"Slot 1", "0"}, {"Slot 2", "1"}, {"Slot 3", "2"},
                                   {"Slot 4", "3"}, {"Slot 5", "4"}, {"Slot 6", "5"},
                                   {"Slot 7", "6"}, {"Slot 8", "7"}};

class BufferSlot final : public Effect {
 public:
  BufferSlot() {
    IntChoice("Action", &action_, kActions);
    IntChoice("Slot", &slot_, kSlotChoices);
  }

 protected:
  // Rows go in bands over the render threads; each band saves or lays back
  // only its own rows.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    Slot& slot = Slots().Get(music.reader, slot_);
    const int32_t width = area.Width(), height = area.Height();
    if (action_ == 0) {
      slot.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
      slot.width = width;
      slot.height = height;
      bands_.ForEach(height, width, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
          std::memcpy(slot.pixels.data() + static_cast<int64_t>(y) * width,
                      pixels.Row(area.top + y) + area.left,
                      static_cast<size_t>(width) * sizeof(uint32_t));
        }
      });
      return;
    }
    // A saved picture of another size lays back its top-left part.
    const int32_t w = std::min(width, slot.width), h = std::min(height, slot.height);
    if (w <= 0 || h <= 0) return;
    const Simd simd = BestSimd();
    bands_.ForEach(h, w, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        uint32_t* row = pixels.Row(area.top + y) + area.left;
        const uint32_t* saved = slot.pixels.data() + static_cast<int64_t>(y) * slot.width;
        if (action_ == 1) {
          std::memcpy(row, saved, static_cast<size_t>(w) * sizeof(uint32_t));
        } else if (action_ == 2) {
          AddPixelsSaturated(row, saved, w, simd);
        } else {
          AveragePixels(row, saved, w, simd);
        }
      }
    });
  }

 private:
  int32_t action_ = 0;
  int32_t slot_ = 0;
};

Component* MakeBufferSlot() { return new BufferSlot; }

constexpr PluginType kTypes[] = {
    {"{0E5B8D24-9A1C-4F73-B6E2-3C7D9F1A5B86}", "Buffer Slot", kCategoryOther, &MakeBufferSlot},
};

}  // namespace
}  // namespace sondrel::fx

SONDREL_FX_EXPORT_TYPES(sondrel::fx::kTypes)

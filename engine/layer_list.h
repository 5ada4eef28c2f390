// LayerList: a group layer's ordered children, its pixel rectangle inside the
// parent's buffer and the buffer its children draw into.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bitmap/frame_buffer.h"
#include "engine/compositing.h"
#include "sondrel/play_data_reader.h"
#include "sondrel/render_service.h"

namespace sondrel {

class Layer;
class RenderThreads;
class Visualization;

// What a component draws into: the list's buffer, which also hands out the
// engine's RenderService to a component that asks for it.
class OfferingFrameBuffer final : public ::FrameBuffer {
 public:
  OfferingFrameBuffer(FrameBuffer* buffer, const ::RenderService* service)
      : buffer_(buffer), service_(service) {}
  OfferingFrameBuffer(const OfferingFrameBuffer&) = delete;
  OfferingFrameBuffer& operator=(const OfferingFrameBuffer&) = delete;

  void* GetBits(int32_t offset) override;
  ::DeviceContext* GetDC(int32_t offset) override { return buffer_->GetDC(offset); }
  SondrelSize* GetSize(SondrelSize* out) override { return buffer_->GetSize(out); }
  int32_t Advance() override { return buffer_->Advance(); }
  // The list's buffer outlives every component; this view is never destroyed
  // through the interface.
  void Destroy(uint32_t) override {}

 private:
  FrameBuffer* buffer_;
  const ::RenderService* service_;  // null: none offered
};

// Used only under the owning Visualization's lock.
class LayerList {
 public:
  // Groups narrower or lower than this many pixels are not laid out.
  static constexpr int32_t kMinimumSize = 5;
  // Nor are groups whose width or height is more than this many times their
  // parent area's, or more than kMaximumSize pixels: only the part inside the
  // parent is ever shown, and a rectangle such as 0,0,20,20 would otherwise
  // make a buffer of 400 times the parent's for it.
  static constexpr int64_t kMaximumScale = 4;
  static constexpr int64_t kMaximumSize = 16384;
  static constexpr int32_t kBufferCount = 2;

  LayerList(Visualization* owner, Layer* parent);
  ~LayerList();
  LayerList(const LayerList&) = delete;
  LayerList& operator=(const LayerList&) = delete;

  // Destroys every layer.
  void Clear();
  // The index of `layer` in this list, or -1.
  int32_t IndexOf(const Layer* layer) const;

  // Lays the group out inside the parent area `area` from the group's
  // rectangle fractions, then its children, then makes its buffer. Returns 0,
  // or -1 when the pixel rectangle is under kMinimumSize or over the maximum
  // either way, or the buffer cannot be made (the list stays not laid out).
  int32_t Layout(const PixelRect& area);
  // Lays out first when not laid out (inside `area`); then, when laid out,
  // renders every layer in order into the buffer, an exception from one
  // layer costing only that layer. 0, or -1 when not laid out. With `clear`
  // the buffer's current bitmap is zeroed before any layer draws into it;
  // the zeroing is left out when the first layer to draw replaces every
  // pixel anyway (a group by Replace over the whole buffer).
  int32_t Render(::PlayDataReader* reader, const PixelRect& area, bool clear = false);
  // Zeroes the buffer's current bitmap.
  void ClearBuffer();

  // Puts `layer` at `index`, clamped into 0 .. Count().
  void Insert(int32_t index, std::unique_ptr<Layer> layer);
  void Append(std::unique_ptr<Layer> layer);
  // Removes the layer at `index` (0 .. Count() - 1) and hands it over.
  std::unique_ptr<Layer> Take(int32_t index);

  int32_t Count() const { return static_cast<int32_t>(layers_.size()); }
  // The layer at `index`, 0 .. Count() - 1.
  Layer* At(int32_t index) const {
    assert(index >= 0 && index < Count());
    return layers_[static_cast<size_t>(index)].get();
  }
  Layer* Parent() const { return parent_; }

  bool LaidOut() const { return laidOut_ != 0; }
  // A property change of the owning group: lay out again on the next frame.
  void ClearLaidOut() { laidOut_ = 0; }
  const PixelRect& Rect() const { return pixelRect_; }
  int32_t Width() const { return pixelRect_.right - pixelRect_.left; }
  int32_t Height() const { return pixelRect_.bottom - pixelRect_.top; }
  FrameBuffer& Buffer() { return buffer_; }
  Visualization* Owner() const { return owner_; }
  // The owner's render threads; null without an owner.
  RenderThreads* Threads() const;

 private:
  int32_t laidOut_ = 0;
  PixelRect pixelRect_;
  Layer* parent_;
  std::vector<std::unique_ptr<Layer>> layers_;
  FrameBuffer buffer_;
  Visualization* owner_;
  OfferingFrameBuffer offered_;  // buffer_ as the components see it
};

}  // namespace sondrel

// The engine's FrameBuffer: a ring of one or two equal-sized 32-bit CDibs,
// each with its own DeviceContext. Every layer list owns one; components draw
// into it through the plug-in interface and the display shows the current
// bitmap.
#pragma once

#include <cstdint>
#include <memory>

#include "bitmap/dib.h"
#include "sondrel/frame_buffer.h"

namespace sondrel {

// One thread at a time (under the owning Visualization's lock). Not copyable.
class FrameBuffer final : public ::FrameBuffer {
 public:
  static constexpr int32_t kMaxCount = 2;

  FrameBuffer();
  ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Replaces the ring with `count` (1 or 2) zeroed bitmaps of width × height
  // pixels. 0, or -1 with the buffer left empty when the count is not 1 or 2,
  // a dimension is 0 or negative, or the pixel memory cannot be had.
  int32_t Create(int32_t width, int32_t height, int32_t count);

  // Releases every bitmap with its device context; count and current 0.
  // Returns 0.
  int32_t Destroy();

  void* GetBits(int32_t offset) override;
  ::DeviceContext* GetDC(int32_t offset) override;
  SondrelSize* GetSize(SondrelSize* out) override;
  int32_t Advance() override;
  // Destroy(), then with flag 1 deletes this object, which must then have
  // been made with new.
  void Destroy(uint32_t flag) override;

  // The current bitmap, for the display; null when the ring is empty.
  const CDib* CurrentBitmap() const { return bitmaps_[current_].get(); }
  int32_t Current() const { return current_; }
  int32_t Count() const { return count_; }

 private:
  // Index of ring position current + offset, or -1 when |offset| > count - 1.
  int32_t Slot(int32_t offset) const;

  std::unique_ptr<CDib> bitmaps_[kMaxCount];
  int32_t current_ = 0;
  int32_t count_ = 0;
  DeviceContext* deviceContexts_[kMaxCount] = {};  // each bitmap's own, owned by its CDib
};

}  // namespace sondrel

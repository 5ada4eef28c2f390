/*
 * Runs the ring of equal 32-bit bitmap sections. Create builds each slot's CDib section and caches
 * its DeviceContext, Slot maps an offset from the current position to a ring index, and Advance
 * moves the current position on.
 */
#include "bitmap/frame_buffer.h"

#include <cstdlib>

#include "bitmap/device_context.h"

namespace sondrel {

namespace {
constexpr uint32_t kBitsPerPixel = 32;
constexpr uint32_t kReleaseMemory = 1;
}  // namespace

FrameBuffer::FrameBuffer() = default;

FrameBuffer::~FrameBuffer() { Destroy(); }

int32_t FrameBuffer::Create(int32_t width, int32_t height, int32_t count) {
  Destroy();
  if (count < 1 || count > kMaxCount || width <= 0 || height <= 0) return -1;
  for (int32_t slot = 0; slot < count; ++slot) {
    auto bitmap = std::make_unique<CDib>(width, height, kBitsPerPixel);
    // On failure, Destroy releases the slots already built, so the buffer is left empty.
    if (bitmap->CreateSection() == nullptr || bitmap->GetDC() == nullptr) {
      Destroy();
      return -1;
    }
    deviceContexts_[slot] = bitmap->GetDC();
    bitmaps_[slot] = std::move(bitmap);
  }
  current_ = 0;
  count_ = count;
  return 0;
}

int32_t FrameBuffer::Destroy() {
  for (int32_t slot = 0; slot < kMaxCount; ++slot) {
    deviceContexts_[slot] = nullptr;
    bitmaps_[slot].reset();
  }
  count_ = 0;
  current_ = 0;
  return 0;
}

int32_t FrameBuffer::Slot(int32_t offset) const {
  // Widening to 64 bits keeps llabs(INT32_MIN) defined. An empty ring gives a limit of -1, so
  // every offset is refused.
  if (std::llabs(int64_t{offset}) > int64_t{count_} - 1) return -1;
  int32_t position = current_ + offset;
  while (position < 0) position += count_;
  while (position >= count_) position -= count_;
  return position;
}

void* FrameBuffer::GetBits(int32_t offset) {
  const int32_t slot = Slot(offset);
  return slot < 0 || bitmaps_[slot] == nullptr ? nullptr : bitmaps_[slot]->Bits();
}

::DeviceContext* FrameBuffer::GetDC(int32_t offset) {
  const int32_t slot = Slot(offset);
  return slot < 0 ? nullptr : deviceContexts_[slot];
}

SondrelSize* FrameBuffer::GetSize(SondrelSize* out) {
  // Slot 0 stands for every slot, since all bitmaps share one size.
  if (bitmaps_[0] == nullptr) {
    *out = {0, 0};
    return out;
  }
  return bitmaps_[0]->GetDimensions(out);
}

int32_t FrameBuffer::Advance() {
  ++current_;
  if (current_ > count_ - 1) current_ = 0;
  return 0;
}

void FrameBuffer::Destroy(uint32_t flag) {
  Destroy();
  if ((flag & kReleaseMemory) != 0) delete this;
}

}  // namespace sondrel

// FrameBuffer: the ring of one or two equal-sized 32-bit bitmaps that a
// component draws into during Render. The engine owns every FrameBuffer; a
// component uses the one it receives only during that call.
//
// Pixels: 4 bytes each, a 32-bit value 0x00RRGGBB (top byte unused, 0), rows
// stored bottom-up (the first row in memory is the bottom of the picture),
// width × 4 bytes per row with no padding.
#pragma once

#include <cstdint>
#include <type_traits>

#include "device_context.h"

// Pure virtual operations in a fixed slot order (part of the plug-in
// interface: never reorder, only append). No virtual destructor, so the table
// holds exactly one entry per slot; Destroy is an ordinary slot.
class FrameBuffer {
 public:
  // Slot 0. Pixel memory of the bitmap at ring position current + offset,
  // or null when |offset| > count - 1. With two bitmaps offsets 1 and -1 both
  // name the other one.
  virtual void* GetBits(int32_t offset) = 0;
  // Slot 1. The drawing surface of that same bitmap, or null as for GetBits.
  virtual DeviceContext* GetDC(int32_t offset) = 0;
  // Slot 2. Writes the width and height of the ring's bitmaps (0, 0 when it
  // holds none) to `out`, which must not be null, and returns `out`.
  virtual SondrelSize* GetSize(SondrelSize* out) = 0;
  // Slot 3. Makes the next bitmap of the ring current; returns 0.
  virtual int32_t Advance() = 0;
  // Slot 4. Releases the bitmaps; with flag 1 also frees the object. Only the
  // engine calls it: a component never destroys the buffer it is given.
  virtual void Destroy(uint32_t flag) = 0;

 protected:
  ~FrameBuffer() = default;
};

static_assert(sizeof(FrameBuffer) == sizeof(void*), "only the table pointer");
static_assert(!std::has_virtual_destructor_v<FrameBuffer>, "destroy is an ordinary slot");

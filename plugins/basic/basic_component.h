// What the effects of zfx_basic share: the base class that keeps the drawing
// rectangle and destroys through slot 0, pixel access to a frame buffer's
// current bitmap, and the reading and writing of property values.
#pragma once

#include <cstdint>
#include <string>

#include "sondrel/component.h"

namespace sondrel {

// Effects are made with new by CreateComponent and deleted through Destroy,
// inside this library. One thread at a time, as the engine calls them.
class BasicComponent : public Component {
 public:
  virtual ~BasicComponent() = default;

  void Destroy(uint32_t flag) override;
  int32_t SetRect(SondrelRect rect) override;

 protected:
  // The latest rectangle cut to a bitmap of `size`; empty (right <= left or
  // bottom <= top) when they do not meet.
  SondrelRect ClippedRect(SondrelSize size) const;

  SondrelRect rect_{};
};

// The current bitmap of a frame buffer, with rows counted from the top.
struct PixelView {
  uint32_t* bits = nullptr;  // null when the buffer holds no bitmap
  int32_t width = 0;
  int32_t height = 0;

  // Row `y` (0 at the top): the bitmap stores the bottom row first.
  uint32_t* Row(int32_t y) const { return bits + static_cast<int64_t>(height - 1 - y) * width; }
};

PixelView CurrentPixels(FrameBuffer* target);

// "0xRRGGBB": one to six hexadecimal digits, "0x" or "0X" optional. False,
// with *color untouched, for anything else.
bool ParseColor(const std::string& text, SondrelColor* color);
// The colour as "0xRRGGBB", capitals.
std::string FormatColor(SondrelColor color);

// A property value read as a decimal integer from `minimum` to `maximum`,
// display names of `table` taken for their stored values first. False, with
// *value untouched, when the text is no such number.
bool ReadInt(const PropertyEntry& entry, const PropertyChoice* table, int32_t rows,
             int32_t minimum, int32_t maximum, int32_t* value);
template <size_t N>
bool ReadInt(const PropertyEntry& entry, const PropertyChoice (&table)[N], int32_t minimum,
             int32_t maximum, int32_t* value) {
  return ReadInt(entry, table, static_cast<int32_t>(N), minimum, maximum, value);
}

// The effects, in the order the library describes them.
Component* NewSpectrumAnalyser();
Component* NewOscilloscope();
Component* NewTrackText();
Component* NewFadeOut();
Component* NewBlur();
Component* NewClearScreen();

}  // namespace sondrel

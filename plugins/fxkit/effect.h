// What every effect of the component pack shares: the base class that keeps
// the drawing rectangle, destroys through slot 0 and reads and writes its
// properties from one table of members, the current bitmap of a frame
// buffer, and what the music does this frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/fxkit/row_bands.h"
#include "sondrel/component.h"

namespace sondrel::fx {

// The current bitmap of a frame buffer, with rows counted from the top.
struct Pixels {
  uint32_t* bits = nullptr;  // null when the buffer holds no bitmap
  int32_t width = 0;
  int32_t height = 0;

  // Row `y` (0 at the top): the bitmap stores the bottom row first.
  uint32_t* Row(int32_t y) const { return bits + static_cast<int64_t>(height - 1 - y) * width; }
};

// The part of the bitmap an effect draws in: the latest rectangle cut to the
// bitmap, never empty while a frame is drawn.
struct Area {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

// What the reader says about this frame, in the forms the effects use. Without
// a reader everything is silent: zero samples and spectra, no beat.
struct Music {
  const PlayAudioData* audio = nullptr;  // never null while a frame is drawn
  bool beat = false;
  int32_t levelChange = 0;  // the reader's value 0
  float level = 0;          // root mean square of both blocks, 0 to 1
  float bass = 0;           // mean spectrum of bins 1 to 7, 0 to 1
  float mid = 0;            // bins 8 to 63
  float treble = 0;         // bins 64 to 511
  PlayDataReader* reader = nullptr;

  // The first block's sample at fraction `at` (0 to 1) of the block, -1 to 1.
  float Wave(float at) const;
  // The mean of both spectra at fraction `at` of bins 0 to 255, 0 to 1.
  float Spectrum(float at) const;
  // Track field 0 to 10, "" when absent.
  const char* TrackField(int32_t index) const;
};

// Calls pass(run, count) over the pixels of `rect` (within the bitmap),
// lowest address first within each of `bands`' bands of rows so that memory
// streams forward: one run a band when `rect` spans whole rows, else one a
// row from the band's bottom up. Bands may run at once on the render
// threads. An empty rect makes no call.
template <typename Pass>
void ForEachRun(const Pixels& pixels, const RowBands& bands, const Area& rect, Pass&& pass) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    return;
  }
  const int32_t count = rect.Width();
  bands.ForEach(rect.Height(), count, [&](int32_t first, int32_t end) {
    const int32_t top = rect.top + first, bottom = rect.top + end;
    if (count == pixels.width) {
      pass(pixels.Row(bottom - 1), int64_t{count} * (bottom - top));
      return;
    }
    for (int32_t y = bottom - 1; y >= top; --y) {
      pass(pixels.Row(y) + rect.left, int64_t{count});
    }
  });
}

// Sets every pixel of `rect` (within the bitmap; empty sets none) to `color`.
void FillArea(const Pixels& pixels, const RowBands& bands, const Area& rect, uint32_t color);

// Whether RedrawIntoNext would redraw: the ring of `target` holds two
// bitmaps and `area` covers at least half of the bitmap (carrying the rest
// over would cost more than the copy it saves).
inline bool CanRedrawIntoNext(const Pixels& pixels, const Area& area, FrameBuffer* target) {
  const void* next = target != nullptr ? target->GetBits(1) : nullptr;
  return next != nullptr && next != pixels.bits &&
         2 * int64_t{area.Width()} * area.Height() >= int64_t{pixels.width} * pixels.height;
}

// Redraws `area` into the other bitmap of `target`'s ring and makes that one
// current, so that an effect whose every pixel may read any pixel of the
// picture needs no copy of it first. pass(into, first, end) writes rows
// `first` to `end` - 1 of the area (0 at its top) into `into`, reading
// `pixels`, which nothing writes meanwhile; bands of rows may run at once on
// the render threads. The pixels outside the area are carried over as they
// are. Returns false, having done nothing, where CanRedrawIntoNext is false.
template <typename Pass>
bool RedrawIntoNext(const Pixels& pixels, const Area& area, FrameBuffer* target,
                    const RowBands& bands, Pass&& pass) {
  if (!CanRedrawIntoNext(pixels, area, target)) {
    return false;
  }
  auto* const next = static_cast<uint32_t*>(target->GetBits(1));
  const Pixels into{next, pixels.width, pixels.height};
  const auto keep = [](const uint32_t* from, uint32_t* to, int32_t count) {
    std::memcpy(to, from, static_cast<size_t>(count) * sizeof(uint32_t));
  };
  bands.ForEach(pixels.height, pixels.width, [&](int32_t first, int32_t end) {
    for (int32_t y = end - 1; y >= first; --y) {
      const uint32_t* from = pixels.Row(y);
      uint32_t* to = into.Row(y);
      if (y < area.top || y >= area.bottom) {
        keep(from, to, pixels.width);
        continue;
      }
      keep(from, to, area.left);
      keep(from + area.right, to + area.right, pixels.width - area.right);
    }
    const int32_t top = std::max(first, area.top), bottom = std::min(end, area.bottom);
    if (top < bottom) pass(into, top - area.top, bottom - area.top);
  });
  target->Advance();
  return true;
}

// One row of a property's display-name to stored-value table.
using Choice = PropertyChoice;

// Effects are made with new by CreateComponent and deleted through Destroy,
// inside their library. One thread at a time, as the engine calls them.
// Properties are members registered once in the constructor; GetProperties
// writes them in registration order and SetProperties reads each by name,
// clamping numbers to their range and ignoring text it cannot read.
class Effect : public Component {
 public:
  virtual ~Effect() = default;

  void Destroy(uint32_t flag) final;
  int32_t GetProperties(PropertySet* set) final;
  int32_t SetProperties(PropertySet* set) final;
  int32_t SetRect(SondrelRect rect) override;
  int32_t Render(FrameBuffer* target, PlayDataReader* reader) final;

 protected:
  // Draws one frame into `pixels` within `area` (never empty). `music` is this
  // frame's; frame_ counts the frames drawn before this one.
  virtual void Draw(const Pixels& pixels, const Area& area, const Music& music,
                    FrameBuffer* target) = 0;
  // Called after SetProperties took its values.
  virtual void PropertiesChanged() {}

  // Registration, in the order GetProperties writes them. `choices` (of
  // `rows` rows) are offered in the editor; typed numbers in range count too.
  void IntProperty(const char* name, int32_t* value, int32_t minimum, int32_t maximum,
                   const Choice* choices = nullptr, int32_t rows = 0,
                   int32_t kind = kPropertyChoiceOrText);
  template <size_t N>
  void IntChoice(const char* name, int32_t* value, const Choice (&choices)[N]) {
    IntProperty(name, value, 0, static_cast<int32_t>(N) - 1, choices, static_cast<int32_t>(N),
                kPropertyChoiceOnly);
  }
  void FloatProperty(const char* name, float* value, float minimum, float maximum,
                     const Choice* choices = nullptr, int32_t rows = 0);
  void ColorProperty(const char* name, SondrelColor* value);
  // Texts longer than `maxBytes` are cut there. `choices` name presets
  // (display name to text); kind 2 instead opens the text editor from a
  // button captioned `caption`.
  void TextProperty(const char* name, std::string* value, size_t maxBytes,
                    const Choice* choices = nullptr, int32_t rows = 0, int32_t kind = kPropertyText,
                    const char* caption = "");

  // Whole numbers for int properties, in range, or the value is ignored: the
  // rule of the basic effects, which never clamp what a file or the editor
  // hands them. Set in the constructor.
  void IgnoreIntsOutOfRange() { clampInts_ = false; }

  SondrelRect rect_{};
  int64_t frame_ = 0;
  // This frame's split of rows over the engine's threads, for Draw.
  RowBands bands_;

 private:
  enum class Type { kInt, kFloat, kColor, kText };
  struct Property {
    const char* name;
    Type type;
    void* value;
    double minimum;
    double maximum;
    const Choice* choices;
    int32_t rows;
    int32_t kind;
    size_t maxBytes;
    const char* caption;
  };
  void Take(const Property& property, const PropertyEntry& entry);

  std::vector<Property> properties_;
  bool clampInts_ = true;
};

// "0xRRGGBB", capitals.
std::string FormatColor(SondrelColor color);
// One to six hexadecimal digits, "0x" optional; false for anything else.
bool ParseColor(const std::string& text, SondrelColor* color);
// A decimal number; false for anything else, NaN and infinities included.
bool ParseNumber(const std::string& text, double* value);

// The colour `a` moved toward `b` by `t` (0 to 256) in each channel.
inline uint32_t MixColor(uint32_t a, uint32_t b, uint32_t t) {
  const uint32_t rbA = a & 0xFF00FF, gA = a & 0x00FF00;
  const uint32_t rbB = b & 0xFF00FF, gB = b & 0x00FF00;
  const uint32_t rb = (rbA * (256 - t) + rbB * t) >> 8 & 0xFF00FF;
  const uint32_t g = (gA * (256 - t) + gB * t) >> 8 & 0x00FF00;
  return rb | g;
}

// Each channel of `a` plus `b`, saturating at 255.
inline uint32_t AddColor(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t sum = (a >> shift & 0xFF) + (b >> shift & 0xFF);
    out |= (sum > 0xFF ? 0xFF : sum) << shift;
  }
  return out;
}

// Each channel of `color` times `scale` / 256, 0 to 256.
inline uint32_t ScaleColor(uint32_t color, uint32_t scale) {
  return ((color & 0xFF00FF) * scale >> 8 & 0xFF00FF) |
         ((color & 0x00FF00) * scale >> 8 & 0x00FF00);
}

// A colour from red, green and blue fractions, each clamped to 0 to 1.
uint32_t ColorFromFractions(float red, float green, float blue);

// Plots within `area` only.
void PlotPoint(const Pixels& pixels, const Area& area, int32_t x, int32_t y, uint32_t color,
               int32_t size);
// A line from (x0, y0) to (x1, y1), `width` pixels wide, clipped to `area`;
// the cost is bounded by the area, however far outside the ends lie.
void DrawLine(const Pixels& pixels, const Area& area, float x0, float y0, float x1, float y1,
              uint32_t color, int32_t width);

// The thread's draws for effects that scatter things: a linear congruential
// generator of their own, seeded per effect.
class Lcg {
 public:
  explicit Lcg(uint32_t seed = 1) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // Uniform in 0 to 1.
  float Unit() { return static_cast<float>(Next() & 0xFFFF) / 65535.0f; }
  // Uniform in -1 to 1.
  float Signed() { return Unit() * 2 - 1; }

 private:
  uint32_t state_;
};

}  // namespace sondrel::fx

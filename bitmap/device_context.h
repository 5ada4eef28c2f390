// The engine's DeviceContext: text, fills, pixels and lines drawn straight
// into one 32-bit bitmap's pixel memory, with text through FreeType and fonts
// found by fontconfig.
#pragma once

#include <cstdint>
#include <memory>

#include "sondrel/device_context.h"

namespace sondrel {

constexpr const char* kDefaultFontFace = "DejaVu Sans";
constexpr int32_t kDefaultFontPixels = 13;  // per em: the size of a default dialog font
constexpr int32_t kMaxFontPixels = 512;

// Draws onto `width` × `height` pixels at `bits`: 0x00RRGGBB values, rows
// stored bottom-up, `width` pixels per row. The memory is not owned and must
// outlive this object (a CDib section holds both). Every write leaves the top
// byte 0 and stays inside the bitmap.
//
// Fonts load on first use: one FreeType library per context, each face looked
// up by name once and kept, rendered glyphs cached, so drawing the same text
// again each frame looks nothing up and allocates nothing. One thread at a
// time.
class DeviceContext final : public ::DeviceContext {
 public:
  DeviceContext(uint32_t* bits, int32_t width, int32_t height);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  SondrelColor SetTextColor(SondrelColor color) override;
  SondrelColor SetBkColor(SondrelColor color) override;
  int32_t SetBkMode(int32_t mode) override;
  int32_t SelectFont(const char* face, int32_t pixelHeight, int32_t weight) override;
  int32_t GetTextExtent(const char* text, int32_t length, SondrelSize* out) override;
  int32_t DrawText(const char* text, int32_t length, SondrelRect* rect, uint32_t format) override;
  int32_t FillRect(const SondrelRect* rect, SondrelColor color) override;
  int32_t SetPixel(int32_t x, int32_t y, SondrelColor color) override;
  SondrelColor GetPixel(int32_t x, int32_t y) override;
  SondrelColor SetPenColor(SondrelColor color) override;
  int32_t MoveTo(int32_t x, int32_t y) override;
  int32_t LineTo(int32_t x, int32_t y) override;

 private:
  struct Fonts;
  struct Glyph;
  struct Clip {
    int64_t left, top, right, bottom;
  };

  // The current font ready to use (the default one on first use); false when
  // none could be loaded.
  bool EnsureFont();
  const Glyph* FindGlyph(char32_t code);
  // Width in pixels of bytes [begin, end) as one line; CR and LF draw nothing.
  int64_t LineWidth(const unsigned char* begin, const unsigned char* end);
  void DrawLine(const unsigned char* begin, const unsigned char* end, int64_t x, int64_t top,
                const Clip& clip);
  void FillClipped(const Clip& area, SondrelColor color);
  uint32_t& PixelAt(int64_t x, int64_t y) const;

  uint32_t* bits_;
  int32_t width_;
  int32_t height_;
  SondrelColor textColor_ = 0x000000;
  SondrelColor bkColor_ = 0xFFFFFF;
  int32_t bkMode_ = kSondrelOpaque;
  SondrelColor penColor_ = 0x000000;
  int32_t x_ = 0;  // current position
  int32_t y_ = 0;
  std::unique_ptr<Fonts> fonts_;
};

}  // namespace sondrel

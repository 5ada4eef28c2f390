// DeviceContext: the drawing surface over one 32-bit frame-buffer bitmap that
// the engine hands to plug-ins (FrameBuffer::GetDC). A plug-in draws through
// this table of virtual operations without linking anything.
//
// Coordinates are pixels with (0, 0) at the top-left corner of the picture and
// y growing downwards, whatever the row order of the pixel memory. Rectangles
// include left and top and exclude right and bottom. Everything drawn is
// clipped to the bitmap. Colours are SondrelColor values 0x00RRGGBB, the same
// form as the pixels themselves; drawing writes pixels with the top byte 0.
// Text is UTF-8; malformed bytes draw as U+FFFD.
//
// The engine owns every DeviceContext; a plug-in never destroys one and keeps
// none past the Render call that received its FrameBuffer. One thread at a
// time (the frame's).
#pragma once

#include <cstdint>
#include <type_traits>

// ===== Shared records ======================================================

// A colour 0x00RRGGBB: blue in the low byte, the top byte unused (0).
typedef uint32_t SondrelColor;

constexpr SondrelColor SondrelRgb(uint8_t red, uint8_t green, uint8_t blue) {
  return SondrelColor{red} << 16 | SondrelColor{green} << 8 | SondrelColor{blue};
}

// A width and height in pixels.
struct SondrelSize {
  int32_t cx;
  int32_t cy;
};
static_assert(sizeof(SondrelSize) == 8 && std::is_standard_layout_v<SondrelSize>);

// A pixel rectangle: left and top inside, right and bottom outside.
struct SondrelRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(SondrelRect) == 16 && std::is_standard_layout_v<SondrelRect>);

// Background modes of text (SetBkMode).
constexpr int32_t kSondrelTransparent = 1;  // glyphs only
constexpr int32_t kSondrelOpaque = 2;  // each line's cell filled with the background colour first

// Format flags of DrawText; left and top alignment are 0.
constexpr uint32_t kSondrelTextLeft = 0x0000;
constexpr uint32_t kSondrelTextTop = 0x0000;
constexpr uint32_t kSondrelTextCenter = 0x0001;  // centred horizontally
constexpr uint32_t kSondrelTextRight = 0x0002;
constexpr uint32_t kSondrelTextVCenter = 0x0004;  // the block of lines centred vertically
constexpr uint32_t kSondrelTextBottom = 0x0008;
constexpr uint32_t kSondrelTextSingleLine =
    0x0020;                                      // CR and LF are not line breaks (and draw nothing)
constexpr uint32_t kSondrelTextNoClip = 0x0100;  // clip to the bitmap only, not to the rectangle
constexpr uint32_t kSondrelTextCalcRect =
    0x0400;  // measure only: set right and bottom, draw nothing

// Font weights for SelectFont (the usual 100 to 900 scale).
constexpr int32_t kSondrelWeightNormal = 400;
constexpr int32_t kSondrelWeightBold = 700;

// ===== DeviceContext =======================================================

// Pure virtual operations in a fixed slot order (part of the plug-in
// interface: never reorder, only append). No virtual destructor, so the table
// holds exactly one entry per slot; the destructor is protected because only
// the engine destroys a DeviceContext.
//
// State and its defaults: text colour black, background colour white,
// background mode opaque, pen colour black, current position (0, 0), font
// "DejaVu Sans" 13 pixels, normal weight.
class DeviceContext {
 public:
  // Slot 0. Sets the colour of text; returns the previous one.
  virtual SondrelColor SetTextColor(SondrelColor color) = 0;
  // Slot 1. Sets the colour behind opaque text; returns the previous one.
  virtual SondrelColor SetBkColor(SondrelColor color) = 0;
  // Slot 2. kSondrelTransparent or kSondrelOpaque; returns the previous mode,
  // or 0 (and changes nothing) for any other value.
  virtual int32_t SetBkMode(int32_t mode) = 0;
  // Slot 3. Makes the best installed match for the family `face` (UTF-8; null
  // or "" for the default) current, `pixelHeight` pixels per em (0 or less for
  // the default 13, at most 512), `weight` as kSondrelWeight*. Returns 0, or -1
  // when no font could be loaded (the previous font stays current).
  virtual int32_t SelectFont(const char* face, int32_t pixelHeight, int32_t weight) = 0;
  // Slot 4. Size of `length` bytes of `text` (-1: up to its NUL) as one line in
  // the current font: the sum of the advances by the font's line height (also
  // for empty text). Returns 0, or -1 when no font is available (out is 0, 0).
  virtual int32_t GetTextExtent(const char* text, int32_t length, SondrelSize* out) = 0;
  // Slot 5. Draws `length` bytes of `text` (-1: up to its NUL) into `rect`
  // with `format` (kSondrelText* flags), lines broken at LF (CR LF counts as
  // one break) unless single-line. Glyphs are anti-aliased: each pixel is the
  // text colour blended over the pixel below by the glyph's coverage. Returns
  // the height of the text in pixels, 0 when nothing could be drawn. With
  // kSondrelTextCalcRect it only sets rect->right and rect->bottom to the
  // extent of the text from rect->left and rect->top.
  virtual int32_t DrawText(const char* text, int32_t length, SondrelRect* rect,
                           uint32_t format) = 0;
  // Slot 6. Fills `rect` with `color`; an empty rectangle fills nothing.
  // Returns 0.
  virtual int32_t FillRect(const SondrelRect* rect, SondrelColor color) = 0;
  // Slot 7. Sets one pixel; returns 0, or -1 when (x, y) is outside.
  virtual int32_t SetPixel(int32_t x, int32_t y, SondrelColor color) = 0;
  // Slot 8. The pixel at (x, y) as 0x00RRGGBB (its top byte cleared), or
  // kSondrelInvalidColor when (x, y) is outside.
  virtual SondrelColor GetPixel(int32_t x, int32_t y) = 0;
  // Slot 9. Sets the colour of lines; returns the previous one.
  virtual SondrelColor SetPenColor(SondrelColor color) = 0;
  // Slot 10. Moves the current position without drawing. Returns 0.
  virtual int32_t MoveTo(int32_t x, int32_t y) = 0;
  // Slot 11. Draws a line one pixel wide in the pen colour from the current
  // position up to, not including, (x, y), which becomes the current
  // position. Returns 0.
  virtual int32_t LineTo(int32_t x, int32_t y) = 0;

 protected:
  ~DeviceContext() = default;
};

// What GetPixel returns outside the bitmap: no pixel has a non-zero top byte.
constexpr SondrelColor kSondrelInvalidColor = 0xFFFFFFFF;

static_assert(sizeof(DeviceContext) == sizeof(void*), "only the table pointer");
static_assert(!std::has_virtual_destructor_v<DeviceContext>, "destroy is never a table slot here");

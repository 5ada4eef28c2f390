/*
 * Draws into a caller's bottom-up 0x00RRGGBB bitmap: FreeType text with faces found through
 * fontconfig, clipped rectangle fills, single pixels, and Bresenham lines from a current position.
 * The setters keep the colours and background mode that DrawText and LineTo read. MoveTo stores
 * the point LineTo starts from, and LineTo moves it on. Text calls first go through EnsureFont,
 * which selects the default font if none is current; faces and rendered glyphs then live in one
 * lazily made Fonts object. DrawText splits and aligns lines, then DrawLine paints each line's
 * background and blends glyph coverage, reaching every pixel through PixelAt after clipping.
 */
#include "bitmap/device_context.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sondrel/sys_string.h"

namespace sondrel {

namespace {

// Every stored colour, in state or in the bitmap, passes through this mask, which is how each
// write leaves the top byte 0.
constexpr uint32_t kRgbMask = 0x00FFFFFF;
// Coverage runs from 0 to 255, as in FreeType's gray bitmaps; 255 means the text colour replaces
// the pixel outright.
constexpr uint32_t kFullCoverage = 255;
// Weights are clamped into this range; a weight of zero or below means the normal weight instead
// (see SelectFont).
constexpr int32_t kMinWeight = 1;
constexpr int32_t kMaxWeight = 1000;

// `over` laid on `under` by `coverage` of 255, per channel, rounded; the top
// byte of the result is 0.
SondrelColor Blend(SondrelColor over, SondrelColor under, uint32_t coverage) {
  // Only the three low channels are mixed, as (a·c + b·(255−c) + 127) / 255, where the 127 rounds
  // to nearest; over 0xFF and under 0x00 at coverage 128 give (32640 + 127) / 255 = 128.
  SondrelColor result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t a = over >> shift & 0xFF;
    const uint32_t b = under >> shift & 0xFF;
    result |= (a * coverage + b * (kFullCoverage - coverage) + kFullCoverage / 2) / kFullCoverage
              << shift;
  }
  return result;
}

// The file and face index of fontconfig's best match for `family` at
// `weight` (100 to 900 scale); false when fontconfig has nothing at all.
bool FindFontFile(const std::string& family, int32_t weight, std::string* file, int* index) {
  // The weight is converted from the OpenType scale to fontconfig's own. The config and default
  // substitutions fill in the pattern before matching, and the pattern can be destroyed afterwards
  // because FcFontMatch returns a new one.
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* path = nullptr;
  const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
  if (found) {
    *file = reinterpret_cast<const char*>(path);
    *index = 0;
    // FC_INDEX is optional; when it is absent, the 0 stored just above stays, which opens the
    // first face in the file.
    FcPatternGetInteger(match, FC_INDEX, 0, index);
  }
  FcPatternDestroy(match);
  return found;
}

// Widths and heights are summed in 64 bits; results handed back as int32_t are clamped to that
// range instead of wrapping.
int32_t SaturateToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// One rendered glyph: 8-bit coverage rows, placed relative to the pen on the
// baseline (`top` counts upwards).
struct DeviceContext::Glyph {
  // left and top are offsets from the pen position to the bitmap's first column and top row.
  // advance is the whole-pixel step to the next pen position.
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t rows = 0;
  int32_t advance = 0;
  // Row-major, width × rows bytes. It is left empty, with width and rows 0, when the glyph failed
  // to load or came in a pixel format that is not copied, so the glyph draws nothing but still
  // advances the pen.
  std::vector<uint8_t> coverage;
};

// Owns the FreeType library and every face opened with it. Copying is deleted because the
// destructor releases these handles, and the faces are freed before the library.
struct DeviceContext::Fonts {
  // One opened face per family and weight. The pixel size is not part of a face's identity; the
  // face is resized each time it is selected.
  struct Face {
    std::string family;
    int32_t weight;
    FT_Face face;
  };

  Fonts() = default;
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  ~Fonts() {
    for (Face& face : faces) FT_Done_Face(face.face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  FT_Library library = nullptr;
  std::vector<Face> faces;  // every face loaded so far, kept for the context's life
  // -1 means no font has been selected yet, which EnsureFont checks. Indices stay valid because
  // faces are only ever appended.
  int32_t current = -1;     // index into faces
  int32_t pixels = 0;       // per em of the current font
  int32_t ascender = 0;     // pixels above the baseline
  int32_t lineHeight = 0;   // ascender + descender
  // Keyed by face index, pixel size and code point.
  std::unordered_map<uint64_t, Glyph> glyphs;
};

// Negative sizes become 0, so every later bounds check rejects all pixels and nothing is written.
DeviceContext::DeviceContext(uint32_t* bits, int32_t width, int32_t height)
    : bits_(bits), width_(std::max(width, 0)), height_(std::max(height, 0)) {}

DeviceContext::~DeviceContext() = default;

SondrelColor DeviceContext::SetTextColor(SondrelColor color) {
  // Each setter returns the previous value and stores the new colour masked to RGB.
  return std::exchange(textColor_, color & kRgbMask);
}

SondrelColor DeviceContext::SetBkColor(SondrelColor color) {
  return std::exchange(bkColor_, color & kRgbMask);
}

int32_t DeviceContext::SetBkMode(int32_t mode) {
  // An unknown mode returns 0 and leaves the current mode as it was.
  if (mode != kSondrelTransparent && mode != kSondrelOpaque) return 0;
  return std::exchange(bkMode_, mode);
}

SondrelColor DeviceContext::SetPenColor(SondrelColor color) {
  return std::exchange(penColor_, color & kRgbMask);
}

int32_t DeviceContext::SelectFont(const char* face, int32_t pixelHeight, int32_t weight) {
  // Fonts are created on the first selection. A failed FreeType init resets the handle and returns
  // -1, so the next call tries again.
  if (fonts_ == nullptr) fonts_ = std::make_unique<Fonts>();
  Fonts& fonts = *fonts_;
  if (fonts.library == nullptr && FT_Init_FreeType(&fonts.library) != 0) {
    fonts.library = nullptr;
    return -1;
  }
  // A view, so that selecting the same font every frame allocates nothing.
  const std::string_view family = face != nullptr && face[0] != '\0' ? face : kDefaultFontFace;
  // A height of zero or below means the default 13 pixels; larger requests stop at 512.
  const int32_t pixels =
      pixelHeight <= 0 ? kDefaultFontPixels : std::min(pixelHeight, kMaxFontPixels);
  weight = weight <= 0 ? kSondrelWeightNormal : std::clamp(weight, kMinWeight, kMaxWeight);

  // Faces are matched by family and weight only. When none matches, index equals faces.size(),
  // which is exactly the slot push_back gives the new face below, and which can never equal
  // current.
  auto known = std::find_if(fonts.faces.begin(), fonts.faces.end(), [&](const Fonts::Face& f) {
    return f.family == family && f.weight == weight;
  });
  int32_t index = static_cast<int32_t>(known - fonts.faces.begin());
  // Same face at the same size: nothing needs resizing and the stored metrics are already right.
  if (index == fonts.current && pixels == fonts.pixels) return 0;
  if (known == fonts.faces.end()) {
    std::string file;
    int faceIndex = 0;
    FT_Face loaded = nullptr;
    // When fontconfig finds no file or FreeType cannot open it, -1 is returned, nothing is added
    // to faces, and the previous font stays current.
    if (!FindFontFile(std::string(family), weight, &file, &faceIndex) ||
        FT_New_Face(fonts.library, file.c_str(), faceIndex, &loaded) != 0) {
      return -1;
    }
    fonts.faces.push_back({std::string(family), weight, loaded});
  }
  FT_Face chosen = fonts.faces[index].face;
  // The shared face is sized anew on each switch. A failure here returns -1 and leaves current
  // unchanged.
  if (FT_Set_Pixel_Sizes(chosen, 0, static_cast<FT_UInt>(pixels)) != 0) return -1;
  fonts.current = index;
  fonts.pixels = pixels;
  // 26.6 fixed point: the ascender rounded up, the descender (negative) down.
  fonts.ascender = static_cast<int32_t>((chosen->size->metrics.ascender + 63) >> 6);
  fonts.lineHeight = fonts.ascender - static_cast<int32_t>(chosen->size->metrics.descender >> 6);
  return 0;
}

bool DeviceContext::EnsureFont() {
  // Any selected font satisfies this, not only the default. Otherwise the default face is selected
  // at the default size and normal weight.
  if (fonts_ != nullptr && fonts_->current >= 0) return true;
  return SelectFont(nullptr, 0, kSondrelWeightNormal) == 0;
}

const DeviceContext::Glyph* DeviceContext::FindGlyph(char32_t code) {
  Fonts& fonts = *fonts_;
  // The key packs the face index above bit 48, the pixel size (at most 512) in bits 32–47 and the
  // code point below; face 2 at 13 px for 'A' gives 0x0002000D00000041.
  const uint64_t key = uint64_t(fonts.current) << 48 | uint64_t(fonts.pixels) << 32 | code;
  auto found = fonts.glyphs.find(key);
  // Returned pointers stay valid as more glyphs are added, because unordered_map does not move its
  // elements on insert.
  if (found != fonts.glyphs.end()) return &found->second;

  Glyph glyph;
  FT_Face face = fonts.faces[fonts.current].face;
  // A failed load falls through and caches an empty glyph with zero advance, so the same code
  // point is not retried every frame.
  if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The advance is in 26.6 fixed point, and adding 32 rounds it to nearest: 480 (7.5 px) becomes
    // 8.
    glyph.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    const bool gray = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    // Only 8-bit gray and 1-bit mono bitmaps with rows stored top-down (non-negative pitch) are
    // copied. The pitch may exceed the width, so each source row starts at row × pitch.
    if ((gray || mono) && bitmap.pitch >= 0) {
      glyph.width = static_cast<int32_t>(bitmap.width);
      glyph.rows = static_cast<int32_t>(bitmap.rows);
      glyph.coverage.resize(size_t(bitmap.width) * bitmap.rows);
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* source = bitmap.buffer + size_t(row) * unsigned(bitmap.pitch);
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const uint8_t value =
              gray ? source[column] : (source[column / 8] >> (7 - column % 8) & 1) * 255;
          glyph.coverage[size_t(row) * bitmap.width + column] = value;
        }
      }
    }
  }
  return &fonts.glyphs.emplace(key, std::move(glyph)).first->second;
}

// Measuring loads and caches any glyph not yet seen, so a later DrawLine of the same text finds
// every glyph ready.
int64_t DeviceContext::LineWidth(const unsigned char* begin, const unsigned char* end) {
  int64_t width = 0;
  while (begin != end) {
    const char32_t code = SondrelDecodeUtf8(&begin, end);
    if (code == U'\r' || code == U'\n') continue;
    width += FindGlyph(code)->advance;
  }
  return width;
}

uint32_t& DeviceContext::PixelAt(int64_t x, int64_t y) const {
  // Row y, counted from the top, lives at stored row height − 1 − y because storage is bottom-up;
  // with height 100, y 0 is stored row 99. There is no bounds check here, so every caller clips
  // first.
  return bits_[(int64_t{height_} - 1 - y) * width_ + x];
}

// The area must already lie inside the bitmap; right and bottom are exclusive.
void DeviceContext::FillClipped(const Clip& area, SondrelColor color) {
  for (int64_t y = area.top; y < area.bottom; ++y) {
    uint32_t* row = &PixelAt(0, y);
    std::fill(row + area.left, row + area.right, color & kRgbMask);
  }
}

void DeviceContext::DrawLine(const unsigned char* begin, const unsigned char* end, int64_t x,
                             int64_t top, const Clip& clip) {
  const Fonts& fonts = *fonts_;
  // The background box spans the line's full advance width and the font's line height, cut to the
  // clip. It is painted before the glyphs so they blend over it.
  if (bkMode_ == kSondrelOpaque) {
    const Clip cell{std::max(x, clip.left), std::max(top, clip.top),
                    std::min(x + LineWidth(begin, end), clip.right),
                    std::min(top + fonts.lineHeight, clip.bottom)};
    if (cell.left < cell.right && cell.top < cell.bottom) FillClipped(cell, bkColor_);
  }
  // Glyph tops count upward from the baseline, so a glyph row's screen y is baseline − top + row.
  const int64_t baseline = top + fonts.ascender;
  while (begin != end) {
    const char32_t code = SondrelDecodeUtf8(&begin, end);
    if (code == U'\r' || code == U'\n') continue;
    const Glyph& glyph = *FindGlyph(code);
    const int64_t left = x + glyph.left;
    const int64_t glyphTop = baseline - glyph.top;
    for (int32_t row = 0; row < glyph.rows; ++row) {
      const int64_t y = glyphTop + row;
      if (y < clip.top || y >= clip.bottom) continue;
      const uint8_t* coverage = &glyph.coverage[size_t(row) * glyph.width];
      for (int32_t column = 0; column < glyph.width; ++column) {
        const int64_t px = left + column;
        // Zero coverage leaves the pixel untouched, and partial coverage blends the text colour
        // over what is already there, so transparent mode keeps the underlying pixels.
        if (coverage[column] == 0 || px < clip.left || px >= clip.right) continue;
        uint32_t& pixel = PixelAt(px, y);
        pixel = Blend(textColor_, pixel & kRgbMask, coverage[column]);
      }
    }
    // The pen advances even for glyphs wholly outside the clip, which keeps the later glyphs in
    // place.
    x += glyph.advance;
  }
}

int32_t DeviceContext::GetTextExtent(const char* text, int32_t length, SondrelSize* out) {
  if (out == nullptr) return -1;
  *out = {0, 0};
  if (text == nullptr || !EnsureFont()) return -1;
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  // A negative length means the text runs to its terminating NUL.
  const size_t bytes = length < 0 ? std::strlen(text) : size_t(length);
  // Newlines do not break the text here: the extent is a single line, with the font's line height
  // as its height.
  out->cx = SaturateToInt32(LineWidth(begin, begin + bytes));
  out->cy = fonts_->lineHeight;
  return 0;
}

int32_t DeviceContext::DrawText(const char* text, int32_t length, SondrelRect* rect,
                                uint32_t format) {
  // Returns the text height, or 0 when the text, the rectangle or a font is missing.
  if (text == nullptr || rect == nullptr || !EnsureFont()) return 0;
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  const auto* end = begin + (length < 0 ? std::strlen(text) : size_t(length));
  const bool singleLine = (format & kSondrelTextSingleLine) != 0;
  // Unless single-line mode is set, each LF ends a line. The LF itself is skipped, and a CR before
  // it draws nothing.
  const auto lineEnd = [&](const unsigned char* from) {
    return singleLine ? end : std::find(from, end, static_cast<unsigned char>('\n'));
  };

  // n LFs give n + 1 lines, so text ending in an LF has an empty last line: "a\nb\n" counts 3.
  int64_t lines = 1;
  int64_t widest = 0;
  for (const unsigned char* line = begin;; ++lines) {
    const unsigned char* stop = lineEnd(line);
    // Line widths are measured here only for CalcRect, which needs the widest line.
    if ((format & kSondrelTextCalcRect) != 0) widest = std::max(widest, LineWidth(line, stop));
    if (stop == end) break;
    line = stop + 1;
  }
  const int64_t lineHeight = fonts_->lineHeight;
  const int64_t height = lines * lineHeight;
  // CalcRect only measures: it sets right and bottom from left and top, draws nothing and returns
  // the height.
  if ((format & kSondrelTextCalcRect) != 0) {
    rect->right = SaturateToInt32(int64_t{rect->left} + widest);
    rect->bottom = SaturateToInt32(int64_t{rect->top} + height);
    return SaturateToInt32(height);
  }

  const int64_t rectWidth = int64_t{rect->right} - rect->left;
  const int64_t rectHeight = int64_t{rect->bottom} - rect->top;
  int64_t top = rect->top;
  // VCenter splits the slack evenly, and the slack may be negative when the text is taller: a rect
  // 100 high with two 17-pixel lines moves top down by (100 − 34) / 2 = 33. Bottom puts the last
  // line's bottom on the rectangle's bottom.
  if ((format & kSondrelTextVCenter) != 0) {
    top += (rectHeight - height) / 2;
  } else if ((format & kSondrelTextBottom) != 0) {
    top = rect->bottom - height;
  }
  // NoClip lets text spill anywhere in the bitmap; otherwise drawing is limited to the rectangle's
  // intersection with the bitmap.
  Clip clip{0, 0, width_, height_};
  if ((format & kSondrelTextNoClip) == 0) {
    clip = {std::max<int64_t>(0, rect->left), std::max<int64_t>(0, rect->top),
            std::min<int64_t>(width_, rect->right), std::min<int64_t>(height_, rect->bottom)};
  }
  for (const unsigned char* line = begin;; top += lineHeight) {
    const unsigned char* stop = lineEnd(line);
    int64_t x = rect->left;
    // Alignment is per line: Center shifts each line by half the room left over, and Right ends it
    // at rect->right.
    if ((format & kSondrelTextCenter) != 0) {
      x += (rectWidth - LineWidth(line, stop)) / 2;
    } else if ((format & kSondrelTextRight) != 0) {
      x = rect->right - LineWidth(line, stop);
    }
    if (clip.left < clip.right && clip.top < clip.bottom) DrawLine(line, stop, x, top, clip);
    if (stop == end) break;
    line = stop + 1;
  }
  return SaturateToInt32(height);
}

int32_t DeviceContext::FillRect(const SondrelRect* rect, SondrelColor color) {
  if (rect == nullptr) return 0;
  // The rectangle is clipped to the bitmap. An empty or inverted rectangle draws nothing, and both
  // cases return 0.
  const Clip area{std::max<int64_t>(0, rect->left), std::max<int64_t>(0, rect->top),
                  std::min<int64_t>(width_, rect->right), std::min<int64_t>(height_, rect->bottom)};
  if (area.left < area.right && area.top < area.bottom) FillClipped(area, color);
  return 0;
}

int32_t DeviceContext::SetPixel(int32_t x, int32_t y, SondrelColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
  PixelAt(x, y) = color & kRgbMask;
  return 0;
}

SondrelColor DeviceContext::GetPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kSondrelInvalidColor;
  return PixelAt(x, y) & kRgbMask;
}

int32_t DeviceContext::MoveTo(int32_t x, int32_t y) {
  x_ = x;
  y_ = y;
  return 0;
}

int32_t DeviceContext::LineTo(int32_t x, int32_t y) {
  // Coordinates move to double so that differences between int32 extremes cannot overflow.
  const double x0 = x_, y0 = y_;
  const double dx = static_cast<double>(x) - x0, dy = static_cast<double>(y) - y0;
  const int32_t fromX = x_, fromY = y_;
  // The current position moves to the target whether or not anything is drawn.
  x_ = x;
  y_ = y;

  // Clip the segment to the bitmap widened by one pixel first, so that a
  // line billions of pixels long costs no more than one across the bitmap.
  double t0 = 0.0, t1 = 1.0;
  // In this Liang–Barsky step, p is the rate at which the coordinate runs toward an edge and q is
  // the room from the start to that edge. p == 0 means the line is parallel and is kept only when
  // inside. A negative p enters the box and raises t0, a positive p leaves it and lowers t1, and
  // t0 > t1 means no part lies inside.
  const auto clipEdge = [&](double p, double q) {
    if (p == 0.0) return q >= 0.0;
    const double t = q / p;
    if (p < 0.0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  // The four edges are x ≥ −1, x ≤ width, y ≥ −1 and y ≤ height.
  if (!clipEdge(-dx, x0 + 1.0) || !clipEdge(dx, width_ - x0) || !clipEdge(-dy, y0 + 1.0) ||
      !clipEdge(dy, height_ - y0)) {
    return 0;
  }
  // An end that was not cut off keeps its exact integer coordinates; a cut end is rounded from its
  // t.
  int64_t px = t0 > 0.0 ? std::llround(x0 + t0 * dx) : fromX;
  int64_t py = t0 > 0.0 ? std::llround(y0 + t0 * dy) : fromY;
  const int64_t ex = t1 < 1.0 ? std::llround(x0 + t1 * dx) : x;
  const int64_t ey = t1 < 1.0 ? std::llround(y0 + t1 * dy) : y;
  // The true end point is left out; a clipped end lies outside anyway.
  const bool drawEnd = t1 < 1.0;

  // Bresenham in all directions: stepsY is kept negative and the error starts as their sum. From
  // (0,0) to (3,1), the error starts at 2 and the pixels drawn are (0,0), (1,0) and (2,1); (3,1)
  // is then reached but, being the true end, is not drawn.
  const int64_t stepsX = std::abs(ex - px), stepsY = -std::abs(ey - py);
  const int64_t stepX = px < ex ? 1 : -1, stepY = py < ey ? 1 : -1;
  int64_t error = stepsX + stepsY;
  for (;;) {
    // A zero-length LineTo stops at once and draws nothing.
    const bool last = px == ex && py == ey;
    // This bounds check drops the points that fall on the widened one-pixel ring.
    if ((!last || drawEnd) && px >= 0 && py >= 0 && px < width_ && py < height_)
      PixelAt(px, py) = penColor_;
    if (last) break;
    const int64_t twice = 2 * error;
    if (twice >= stepsY) {
      error += stepsY;
      px += stepX;
    }
    if (twice <= stepsX) {
      error += stepsX;
      py += stepY;
    }
  }
  return 0;
}

}  // namespace sondrel

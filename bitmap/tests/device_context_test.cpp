// DeviceContext: text, fills, pixels and lines on a small bottom-up bitmap,
// always clipped and always leaving the top byte of every pixel 0.
#include "bitmap/device_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace sondrel {
namespace {

constexpr SondrelColor kBackground = 0x00102030;
constexpr SondrelColor kInk = 0x00F0A050;

// A bitmap of our own filled with kBackground, and its device context.
class Canvas {
 public:
  Canvas(int32_t width, int32_t height)
      : width_(width),
        height_(height),
        pixels_(size_t(width) * height, kBackground),
        dc_(pixels_.data(), width, height) {}

  DeviceContext& dc() { return dc_; }
  // Pixel (x, y) counted from the top, read straight from memory.
  uint32_t At(int32_t x, int32_t y) const { return pixels_[size_t(height_ - 1 - y) * width_ + x]; }
  uint32_t& Raw(size_t index) { return pixels_[index]; }
  bool Changed(int32_t x, int32_t y) const { return At(x, y) != kBackground; }

  // Smallest rectangle holding every changed pixel; empty when none changed.
  SondrelRect Ink() const {
    SondrelRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = 0; x < width_; ++x) {
        if (!Changed(x, y)) continue;
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
               std::max(box.bottom, y + 1)};
      }
    }
    return box.left == INT32_MAX ? SondrelRect{0, 0, 0, 0} : box;
  }

  int32_t CountChanged() const {
    int32_t count = 0;
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = 0; x < width_; ++x) count += Changed(x, y);
    }
    return count;
  }

  bool TopBytesClear() const {
    return std::all_of(pixels_.begin(), pixels_.end(), [](uint32_t p) { return p >> 24 == 0; });
  }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  int32_t width_, height_;
  std::vector<uint32_t> pixels_;
  DeviceContext dc_;
};

bool Inside(const SondrelRect& outer, const SondrelRect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Each channel of `pixel` lies between the background's and the ink's.
bool IsBlendOfInk(uint32_t pixel) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t value = pixel >> shift & 0xFF, a = kBackground >> shift & 0xFF,
                   b = kInk >> shift & 0xFF;
    if (value < std::min(a, b) || value > std::max(a, b)) return false;
  }
  return pixel >> 24 == 0;
}

// Transparent text lands inside its rectangle (and the bitmap) in the chosen
// colour: some pixels fully inked, every changed pixel a blend of ink over
// background, nothing changed outside; rectangles smaller than the text or
// partly outside the bitmap clip it.
TEST(DeviceContext, TextLandsInsideItsRectangle) {
  const struct {
    const char* name;
    const char* text;
    SondrelRect rect;
    uint32_t format;
  } cases[] = {
      {"plain", "Hg fps: 60.0", {4, 5, 76, 30}, 0},
      {"wider than its rectangle", "WWWWWWWWWW", {2, 2, 14, 12}, 0},
      {"lower than its rectangle", "Hg", {30, 3, 60, 12}, 0},
      {"partly above and left of the bitmap", "HHj", {-5, -6, 20, 8}, 0},
      {"partly below and right of the bitmap", "Mm", {70, 32, 200, 90}, 0},
      {"centred",
       "ab",
       {0, 0, 80, 40},
       kSondrelTextCenter | kSondrelTextVCenter | kSondrelTextSingleLine},
      {"right and bottom", "ab", {10, 10, 70, 35}, kSondrelTextRight | kSondrelTextBottom},
      {"two lines", "A\r\nB", {40, 2, 60, 40}, 0},
      {"malformed UTF-8", "\xFF\xC0", {20, 10, 50, 30}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(80, 40);
    canvas.dc().SetBkMode(kSondrelTransparent);
    canvas.dc().SetTextColor(kInk);
    SondrelRect rect = c.rect;
    EXPECT_GT(canvas.dc().DrawText(c.text, -1, &rect, c.format), 0);
    const SondrelRect visible{std::max(0, c.rect.left), std::max(0, c.rect.top),
                              std::min(80, c.rect.right), std::min(40, c.rect.bottom)};
    EXPECT_TRUE(Inside(visible, canvas.Ink()));
    bool fullInk = false;
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 80; ++x) {
        fullInk |= canvas.At(x, y) == kInk;
        if (canvas.Changed(x, y)) {
          EXPECT_TRUE(IsBlendOfInk(canvas.At(x, y))) << x << "," << y;
        }
      }
    }
    EXPECT_TRUE(fullInk);
  }
}

// Where the ink sits for each alignment, within a few pixels of side bearing.
TEST(DeviceContext, TextAlignment) {
  constexpr SondrelRect kBox{10, 4, 70, 36};
  constexpr int32_t kBearing = 3;
  const struct {
    const char* name;
    uint32_t format;
    bool checkLeft, checkRight, checkTop, checkBottom, centredX, centredY;
  } cases[] = {
      {"left top", 0, true, false, true, false, false, false},
      {"right", kSondrelTextRight, false, true, true, false, false, false},
      {"bottom", kSondrelTextBottom | kSondrelTextSingleLine, true, false, false, true, false,
       false},
      {"centred", kSondrelTextCenter | kSondrelTextVCenter | kSondrelTextSingleLine, false, false,
       false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(80, 40);
    canvas.dc().SetBkMode(kSondrelTransparent);
    SondrelRect rect = kBox;
    canvas.dc().DrawText("HH", -1, &rect, c.format);
    const SondrelRect ink = canvas.Ink();
    ASSERT_LT(ink.left, ink.right);
    if (c.checkLeft) {
      EXPECT_LE(ink.left - kBox.left, kBearing);
    }
    if (c.checkRight) {
      EXPECT_LE(kBox.right - ink.right, kBearing);
    }
    if (c.checkTop) {  // room above capitals
      EXPECT_LE(ink.top - kBox.top, kBearing + 2);
    }
    if (c.checkBottom) {  // room for descenders
      EXPECT_LE(kBox.bottom - ink.bottom, kBearing + 2);
    }
    if (c.centredX) {
      EXPECT_NEAR(ink.left + ink.right, kBox.left + kBox.right, 2 * kBearing);
    }
    if (c.centredY) {
      EXPECT_NEAR(ink.top + ink.bottom, kBox.top + kBox.bottom, 2 * kBearing);
    }
  }
}

// Measuring: advances add up, the height is the line height, malformed bytes
// measure as U+FFFD, bigger and bolder fonts are wider, and an unknown
// family still gives a font.
TEST(DeviceContext, Extents) {
  Canvas canvas(8, 8);
  DeviceContext& dc = canvas.dc();
  const auto width = [&](const char* text) {
    SondrelSize size{-1, -1};
    EXPECT_EQ(dc.GetTextExtent(text, -1, &size), 0);
    return size.cx;
  };
  SondrelSize line;
  ASSERT_EQ(dc.GetTextExtent("", -1, &line), 0);
  EXPECT_EQ(line.cx, 0);
  EXPECT_GE(line.cy, 13);  // the default font is 13 pixels per em
  EXPECT_LE(line.cy, 18);
  EXPECT_EQ(width("ab"), width("a") + width("b"));
  EXPECT_EQ(width("\xFF"), width("\xEF\xBF\xBD"));
  SondrelSize cut;
  dc.GetTextExtent("abcdef", 2, &cut);
  EXPECT_EQ(cut.cx, width("ab"));
  const int32_t normal = width("Hello");
  EXPECT_GT(normal, 0);

  EXPECT_EQ(dc.SelectFont(nullptr, 26, kSondrelWeightNormal), 0);
  EXPECT_GT(width("Hello"), normal * 3 / 2);
  EXPECT_EQ(dc.SelectFont("DejaVu Sans", 0, kSondrelWeightBold), 0);
  EXPECT_GT(width("Hello"), normal);
  EXPECT_EQ(dc.SelectFont("No Such Family 12345", 13, kSondrelWeightNormal), 0);
  EXPECT_GT(width("Hello"), 0);
  EXPECT_EQ(dc.GetTextExtent("x", -1, nullptr), -1);
}

// Measuring through DrawText: the rectangle grows from its top-left corner
// to the widest line and every line's height, and nothing is drawn.
TEST(DeviceContext, CalcRect) {
  Canvas canvas(40, 20);
  SondrelSize ab, line;
  canvas.dc().GetTextExtent("bb", -1, &ab);
  canvas.dc().GetTextExtent("a", -1, &line);
  const struct {
    const char* text;
    uint32_t format;
    int32_t lines;
  } cases[] = {{"a\nbb", 0, 2},
               {"bb\n", 0, 2},
               {"bb", kSondrelTextSingleLine, 1},
               {"b\nb", kSondrelTextSingleLine, 1}};
  for (const auto& c : cases) {
    SondrelRect rect{3, 4, 5, 6};
    EXPECT_EQ(canvas.dc().DrawText(c.text, -1, &rect, c.format | kSondrelTextCalcRect),
              c.lines * line.cy);
    EXPECT_EQ(rect.left, 3);
    EXPECT_EQ(rect.top, 4);
    EXPECT_EQ(rect.right, 3 + ab.cx) << c.text;
    EXPECT_EQ(rect.bottom, 4 + c.lines * line.cy) << c.text;
  }
  EXPECT_EQ(canvas.CountChanged(), 0);
}

// Opaque mode fills each line's cell (its advance width by the line height)
// with the background colour before the glyphs, still inside the rectangle;
// without clipping text may leave its rectangle but not the bitmap.
TEST(DeviceContext, OpaqueCellAndNoClip) {
  Canvas canvas(60, 30);
  DeviceContext& dc = canvas.dc();
  SondrelSize size;
  dc.GetTextExtent("ii", -1, &size);
  dc.SetBkColor(0x00000080);
  dc.SetTextColor(kInk);
  SondrelRect rect{5, 5, 55, 25};
  dc.DrawText("ii", -1, &rect, 0);
  EXPECT_EQ(canvas.At(5, 5), 0x00000080u);
  EXPECT_EQ(canvas.At(5 + size.cx - 1, 5 + size.cy - 1), 0x00000080u);
  EXPECT_FALSE(canvas.Changed(5 + size.cx, 5));
  EXPECT_FALSE(canvas.Changed(5, 5 + size.cy));
  EXPECT_FALSE(canvas.Changed(4, 5));

  Canvas loose(60, 30);
  loose.dc().SetBkMode(kSondrelTransparent);
  SondrelRect tiny{-20, -4, 2, 2};
  loose.dc().DrawText("WWWWWW", -1, &tiny, kSondrelTextNoClip);
  EXPECT_GT(loose.Ink().right, 2);
  EXPECT_GT(loose.Ink().bottom, 2);
}

// Fills are clipped to the bitmap; empty or inverted rectangles fill nothing.
TEST(DeviceContext, FillRect) {
  const struct {
    SondrelRect rect;
    int32_t filled;
  } cases[] = {
      {{1, 1, 3, 4}, 6}, {{-2, -2, 2, 1}, 2}, {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 50},
      {{3, 3, 3, 5}, 0}, {{4, 4, 2, 2}, 0},   {{10, 0, 12, 5}, 0},
  };
  for (const auto& c : cases) {
    Canvas canvas(10, 5);
    EXPECT_EQ(canvas.dc().FillRect(&c.rect, 0xFF00FF00), 0);
    EXPECT_EQ(canvas.CountChanged(), c.filled) << c.rect.left << "," << c.rect.top;
    EXPECT_TRUE(canvas.TopBytesClear());
    if (c.filled > 0) {
      EXPECT_EQ(canvas.At(std::max(0, c.rect.left), std::max(0, c.rect.top)), 0x0000FF00u);
    }
  }
}

// Pixels by position from the top: outside is refused, a colour's top byte
// is never written, and row 0 is the last row in memory.
TEST(DeviceContext, Pixels) {
  Canvas canvas(4, 3);
  DeviceContext& dc = canvas.dc();
  EXPECT_EQ(dc.SetPixel(1, 0, 0xAB123456), 0);
  EXPECT_EQ(canvas.Raw(2 * 4 + 1), 0x00123456u);
  EXPECT_EQ(dc.GetPixel(1, 0), 0x00123456u);
  canvas.Raw(0) = 0xFF000001;
  EXPECT_EQ(dc.GetPixel(0, 2), 0x00000001u);
  const int32_t outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {INT32_MIN, INT32_MAX}};
  for (const auto& p : outside) {
    EXPECT_EQ(dc.SetPixel(p[0], p[1], 0), -1);
    EXPECT_EQ(dc.GetPixel(p[0], p[1]), kSondrelInvalidColor);
  }
}

// Lines include their start and leave out their end; lines reaching far
// outside the bitmap are clipped, draw only what lies inside and finish at
// once.
TEST(DeviceContext, Lines) {
  const struct {
    const char* name;
    int32_t x0, y0, x1, y1;
    int32_t drawn;
    std::vector<std::pair<int32_t, int32_t>> on;
    std::vector<std::pair<int32_t, int32_t>> off;
  } cases[] = {
      {"horizontal", 1, 1, 5, 1, 4, {{1, 1}, {4, 1}}, {{5, 1}, {0, 1}}},
      {"vertical up", 2, 6, 2, 2, 4, {{2, 6}, {2, 3}}, {{2, 2}}},
      {"diagonal", 0, 0, 4, 4, 4, {{0, 0}, {1, 1}, {3, 3}}, {{4, 4}}},
      {"shallow", 0, 0, 8, 2, 8, {{0, 0}, {7, 2}}, {{8, 2}}},
      {"a point", 3, 3, 3, 3, 0, {}, {{3, 3}}},
      {"across the whole row", INT32_MIN, 4, INT32_MAX, 4, 10, {{0, 4}, {9, 4}}, {}},
      {"ending inside from far away", -2000000000, 5, 5, 5, 5, {{0, 5}, {4, 5}}, {{5, 5}}},
      {"starting inside towards far away", 5, 5, 2000000000, 5, 5, {{5, 5}, {9, 5}}, {{4, 5}}},
      {"missing the bitmap", -100, -100, 100, -50, 0, {}, {}},
      {"corner to corner of the plane",
       INT32_MIN,
       INT32_MIN,
       INT32_MAX,
       INT32_MAX,
       7,
       {{0, 0}, {6, 6}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(10, 7);
    DeviceContext& dc = canvas.dc();
    dc.SetPenColor(0x00FF0000);
    dc.MoveTo(c.x0, c.y0);
    EXPECT_EQ(dc.LineTo(c.x1, c.y1), 0);
    EXPECT_EQ(canvas.CountChanged(), c.drawn);
    for (const auto& [x, y] : c.on) {
      EXPECT_EQ(canvas.At(x, y), 0x00FF0000u) << x << "," << y;
    }
    for (const auto& [x, y] : c.off) {
      EXPECT_FALSE(canvas.Changed(x, y)) << x << "," << y;
    }
  }
  // The end becomes the start of the next line.
  Canvas canvas(10, 7);
  canvas.dc().MoveTo(0, 0);
  canvas.dc().LineTo(3, 0);
  canvas.dc().LineTo(3, 3);
  EXPECT_EQ(canvas.CountChanged(), 6);
  EXPECT_TRUE(canvas.Changed(3, 0));
}

// Whatever is drawn, no pixel gets a top byte, also where anti-aliased text
// blends over pixels whose top byte was set by someone else.
TEST(DeviceContext, TopByteStaysClear) {
  Canvas canvas(40, 20);
  for (size_t i = 0; i < 800; ++i) canvas.Raw(i) = 0xFF000000 | kBackground;
  DeviceContext& dc = canvas.dc();
  dc.SetTextColor(0xFFFFFFFF);
  dc.SetBkColor(0xFF000000);
  dc.SetPenColor(0xFF00FF00);
  SondrelRect all{0, 0, 40, 20};
  dc.SetBkMode(kSondrelTransparent);
  dc.DrawText("Wg", -1, &all, 0);
  SondrelRect right{20, 0, 40, 20};
  dc.SetBkMode(kSondrelOpaque);
  dc.DrawText("Wg", -1, &right, 0);
  dc.MoveTo(0, 19);
  dc.LineTo(39, 0);
  dc.SetPixel(0, 0, 0xFFFFFFFF);
  SondrelRect box{30, 15, 35, 18};
  dc.FillRect(&box, 0x80123456);
  int32_t drawn = 0;
  for (size_t i = 0; i < 800; ++i) {
    const uint32_t pixel = canvas.Raw(i);
    if (pixel == (0xFF000000 | kBackground)) continue;  // untouched: not ours to clear
    EXPECT_EQ(pixel >> 24, 0u) << i;
    ++drawn;
  }
  EXPECT_GT(drawn, 100);
}

}  // namespace
}  // namespace sondrel

// The feedback picture of a preset and what draws into it: lines, dots,
// filled triangles (flat, shaded or textured from another canvas), blended
// rectangles, and the warp of one canvas into another through a mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/fxkit/row_bands.h"
#include "plugins/fxkit/simd.h"

namespace sondrel::milk {

// A colour with its opacity, each channel 0 to 1 (values outside are clamped
// when drawn).
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

// One corner of a triangle: a position in pixels (y from the top), its
// colour, and where it reads a texture (0 to 1 of the texture, y from the top).
struct Vertex {
  float x = 0;
  float y = 0;
  Rgba color;
  float u = 0;
  float v = 0;
};

// Pixels 0x00RRGGBB, rows from the top. Around the picture lies a margin of
// marginX columns and marginY rows on each side, which RefreshMargin fills
// from the picture so that a warp may read a little beyond its edges without
// a test per pixel. Drawing is clipped to the picture and allocates nothing;
// only Resize and recorded drawing allocate.
class Canvas {
 public:
  // Zero-filled pixels of the new size and margins (empty when either side
  // is 0 or less).
  void Resize(int32_t width, int32_t height, int32_t marginX = 0, int32_t marginY = 0);
  void Clear();

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t MarginX() const { return marginX_; }
  int32_t MarginY() const { return marginY_; }
  // Pixels from one row to the next, margins included.
  int64_t Stride() const { return stride_; }
  // Row `y` of the picture at its first column; rows -marginY to
  // height + marginY - 1 exist, and columns -marginX to width + marginX - 1.
  uint32_t* Row(int32_t y) { return pixels_.data() + Offset(y); }
  const uint32_t* Row(int32_t y) const { return pixels_.data() + Offset(y); }
  // The first pixel of the margin's top row.
  uint32_t* Padded() { return pixels_.data(); }
  const uint32_t* Padded() const { return pixels_.data(); }
  bool Empty() const { return pixels_.empty(); }
  // The last pixel of the margins' bottom row, counted from Row(0)[0].
  int64_t LastIndex() const { return static_cast<int64_t>(pixels_.size()) - 1 - Offset(0); }

  // The vector build that drawing uses (the best this processor runs unless
  // set; every build draws the same pixels).
  void SetSimd(fx::Simd simd) { simd_ = simd; }

  // Fills the margin with the picture wrapped around (`wrap`) or with its
  // edge pixels repeated.
  void RefreshMargin(bool wrap);

  // A line of one pixel, or of two when `thick`; blended over the picture, or
  // added to it when `additive`.
  void Line(float x0, float y0, float x1, float y1, const Rgba& color, bool thick, bool additive);
  // A dot of one pixel, or two by two when `thick`.
  void Dot(float x, float y, const Rgba& color, bool thick, bool additive);
  // A triangle whose colour and texture position vary linearly between its
  // corners. With a `texture`, each pixel is the texture's (read bilinearly,
  // wrapping) times the colour.
  void Triangle(const Vertex& a, const Vertex& b, const Vertex& c, bool additive,
                const Canvas* texture);
  // The rectangle [x0, x1) x [y0, y1) blended with `color`.
  void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Rgba& color);
  // Drawing recorded in place of drawn: between StartRecording and
  // StopRecording, Line, Dot, Triangle and FillRect only note what they would
  // draw (a texture must then stay as it is until the drawing is done), and
  // DrawRecorded draws the notes in order into rows firstRow to endRow - 1
  // alone, with the pixels that drawing them at once gives those rows. Bands
  // of rows may so be drawn at once on several threads. StartRecording
  // forgets earlier notes; recording allocates.
  void StartRecording();
  void StopRecording();
  void DrawRecorded(int32_t firstRow, int32_t endRow);
  // Bytes held by the notes.
  size_t RecordedBytes() const { return ops_.capacity() * sizeof(DrawOp); }
  // The bilinear read at fixed-point (u, v) (16 fraction bits, pixel
  // centres at whole numbers), wrapping around the picture.
  uint32_t SampleWrapped(int32_t u, int32_t v) const;
  // The same for positions of any size.
  uint32_t SampleWrapped64(int64_t u, int64_t v) const;

 private:
  void Blend(int32_t x, int32_t y, uint32_t rgb, uint32_t alpha, bool additive);
  // The drawing calls for rows firstRow to endRow - 1 alone.
  void LineRows(float x0, float y0, float x1, float y1, const Rgba& color, bool thick,
                bool additive, int32_t firstRow, int32_t endRow);
  void DotRows(float x, float y, const Rgba& color, bool thick, bool additive, int32_t firstRow,
               int32_t endRow);
  void TriangleRows(const Vertex& a, const Vertex& b, const Vertex& c, bool additive,
                    const Canvas* texture, int32_t firstRow, int32_t endRow);
  void FillRectRows(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Rgba& color,
                    int32_t firstRow, int32_t endRow);

  // One noted drawing call: a line (vertices 0 and 1), a dot (vertex 0), a
  // triangle or a rectangle.
  struct DrawOp {
    enum Kind : uint8_t { kLine, kDot, kTriangle, kRect } kind;
    bool thick;
    bool additive;
    Vertex vertices[3];
    Rgba color;
    const Canvas* texture;
    int32_t rect[4] = {};
  };

  int64_t Offset(int32_t y) const {
    return (static_cast<int64_t>(y) + marginY_) * stride_ + marginX_;
  }

  std::vector<uint32_t> pixels_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t marginX_ = 0;
  int32_t marginY_ = 0;
  int64_t stride_ = 0;
  fx::Simd simd_ = fx::BestSimd();
  bool recording_ = false;
  std::vector<DrawOp> ops_;
};

// The source positions of a warp over a canvas and its margins: (columns +
// 1) x (rows + 1) points, x then y, in pixels from the top left of the
// source's margin (pixel centres at whole numbers), rows of points from the
// top. The target's point (i, j) is its pixel (i * paddedWidth / columns,
// j * paddedHeight / rows) counted from the top left of its margin.
struct Mesh {
  const float* points = nullptr;
  int32_t columns = 0;
  int32_t rows = 0;
};

// Each pixel of `target` (same size and margins as `source`), margins
// included, becomes the bilinear mix of `source` at the mesh's position for
// it, positions wrapping around the picture when `wrap` and held at its edges
// otherwise, then each channel times `keep` / 256 (keep 0 to 256). The
// source's margin must have been refreshed with the same `wrap`.
// The AVX2 build gives the pixels of the scalar one (`simd` picks it; the
// first form takes the best this processor runs, on the calling thread), and
// bands of rows drawn at once over `bands` give the pixels of one band.
void WarpCanvas(const Canvas& source, Canvas& target, const Mesh& mesh, bool wrap, uint32_t keep);
void WarpCanvas(const Canvas& source, Canvas& target, const Mesh& mesh, bool wrap, uint32_t keep,
                fx::Simd simd, const fx::RowBands& bands);

// ---------------------------------------------------------------------------
// Runs of pixels for the output pass
// ---------------------------------------------------------------------------

// One byte for each channel value 0 to 255.
struct ColorTable {
  uint8_t values[256] = {};
};

// `a` moved toward `b` by `weight` / 256 (0 to 256) in each channel.
inline uint32_t MixPixels(uint32_t a, uint32_t b, uint32_t weight) {
  const uint32_t rb = ((a & 0xFF00FF) * (256 - weight) + (b & 0xFF00FF) * weight) >> 8 & 0xFF00FF;
  const uint32_t g = ((a & 0x00FF00) * (256 - weight) + (b & 0x00FF00) * weight) >> 8 & 0x00FF00;
  return rb | g;
}
// Each channel times `scale` / 256 (0 to 256).
inline uint32_t ScalePixel(uint32_t color, uint32_t scale) {
  return ((color & 0xFF00FF) * scale >> 8 & 0xFF00FF) |
         ((color & 0x00FF00) * scale >> 8 & 0x00FF00);
}
// Each channel c of `count` pixels becomes min(255, c * factor / 32), factor
// 0 to 255; the top byte stays 0. `target` may be `source`.
void ScaleBytes(const uint32_t* source, uint32_t* target, int32_t count, uint32_t factor);
// target[i] = MixPixels(first[i], second[picks[i]], weight) for `count`
// pixels (picks index `second`, which holds `secondCount` pixels). The AVX2
// build (`simd`, the best this processor runs unless given) gives the scalar
// pixels.
void MixPicked(const uint32_t* first, const uint32_t* second, int32_t secondCount,
               const int32_t* picks, uint32_t* target, int32_t count, uint32_t weight,
               fx::Simd simd = fx::BestSimd());
// Each channel through `table`; the top byte becomes 0. `target` may be
// `source`. Where `simd` is AVX2 and the processor has AVX-512 VBMI, sixteen
// pixels a step by byte lookups, to the same pixels.
void MapBytes(const uint32_t* source, uint32_t* target, int32_t count, const ColorTable& table,
              fx::Simd simd = fx::BestSimd());

}  // namespace sondrel::milk

// zfx_motion: effects that move the pixels already in the group buffer:
// movement from presets, dynamic movement from equations, zoom and rotate of
// the previous frame, mirror, water ripples, bump lighting and mosaic.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/equations.h"
#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/pixel_runs.h"
#include "plugins/fxkit/surface_passes.h"
#include "plugins/fxkit/plugin_table.h"

namespace sondrel::fx {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr Choice kOffOn[] = {{"Off", "0"}, {"On", "1"}};

// What the three warping effects share: a grid of source positions (in
// pixels of the area), and a copy of the area to sample from where the
// frame buffer's ring holds one bitmap. The grid is at most kMaxGrid cells
// a side and never more cells than pixels.
class WarpEffect : public Effect {
 protected:
  static constexpr int32_t kMaxGrid = 64;

  // Sizes the grid for `area` with about `cells` cells across; the caller
  // then fills Point(column, row) for every point.
  void ShapeGrid(const Area& area, int32_t cells) {
    columns_ = std::clamp(cells, 1, std::min(kMaxGrid, area.Width()));
    rows_ = std::clamp(cells * area.Height() / std::max(area.Width(), 1), 1,
                       std::min(kMaxGrid, area.Height()));
    grid_.resize(static_cast<size_t>(2 * (columns_ + 1) * (rows_ + 1)));
  }
  float* Point(int32_t column, int32_t row) {
    return grid_.data() + 2 * (static_cast<int64_t>(row) * (columns_ + 1) + column);
  }
  // Where point (column, row) lies in the area, in pixels: the first
  // pixel of its cell, the last points one past the area.
  float PointX(const Area& area, int32_t column) const {
    return static_cast<float>(area.Width()) * static_cast<float>(column) /
           static_cast<float>(columns_);
  }
  float PointY(const Area& area, int32_t row) const {
    return static_cast<float>(area.Height()) * static_cast<float>(row) / static_cast<float>(rows_);
  }
  // Warps the area by the grid; `keep` below 256 then fades it as
  // FadePixels does, in the same pass over the rows. The warp reads the
  // picture where it stands and draws into the ring's other bitmap where
  // the ring has two, else it reads a copy of the area.
  void Apply(const Pixels& pixels, const Area& area, FrameBuffer* target, const RowBands& bands,
             uint32_t keep = kFadeKeepWhole) {
    const int32_t width = area.Width(), height = area.Height();
    const Simd simd = BestSimd();
    const WarpGrid grid{grid_.data(), columns_, rows_, WarpMixing::kRoundedOnce};
    const int64_t down = -static_cast<int64_t>(pixels.width);
    const uint32_t* source = pixels.Row(area.top) + area.left;
    if (RedrawIntoNext(pixels, area, target, bands,
                       [&](const Pixels& into, int32_t first, int32_t end) {
                         WarpBand(source, down, into.Row(area.top) + area.left, down, width, height,
                                  grid, simd, keep, first, end);
                       })) {
      return;
    }
    copy_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Every band reads the whole copy, so the copy is done before any warps.
    bands.ForEach(height, width, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        const uint32_t* row = pixels.Row(area.top + y) + area.left;
        std::copy(row, row + width, copy_.begin() + static_cast<int64_t>(y) * width);
      }
    });
    bands.ForEach(height, width, [&](int32_t first, int32_t end) {
      WarpBand(copy_.data(), width, pixels.Row(area.top) + area.left, down, width, height, grid,
               simd, keep, first, end);
    });
  }

  int32_t columns_ = 1;
  int32_t rows_ = 1;

 private:
  std::vector<float> grid_;
  std::vector<uint32_t> copy_;
};

// ===== Movement ============================================================

constexpr Choice kMovements[] = {{"Zoom In", "0"}, {"Zoom Out", "1"}, {"Swirl", "2"},
                                 {"Tunnel", "3"},  {"Wave", "4"},     {"Spin", "5"}};
constexpr Choice kAmounts[] = {{"0.5", "0.5"}, {"1", "1"}, {"2", "2"}, {"4", "4"}};
constexpr int32_t kMovementGrid = 32;

class Movement final : public WarpEffect {
 public:
  Movement() {
    IntChoice("Movement", &movement_, kMovements);
    FloatProperty("Amount", &amount_, -10, 10, kAmounts, std::size(kAmounts));
    FloatProperty("BeatBoost", &boost_, 0, 10, kAmounts, std::size(kAmounts));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music,
            FrameBuffer* target) override {
    if (music.beat) kick_ = boost_;
    const float amount = amount_ * (1 + kick_);
    kick_ *= 0.8f;
    const float t = static_cast<float>(frame_) * 0.05f;
    ShapeGrid(area, kMovementGrid);
    const float cx = static_cast<float>(area.Width()) / 2,
                cy = static_cast<float>(area.Height()) / 2;
    const float scale = std::max(cx, cy) > 0 ? std::max(cx, cy) : 1;
    for (int32_t row = 0; row <= rows_; ++row) {
      for (int32_t column = 0; column <= columns_; ++column) {
        const float x = (PointX(area, column) - cx) / scale, y = (PointY(area, row) - cy) / scale;
        float sx = x, sy = y;
        const float d = std::sqrt(x * x + y * y), a = std::atan2(y, x);
        switch (movement_) {
          case 0:
            sx = x * (1 - 0.02f * amount);
            sy = y * (1 - 0.02f * amount);
            break;
          case 1:
            sx = x * (1 + 0.02f * amount);
            sy = y * (1 + 0.02f * amount);
            break;
          case 2: {
            const float turn = 0.06f * amount * std::max(0.0f, 1 - d);
            sx = d * std::cos(a + turn);
            sy = d * std::sin(a + turn);
            break;
          }
          case 3: {
            const float r = d * (1 - 0.03f * amount) + 0.01f * std::sin(t * 3);
            sx = r * std::cos(a + 0.02f * amount);
            sy = r * std::sin(a + 0.02f * amount);
            break;
          }
          case 4:
            sx = x + 0.01f * amount * std::sin(y * 8 + t * 4);
            sy = y + 0.01f * amount * std::cos(x * 6 + t * 3);
            break;
          default:
            sx = d * std::cos(a + 0.03f * amount);
            sy = d * std::sin(a + 0.03f * amount);
            break;
        }
        float* p = Point(column, row);
        p[0] = cx + sx * scale;
        p[1] = cy + sy * scale;
      }
    }
    Apply(pixels, area, target, bands_);
  }

 private:
  int32_t movement_ = 0;
  float amount_ = 1;
  float boost_ = 1;
  float kick_ = 0;
};

// ===== Dynamic Movement ====================================================

constexpr Choice kDynamicPresets[] = {
    {"Breathing Zoom", "d=d*(0.97-0.02*sin(t*2));r=r+0.01"},
    {"Whirlpool", "r=r+0.08*(1-d);d=d*0.98"},
    {"Ripples", "d=d*(0.99+0.015*sin(d*20-t*5))"},
    {"Drift", "x=x+0.01*sin(y*4+t);y=y*0.99"},
};
constexpr Choice kCoordinates[] = {{"Polar", "0"}, {"Rectangular", "1"}};
constexpr Choice kGridSizes[] = {{"8", "8"}, {"16", "16"}, {"32", "32"}, {"64", "64"}};
constexpr size_t kMaxEquation = 4096;
enum DynamicEquation : int32_t { kFrame, kBeat, kPoint, kDynamicCount };

class DynamicMovement final : public WarpEffect {
 public:
  DynamicMovement() : equations_(kDynamicCount) {
    TextProperty("Frame", &texts_[kFrame], kMaxEquation, nullptr, 0, kPropertyTextButton,
                 "Edit...");
    TextProperty("Beat", &texts_[kBeat], kMaxEquation, nullptr, 0, kPropertyTextButton, "Edit...");
    TextProperty("Point", &texts_[kPoint], kMaxEquation, kDynamicPresets,
                 std::size(kDynamicPresets));
    IntChoice("Coordinates", &coordinates_, kCoordinates);
    IntProperty("GridSize", &gridSize_, 2, kMaxGrid, kGridSizes, std::size(kGridSizes));
    PropertiesChanged();
  }

 protected:
  void PropertiesChanged() override {
    compiled_ = equations_.Compile(texts_, {"x", "y", "r", "d", "t", "b", "w", "h"});
    x_ = equations_.Cell(kPoint, "x");
    y_ = equations_.Cell(kPoint, "y");
    r_ = equations_.Cell(kPoint, "r");
    d_ = equations_.Cell(kPoint, "d");
  }

  void Draw(const Pixels& pixels, const Area& area, const Music& music,
            FrameBuffer* target) override {
    if (!compiled_) return;
    *equations_.Shared("t") = static_cast<float>(frame_) / 60.0f;
    *equations_.Shared("b") = music.beat ? 1.0f : 0.0f;
    *equations_.Shared("w") = static_cast<float>(area.Width());
    *equations_.Shared("h") = static_cast<float>(area.Height());
    equations_.Run(kFrame);
    if (music.beat) equations_.Run(kBeat);
    ShapeGrid(area, gridSize_);
    const float halfW = static_cast<float>(area.Width()) / 2,
                halfH = static_cast<float>(area.Height()) / 2;
    equations_.Enter(kPoint);
    for (int32_t row = 0; row <= rows_; ++row) {
      for (int32_t column = 0; column <= columns_; ++column) {
        const float x = halfW > 0 ? PointX(area, column) / halfW - 1 : 0;
        const float y = halfH > 0 ? PointY(area, row) / halfH - 1 : 0;
        *x_ = x;
        *y_ = y;
        *d_ = std::sqrt(x * x + y * y);
        *r_ = std::atan2(y, x);
        equations_.Evaluate(kPoint);
        float sx = *x_, sy = *y_;
        if (coordinates_ == 0) {
          sx = *d_ * std::cos(*r_);
          sy = *d_ * std::sin(*r_);
        }
        float* p = Point(column, row);
        p[0] = (sx + 1) * halfW;
        p[1] = (sy + 1) * halfH;
      }
    }
    equations_.Leave(kPoint);
    Apply(pixels, area, target, bands_);
  }

 private:
  Equations equations_;
  std::vector<std::string> texts_{"", "", kDynamicPresets[0].stored};
  int32_t coordinates_ = 0;
  int32_t gridSize_ = 16;
  bool compiled_ = false;
  float* x_ = nullptr;
  float* y_ = nullptr;
  float* r_ = nullptr;
  float* d_ = nullptr;
};

// ===== Zoom Rotate =========================================================

constexpr Choice kZooms[] = {{"-2", "-2"}, {"1", "1"}, {"2", "2"}, {"5", "5"}};
constexpr Choice kTurns[] = {{"-2", "-2"}, {"0", "0"}, {"1", "1"}, {"3", "3"}};
constexpr Choice kFades[] = {{"0", "0"}, {"2", "2"}, {"5", "5"}, {"10", "10"}};

// The previous frame (what the buffer holds) zoomed and turned about the
// middle each frame; a beat zooms harder and can turn the other way.
class ZoomRotate final : public WarpEffect {
 public:
  ZoomRotate() {
    FloatProperty("Zoom", &zoom_, -50, 50, kZooms, std::size(kZooms));
    FloatProperty("Rotate", &rotate_, -45, 45, kTurns, std::size(kTurns));
    FloatProperty("BeatZoom", &beatZoom_, -50, 50, kZooms, std::size(kZooms));
    IntChoice("ReverseOnBeat", &reverse_, kOffOn);
    FloatProperty("Fade", &fade_, 0, 100, kFades, std::size(kFades));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music,
            FrameBuffer* target) override {
    if (music.beat) {
      kick_ = beatZoom_;
      if (reverse_ != 0) direction_ = -direction_;
    }
    const float zoom = 1 + (zoom_ + kick_) / 100;
    kick_ *= 0.7f;
    const float angle = rotate_ * direction_ * kPi / 180;
    const float c = std::cos(angle) / zoom, s = std::sin(angle) / zoom;
    ShapeGrid(area, 1);
    const float cx = static_cast<float>(area.Width()) / 2,
                cy = static_cast<float>(area.Height()) / 2;
    for (int32_t row = 0; row <= rows_; ++row) {
      for (int32_t column = 0; column <= columns_; ++column) {
        const float x = PointX(area, column) - cx, y = PointY(area, row) - cy;
        float* p = Point(column, row);
        p[0] = cx + c * x - s * y;
        p[1] = cy + s * x + c * y;
      }
    }
    // The fade is ScaleColor of every pixel by `keep`, which the warp does
    // as it goes.
    Apply(pixels, area, target, bands_,
          fade_ > 0 ? static_cast<uint32_t>(256 - fade_ * 2.56f) : kFadeKeepWhole);
  }

 private:
  float zoom_ = 2;
  float rotate_ = 1;
  float beatZoom_ = 5;
  int32_t reverse_ = 1;
  float fade_ = 2;
  float kick_ = 0;
  float direction_ = 1;
};

// ===== Mirror ==============================================================

constexpr Choice kMirrors[] = {{"Left To Right", "0"}, {"Right To Left", "1"},
                               {"Top To Bottom", "2"}, {"Bottom To Top", "3"},
                               {"Quadrants", "4"},     {"Random On Beat", "5"}};
constexpr int32_t kFixedMirrors = 5;

// One half copied, mirrored, over the other; or the top-left quarter over
// the other three.
class Mirror final : public Effect {
 public:
  Mirror() { IntChoice("Mode", &mode_, kMirrors); }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    int32_t mode = mode_;
    if (mode == 5) {
      if (music.beat) chosen_ = static_cast<int32_t>(random_.Next() % kFixedMirrors);
      mode = chosen_;
    }
    // Rows, or pairs of rows, go in bands over the render threads; each
    // band writes only its own.
    const int32_t w = area.Width(), h = area.Height();
    if (mode == 0 || mode == 1 || mode == 4) {
      bands_.ForEach(h, w, [&](int32_t first, int32_t end) {
        // Locals, which the loops know no store of a pixel changes.
        const int32_t half = w / 2, last = w - 1, left = area.left;
        const bool fromRight = mode == 1;
        for (int32_t y = area.top + first; y < area.top + end; ++y) {
          uint32_t* run = pixels.Row(y) + left;
          if (fromRight) {
            for (int32_t x = 0; x < half; ++x) run[x] = run[last - x];
          } else {
            for (int32_t x = 0; x < half; ++x) run[last - x] = run[x];
          }
        }
      });
    }
    if (mode == 2 || mode == 3 || mode == 4) {
      bands_.ForEach(h / 2, w, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
          uint32_t* upper = pixels.Row(area.top + y) + area.left;
          uint32_t* lower = pixels.Row(area.bottom - 1 - y) + area.left;
          if (mode == 3) {
            std::copy(lower, lower + w, upper);
          } else {
            std::copy(upper, upper + w, lower);
          }
        }
      });
    }
  }

 private:
  int32_t mode_ = 0;
  int32_t chosen_ = 0;
  Lcg random_{11};
};

// ===== Water ===============================================================

constexpr Choice kDampings[] = {{"3", "3"}, {"4", "4"}, {"5", "5"}, {"6", "6"}};
constexpr Choice kDropSizes[] = {{"2", "2"}, {"4", "4"}, {"8", "8"}, {"16", "16"}};
constexpr Choice kDropCounts[] = {{"0", "0"}, {"1", "1"}, {"4", "4"}, {"8", "8"}};
constexpr int32_t kDropHeight = 600;

// A height field of waves that spread and die away, seen through as a
// refraction of the picture; drops fall on beats and now and then between.
class Water final : public Effect {
 public:
  Water() {
    IntProperty("Damping", &damping_, 1, 8, kDampings, std::size(kDampings));
    IntProperty("DropSize", &dropSize_, 1, 64, kDropSizes, std::size(kDropSizes));
    IntProperty("DropsOnBeat", &beatDrops_, 0, 64, kDropCounts, std::size(kDropCounts));
    IntProperty("Rain", &rain_, 0, 100, kDropCounts, std::size(kDropCounts));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music,
            FrameBuffer* target) override {
    const int32_t w = area.Width(), h = area.Height();
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (width_ != w || height_ != h) {
      now_.assign(size, 0);
      before_.assign(size, 0);
      width_ = w;
      height_ = h;
    }
    const int32_t drops = (music.beat ? beatDrops_ : 0) +
                          (static_cast<int32_t>(random_.Next() % 100) < rain_ ? 1 : 0);
    for (int32_t k = 0; k < drops; ++k) {
      Drop(static_cast<int32_t>(random_.Next() % static_cast<uint32_t>(w)),
           static_cast<int32_t>(random_.Next() % static_cast<uint32_t>(h)));
    }
    // One step of the wave equation, then the picture seen through it,
    // drawn into the ring's other bitmap where it has two, else from a copy
    // of the area. Each pass reads what the one before wrote about every
    // row, so each goes in bands of its own.
    const Simd simd = BestSimd();
    const bool redraw = CanRedrawIntoNext(pixels, area, target);
    if (!redraw) copy_.resize(size);
    bands_.ForEach(h, w, [&](int32_t first, int32_t end) {
      WaterStepBand(now_.data(), before_.data(), w, h, damping_, simd, first, end);
      if (redraw) return;
      for (int32_t y = first; y < end; ++y) {
        const uint32_t* row = pixels.Row(area.top + y) + area.left;
        std::copy(row, row + w, copy_.begin() + static_cast<int64_t>(y) * w);
      }
    });
    std::swap(now_, before_);
    const int64_t down = -static_cast<int64_t>(pixels.width);
    const uint32_t* picture = pixels.Row(area.top) + area.left;
    if (RedrawIntoNext(
            pixels, area, target, bands_, [&](const Pixels& into, int32_t first, int32_t end) {
              WaterRefractBand(now_.data(), picture, down, into.Row(area.top) + area.left, down, w,
                               h, simd, first, end);
            })) {
      return;
    }
    bands_.ForEach(h, w, [&](int32_t first, int32_t end) {
      WaterRefractBand(now_.data(), copy_.data(), w, pixels.Row(area.top) + area.left, down, w, h,
                       simd, first, end);
    });
  }

 private:
  void Drop(int32_t cx, int32_t cy) {
    const int32_t r = dropSize_;
    for (int32_t y = std::max(0, cy - r); y < std::min(height_, cy + r + 1); ++y) {
      for (int32_t x = std::max(0, cx - r); x < std::min(width_, cx + r + 1); ++x) {
        const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (d2 <= r * r) {
          int16_t& cell =
              now_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
          cell = static_cast<int16_t>(
              std::clamp(cell + kDropHeight * (r * r - d2) / (r * r), -kWaterLimit, kWaterLimit));
        }
      }
    }
  }

  int32_t damping_ = 5;
  int32_t dropSize_ = 4;
  int32_t beatDrops_ = 4;
  int32_t rain_ = 20;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<int16_t> now_;
  std::vector<int16_t> before_;
  std::vector<uint32_t> copy_;
  Lcg random_{3};
};

// ===== Bump ================================================================

constexpr Choice kDepths[] = {{"1", "1"}, {"2", "2"}, {"4", "4"}, {"8", "8"}};
constexpr Choice kLightSizes[] = {{"25", "25"}, {"50", "50"}, {"100", "100"}, {"200", "200"}};

// The picture's brightness taken as a relief and lit by a light that circles
// the middle; a beat brightens the light.
class Bump final : public Effect {
 public:
  Bump() {
    FloatProperty("Depth", &depth_, 0, 32, kDepths, std::size(kDepths));
    FloatProperty("LightSize", &lightSize_, 1, 1000, kLightSizes, std::size(kLightSizes));
    FloatProperty("Speed", &speed_, -10, 10, kDepths, std::size(kDepths));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    const int32_t w = area.Width(), h = area.Height();
    if (music.beat) flash_ = 1;
    const float angle = static_cast<float>(frame_) * 0.02f * speed_;
    const float lx = static_cast<float>(w) * (0.5f + 0.3f * std::cos(angle));
    const float ly = static_cast<float>(h) * (0.5f + 0.3f * std::sin(angle * 1.3f));
    const float reach = std::max(1.0f, static_cast<float>(std::max(w, h)) * lightSize_ / 200);
    const float gain = 1 + flash_;
    flash_ *= 0.85f;
    heights_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const Simd simd = BestSimd();
    uint32_t* first = pixels.Row(area.top) + area.left;
    const int64_t down = -static_cast<int64_t>(pixels.width);
    bands_.ForEach(h, w, [&](int32_t top, int32_t end) {
      ReliefOf(first + top * down, down, heights_.data() + static_cast<int64_t>(top) * w, w,
               end - top, simd);
    });
    const BumpLight light{lx, ly, reach, gain, depth_};
    bands_.ForEach(h, w, [&](int32_t top, int32_t end) {
      BumpPixelsBand(heights_.data(), first, down, w, h, light, simd, top, end);
    });
  }

 private:
  float depth_ = 2;
  float lightSize_ = 100;
  float speed_ = 1;
  float flash_ = 0;
  std::vector<uint8_t> heights_;
};

// ===== Mosaic ==============================================================

constexpr Choice kBlocks[] = {{"4", "4"}, {"8", "8"}, {"16", "16"}, {"32", "32"}};

// Blocks of the average colour of their pixels; a beat makes the blocks
// small, and they grow back to their size over the next frames.
class Mosaic final : public Effect {
 public:
  Mosaic() {
    IntProperty("BlockSize", &block_, 1, 4096, kBlocks, std::size(kBlocks));
    IntChoice("TightenOnBeat", &tighten_, kOffOn);
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    if (tighten_ != 0 && music.beat) current_ = std::max(1, block_ / 4);
    current_ = std::clamp(current_ + std::max(1, block_ / 8), 1, block_);
    const int32_t size = current_;
    if (size <= 1) return;
    // A band of blocks at a time: each of its rows adds to every block's
    // sums, then the row of means is copied down the band.
    const int32_t width = area.Width();
    const int32_t blocks = (width + size - 1) / size;
    sums_.resize(static_cast<size_t>(blocks));
    means_.resize(static_cast<size_t>(width));
    const bool avx2 = BestSimd() == Simd::kAvx2;
    // The bitmap stores the bottom row first: bands from the bottom up and
    // rows from each band's bottom read the pixels in one rising stream,
    // which the processor fetches ahead. The sums do not depend on the order.
    const int32_t bands = (area.Height() + size - 1) / size;
    for (int32_t band = bands - 1; band >= 0; --band) {
      const int32_t top = area.top + band * size;
      const int32_t bottom = std::min(top + size, area.bottom);
      std::fill(sums_.begin(), sums_.end(), Sums{});
      for (int32_t y = bottom - 1; y >= top; --y) {
        const uint32_t* row = pixels.Row(y) + area.left;
        if (avx2) {
          AddRowAvx2(sums_.data(), row, width, size, bottom - top);
        } else {
          AddRow(sums_.data(), row, width, size);
        }
      }
      for (int32_t k = 0, left = 0; k < blocks; ++k, left += size) {
        Sums& sums = sums_[static_cast<size_t>(k)];
        Flush(sums);
        const int32_t right = std::min(left + size, width);
        const uint32_t n =
            static_cast<uint32_t>(bottom - top) * static_cast<uint32_t>(right - left);
        const uint32_t mean = (sums.red / n) << 16 | (sums.green / n) << 8 | (sums.blue / n);
        std::fill(means_.begin() + left, means_.begin() + right, mean);
      }
      for (int32_t y = bottom - 1; y >= top; --y) {
        std::copy(means_.begin(), means_.end(), pixels.Row(y) + area.left);
      }
    }
  }

 private:
  // One block's channel sums. Whole groups of pixels go into 16-bit fields,
  // blue and red in `blueRed`, green (and the top byte) in `greenTop`, each
  // field taking one pixel a group: groups of eight into all eight fields in
  // the AVX2 build, of four into the first four in the SSE2 one. 257 pixels
  // of 255 fill a field, so they are moved to the 32-bit totals that often.
  // A block holds at most 4096 x 4096 pixels, whose sums fit 32 bits.
  struct Sums {
    alignas(32) uint32_t blueRed[8] = {};
    alignas(32) uint32_t greenTop[8] = {};
    int32_t groups = 0;  // added to the fields since they were last moved
    uint32_t red = 0, green = 0, blue = 0;
  };
  static constexpr int32_t kGroupsPerFlush = 257;

  static void Flush(Sums& sums) {
    for (int32_t k = 0; k < 8; ++k) {
      sums.blue += sums.blueRed[k] & 0xFFFF;
      sums.red += sums.blueRed[k] >> 16;
      sums.green += sums.greenTop[k] & 0xFFFF;
      sums.blueRed[k] = sums.greenTop[k] = 0;
    }
    sums.groups = 0;
  }

  // Adds the pixels of one row of the band, `width` from `row`, to the sums
  // of its blocks of `size` pixels.
  static void AddRow(Sums* sums, const uint32_t* row, int32_t width, int32_t size) {
    const __m128i channels = _mm_set1_epi32(0x00FF00FF);
    for (int32_t left = 0; left < width; left += size, ++sums) {
      const uint32_t* run = row + left;
      const int32_t count = std::min(size, width - left);
      int32_t i = 0;
      while (count - i >= 4) {
        const int32_t groups = std::min((count - i) / 4, kGroupsPerFlush - sums->groups);
        auto* const blueRedAt = reinterpret_cast<__m128i*>(sums->blueRed);
        auto* const greenTopAt = reinterpret_cast<__m128i*>(sums->greenTop);
        __m128i blueRed = _mm_load_si128(blueRedAt), greenTop = _mm_load_si128(greenTopAt);
        for (int32_t g = 0; g < groups; ++g, i += 4) {
          const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i));
          blueRed = _mm_add_epi16(blueRed, _mm_and_si128(p, channels));
          greenTop = _mm_add_epi16(greenTop, _mm_and_si128(_mm_srli_epi32(p, 8), channels));
        }
        _mm_store_si128(blueRedAt, blueRed);
        _mm_store_si128(greenTopAt, greenTop);
        sums->groups += groups;
        if (sums->groups == kGroupsPerFlush) Flush(*sums);
      }
      AddPixels(*sums, run + i, count - i);
    }
  }

  // The same by groups of eight, then one of four.
  // When the band's `rows` cannot fill a field, whole blocks go without
  // counting or checks; the last block of the row, which may be cut short,
  // always takes the general way.
  __attribute__((target("avx2"))) static void AddRowAvx2(Sums* sums, const uint32_t* row,
                                                         int32_t width, int32_t size,
                                                         int32_t rows) {
    const __m256i channels = _mm256_set1_epi32(0x00FF00FF);
    int32_t left = 0;
    const int32_t eights = size / 8, fours = size % 8 / 4, rest = size % 4;
    if ((eights + fours) * rows <= kGroupsPerFlush) {
      for (; left + size < width; left += size, ++sums) {
        const uint32_t* run = row + left;
        auto* const blueRedAt = reinterpret_cast<__m256i*>(sums->blueRed);
        auto* const greenTopAt = reinterpret_cast<__m256i*>(sums->greenTop);
        __m256i blueRed = _mm256_load_si256(blueRedAt), greenTop = _mm256_load_si256(greenTopAt);
        for (int32_t g = 0; g < eights; ++g) {
          const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 8 * g));
          blueRed = _mm256_add_epi16(blueRed, _mm256_and_si256(p, channels));
          greenTop =
              _mm256_add_epi16(greenTop, _mm256_and_si256(_mm256_srli_epi32(p, 8), channels));
        }
        if (fours != 0) {
          const __m256i p = _mm256_zextsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 8 * eights)));
          blueRed = _mm256_add_epi16(blueRed, _mm256_and_si256(p, channels));
          greenTop =
              _mm256_add_epi16(greenTop, _mm256_and_si256(_mm256_srli_epi32(p, 8), channels));
        }
        _mm256_store_si256(blueRedAt, blueRed);
        _mm256_store_si256(greenTopAt, greenTop);
        AddPixels(*sums, run + size - rest, rest);
      }
    }
    for (; left < width; left += size, ++sums) {
      const uint32_t* run = row + left;
      const int32_t count = std::min(size, width - left);
      auto* const blueRedAt = reinterpret_cast<__m256i*>(sums->blueRed);
      auto* const greenTopAt = reinterpret_cast<__m256i*>(sums->greenTop);
      int32_t i = 0;
      while (count - i >= 8) {
        const int32_t groups = std::min((count - i) / 8, kGroupsPerFlush - sums->groups);
        __m256i blueRed = _mm256_load_si256(blueRedAt), greenTop = _mm256_load_si256(greenTopAt);
        for (int32_t g = 0; g < groups; ++g, i += 8) {
          const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + i));
          blueRed = _mm256_add_epi16(blueRed, _mm256_and_si256(p, channels));
          greenTop =
              _mm256_add_epi16(greenTop, _mm256_and_si256(_mm256_srli_epi32(p, 8), channels));
        }
        _mm256_store_si256(blueRedAt, blueRed);
        _mm256_store_si256(greenTopAt, greenTop);
        sums->groups += groups;
        if (sums->groups == kGroupsPerFlush) Flush(*sums);
      }
      if (count - i >= 4) {
        const __m256i p =
            _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)));
        _mm256_store_si256(blueRedAt, _mm256_add_epi16(_mm256_load_si256(blueRedAt),
                                                       _mm256_and_si256(p, channels)));
        _mm256_store_si256(greenTopAt,
                           _mm256_add_epi16(_mm256_load_si256(greenTopAt),
                                            _mm256_and_si256(_mm256_srli_epi32(p, 8), channels)));
        if (++sums->groups == kGroupsPerFlush) Flush(*sums);
        i += 4;
      }
      AddPixels(*sums, run + i, count - i);
    }
  }

  static void AddPixels(Sums& sums, const uint32_t* run, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      sums.red += run[i] >> 16 & 0xFF;
      sums.green += run[i] >> 8 & 0xFF;
      sums.blue += run[i] & 0xFF;
    }
  }

  int32_t block_ = 16;
  int32_t tighten_ = 1;
  int32_t current_ = 16;
  std::vector<Sums> sums_;
  std::vector<uint32_t> means_;  // a row of the band's means
};

template <class T>
Component* Make() {
  return new T;
}

constexpr PluginType kTypes[] = {
    {"{4B7E2A19-C35D-4F86-9A01-7E3D5B8C2F14}", "Movement", kCategoryTransform, &Make<Movement>},
    {"{9D2F6C84-1A3B-4E57-B8C0-3F5A7D9E1B25}", "Dynamic Movement", kCategoryTransform,
     &Make<DynamicMovement>},
    {"{E1A83F56-7C2D-4B94-8E6A-0D4C2F7B9A36}", "Zoom Rotate", kCategoryTransform,
     &Make<ZoomRotate>},
    {"{3F6D9B27-E84A-4C15-A7B3-1C8E5D2F0A47}", "Mirror", kCategoryTransform, &Make<Mirror>},
    {"{7A4C1E98-2B6F-4D03-9C5E-8B1F3A6D2C58}", "Water", kCategoryTransform, &Make<Water>},
    {"{C25B8F31-6D9E-4A72-B1C4-5E2A8D3F7B69}", "Bump", kCategoryTransform, &Make<Bump>},
    {"{58E3A7D2-9F1C-4B68-8D2A-6C4E1B9F3A7A}", "Mosaic", kCategoryTransform, &Make<Mosaic>},
};

}  // namespace
}  // namespace sondrel::fx

SONDREL_FX_EXPORT_TYPES(sondrel::fx::kTypes)

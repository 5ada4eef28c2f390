// Each kernel is one always-inlined body built twice: plainly (SSE2, the
// baseline of x86-64) and for AVX2. The bodies are integer arithmetic that
// the compiler vectorizes, so both builds compute exactly the same values.
#include "plugins/fxkit/kernels.h"

#include <algorithm>
#include <cmath>

namespace sondrel::fx {
namespace {

#define SONDREL_FX_INLINE inline __attribute__((always_inline))
#define SONDREL_FX_AVX2 __attribute__((target("avx2")))

SONDREL_FX_INLINE void MapLuminanceBody(uint32_t* run, int32_t count, const uint32_t* table) {
  for (int32_t i = 0; i < count; ++i) {
    run[i] = table[Luminance(run[i])] & 0xFFFFFF;
  }
}

SONDREL_FX_INLINE void MapChannelsBody(uint32_t* run, int32_t count, const uint8_t* red,
                                       const uint8_t* green, const uint8_t* blue) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = run[i];
    run[i] = uint32_t{red[p >> 16 & 0xFF]} << 16 | uint32_t{green[p >> 8 & 0xFF]} << 8 |
             blue[p & 0xFF];
  }
}

SONDREL_FX_INLINE int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

SONDREL_FX_INLINE void MixChannelsBody(uint32_t* run, int32_t count, const int16_t* m) {
  const int32_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6],
                m7 = m[7], m8 = m[8];
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = run[i];
    const int32_t r = static_cast<int32_t>(p >> 16 & 0xFF);
    const int32_t g = static_cast<int32_t>(p >> 8 & 0xFF);
    const int32_t b = static_cast<int32_t>(p & 0xFF);
    const int32_t nr = Clamp255((m0 * r + m1 * g + m2 * b) >> 8);
    const int32_t ng = Clamp255((m3 * r + m4 * g + m5 * b) >> 8);
    const int32_t nb = Clamp255((m6 * r + m7 * g + m8 * b) >> 8);
    run[i] = static_cast<uint32_t>(nr << 16 | ng << 8 | nb);
  }
}

SONDREL_FX_INLINE void XorPixelsBody(uint32_t* run, int32_t count, uint32_t mask) {
  for (int32_t i = 0; i < count; ++i) {
    run[i] = (run[i] ^ mask) & 0xFFFFFF;
  }
}

SONDREL_FX_INLINE void RotateChannelsBody(uint32_t* run, int32_t count, int32_t turns) {
  if (turns == 1) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t p = run[i];
      run[i] = (p << 8 & 0xFFFF00) | (p >> 16 & 0xFF);
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t p = run[i];
      run[i] = (p >> 8 & 0x00FFFF) | (p << 16 & 0xFF0000);
    }
  }
}

SONDREL_FX_INLINE void FilmPixelsBody(uint32_t* run, int32_t count, uint32_t seed, int32_t grain,
                                      int32_t scale) {
  const int32_t span = 2 * grain + 1;
  for (int32_t i = 0; i < count; ++i) {
    // A cheap integer hash of the index: no sequence, so every lane is free.
    uint32_t h = (static_cast<uint32_t>(i) + seed) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    const int32_t noise = static_cast<int32_t>(((h & 0xFFFF) * static_cast<uint32_t>(span)) >> 16) - grain;
    const uint32_t p = run[i];
    const int32_t r = Clamp255((static_cast<int32_t>(p >> 16 & 0xFF) * scale >> 8) + noise);
    const int32_t g = Clamp255((static_cast<int32_t>(p >> 8 & 0xFF) * scale >> 8) + noise);
    const int32_t b = Clamp255((static_cast<int32_t>(p & 0xFF) * scale >> 8) + noise);
    run[i] = static_cast<uint32_t>(r << 16 | g << 8 | b);
  }
}

void MapLuminanceSse2(uint32_t* run, int32_t count, const uint32_t* table) {
  MapLuminanceBody(run, count, table);
}
SONDREL_FX_AVX2 void MapLuminanceAvx2(uint32_t* run, int32_t count, const uint32_t* table) {
  MapLuminanceBody(run, count, table);
}
void MapChannelsSse2(uint32_t* run, int32_t count, const uint8_t* r, const uint8_t* g,
                     const uint8_t* b) {
  MapChannelsBody(run, count, r, g, b);
}
SONDREL_FX_AVX2 void MapChannelsAvx2(uint32_t* run, int32_t count, const uint8_t* r,
                                     const uint8_t* g, const uint8_t* b) {
  MapChannelsBody(run, count, r, g, b);
}
void MixChannelsSse2(uint32_t* run, int32_t count, const int16_t* m) { MixChannelsBody(run, count, m); }
SONDREL_FX_AVX2 void MixChannelsAvx2(uint32_t* run, int32_t count, const int16_t* m) {
  MixChannelsBody(run, count, m);
}
void XorPixelsSse2(uint32_t* run, int32_t count, uint32_t mask) { XorPixelsBody(run, count, mask); }
SONDREL_FX_AVX2 void XorPixelsAvx2(uint32_t* run, int32_t count, uint32_t mask) {
  XorPixelsBody(run, count, mask);
}
void RotateChannelsSse2(uint32_t* run, int32_t count, int32_t turns) {
  RotateChannelsBody(run, count, turns);
}
SONDREL_FX_AVX2 void RotateChannelsAvx2(uint32_t* run, int32_t count, int32_t turns) {
  RotateChannelsBody(run, count, turns);
}
void FilmPixelsSse2(uint32_t* run, int32_t count, uint32_t seed, int32_t grain, int32_t scale) {
  FilmPixelsBody(run, count, seed, grain, scale);
}
SONDREL_FX_AVX2 void FilmPixelsAvx2(uint32_t* run, int32_t count, uint32_t seed, int32_t grain,
                                    int32_t scale) {
  FilmPixelsBody(run, count, seed, grain, scale);
}

#undef SONDREL_FX_INLINE
#undef SONDREL_FX_AVX2

// Source positions are held in 16.16 fixed point within this many pixels of
// the source, so that no step overflows.
constexpr float kMaxPosition = 16384.0f;
constexpr int32_t kFractionBits = 16;
constexpr int32_t kWeightShift = 8;  // 8-bit mixing weights

inline int32_t ToFixed(float v) {
  const float clamped = v > kMaxPosition ? kMaxPosition : (v > -kMaxPosition ? v : -kMaxPosition);
  return static_cast<int32_t>(clamped * (1 << kFractionBits));
}

inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t t) {
  const uint32_t rb = ((a & 0xFF00FF) * (256 - t) + (b & 0xFF00FF) * t) >> 8 & 0xFF00FF;
  const uint32_t g = ((a & 0x00FF00) * (256 - t) + (b & 0x00FF00) * t) >> 8 & 0x00FF00;
  return rb | g;
}

}  // namespace

void MapLuminance(uint32_t* run, int32_t count, const uint32_t* table, Simd simd) {
  simd == Simd::kAvx2 ? MapLuminanceAvx2(run, count, table) : MapLuminanceSse2(run, count, table);
}
void MapChannels(uint32_t* run, int32_t count, const uint8_t* red, const uint8_t* green,
                 const uint8_t* blue, Simd simd) {
  simd == Simd::kAvx2 ? MapChannelsAvx2(run, count, red, green, blue)
                      : MapChannelsSse2(run, count, red, green, blue);
}
void MixChannels(uint32_t* run, int32_t count, const int16_t* matrix, Simd simd) {
  simd == Simd::kAvx2 ? MixChannelsAvx2(run, count, matrix) : MixChannelsSse2(run, count, matrix);
}
void XorPixels(uint32_t* run, int32_t count, uint32_t mask, Simd simd) {
  simd == Simd::kAvx2 ? XorPixelsAvx2(run, count, mask) : XorPixelsSse2(run, count, mask);
}
void RotateChannels(uint32_t* run, int32_t count, int32_t turns, Simd simd) {
  simd == Simd::kAvx2 ? RotateChannelsAvx2(run, count, turns) : RotateChannelsSse2(run, count, turns);
}
void FilmPixels(uint32_t* run, int32_t count, uint32_t seed, int32_t grain, int32_t scale, Simd simd) {
  simd == Simd::kAvx2 ? FilmPixelsAvx2(run, count, seed, grain, scale)
                      : FilmPixelsSse2(run, count, seed, grain, scale);
}

void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid) {
  if (width <= 0 || height <= 0 || grid.columns <= 0 || grid.rows <= 0) {
    return;
  }
  const int32_t maxX = (width - 1) << kFractionBits;
  const int32_t maxY = (height - 1) << kFractionBits;
  const int32_t pointsPerRow = grid.columns + 1;
  for (int32_t cellRow = 0; cellRow < grid.rows; ++cellRow) {
    // Pixel rows and columns of the cells: the grid spreads evenly.
    const int32_t y0 = static_cast<int32_t>(int64_t{height} * cellRow / grid.rows);
    const int32_t y1 = static_cast<int32_t>(int64_t{height} * (cellRow + 1) / grid.rows);
    if (y1 <= y0) continue;
    const float* top = grid.points + 2 * static_cast<int64_t>(cellRow) * pointsPerRow;
    const float* bottom = top + 2 * pointsPerRow;
    for (int32_t cellColumn = 0; cellColumn < grid.columns; ++cellColumn) {
      const int32_t x0 = static_cast<int32_t>(int64_t{width} * cellColumn / grid.columns);
      const int32_t x1 = static_cast<int32_t>(int64_t{width} * (cellColumn + 1) / grid.columns);
      if (x1 <= x0) continue;
      const int32_t c = 2 * cellColumn;
      // Corner positions in fixed point; steps down the left and right edges.
      const int64_t tlx = ToFixed(top[c]), tly = ToFixed(top[c + 1]);
      const int64_t trx = ToFixed(top[c + 2]), try_ = ToFixed(top[c + 3]);
      const int64_t blx = ToFixed(bottom[c]), bly = ToFixed(bottom[c + 1]);
      const int64_t brx = ToFixed(bottom[c + 2]), bry = ToFixed(bottom[c + 3]);
      const int64_t cellHeight = y1 - y0, cellWidth = x1 - x0;
      for (int32_t y = y0; y < y1; ++y) {
        const int64_t k = y - y0;
        const int64_t lx = tlx + (blx - tlx) * k / cellHeight, ly = tly + (bly - tly) * k / cellHeight;
        const int64_t rx = trx + (brx - trx) * k / cellHeight, ry = try_ + (bry - try_) * k / cellHeight;
        const auto dx = static_cast<int32_t>((rx - lx) / cellWidth);
        const auto dy = static_cast<int32_t>((ry - ly) / cellWidth);
        auto u = static_cast<int32_t>(lx), v = static_cast<int32_t>(ly);
        uint32_t* out = target + y * targetStride;
        for (int32_t x = x0; x < x1; ++x, u += dx, v += dy) {
          const int32_t cu = u < 0 ? 0 : (u > maxX ? maxX : u);
          const int32_t cv = v < 0 ? 0 : (v > maxY ? maxY : v);
          const int32_t ix = cu >> kFractionBits, iy = cv >> kFractionBits;
          const auto fx = static_cast<uint32_t>(cu >> kWeightShift & 0xFF);
          const auto fy = static_cast<uint32_t>(cv >> kWeightShift & 0xFF);
          const int32_t nx = ix + (ix + 1 < width ? 1 : 0);
          const uint32_t* row0 = source + iy * sourceStride;
          const uint32_t* row1 = iy + 1 < height ? row0 + sourceStride : row0;
          const uint32_t upper = Mix(row0[ix], row0[nx], fx);
          const uint32_t lower = Mix(row1[ix], row1[nx], fx);
          out[x] = Mix(upper, lower, fy);
        }
      }
    }
  }
}

}  // namespace sondrel::fx

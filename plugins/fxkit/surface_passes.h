// The whole-frame passes of the water and bump effects. Each has a plain
// scalar reference (Simd::kScalar) and faster builds that give its pixels
// exactly: row-wise loops with the edges taken apart, and for AVX2 eight
// pixels at once. Rows are counted from the top; every pass allocates nothing.
#pragma once

#include <cstdint>

#include "plugins/fxkit/simd.h"

namespace sondrel::fx {

// Heights of the water's surface stay within this much either way.
constexpr int32_t kWaterLimit = 16000;

// One step of the wave equation over a width x height field: each new height
// is half the sum of the four neighbours (0 beyond the edges) less the height
// before, less its own >> `damping`, clamped to +-kWaterLimit. `now` is read,
// `before` is overwritten with the new heights.
void WaterStep(const int16_t* now, int16_t* before, int32_t width, int32_t height, int32_t damping,
               Simd simd);
// The same for rows firstRow to endRow - 1 only, to the same heights, so
// that bands of rows may be stepped at once.
void WaterStepBand(const int16_t* now, int16_t* before, int32_t width, int32_t height,
                   int32_t damping, Simd simd, int32_t firstRow, int32_t endRow);

// The picture seen through the surface `heights`: each target pixel takes the
// source pixel displaced by the surface's slope / 8 (clamped to the source),
// lightened by the slope / 4 where it faces the light and darkened where it
// does not. `source` and `target` are width x height pixels, rows counted
// from the top, `sourceStride` and `targetStride` apart (in pixels, negative
// for bottom-up memory); they must not overlap.
void WaterRefract(const int16_t* heights, const uint32_t* source, int64_t sourceStride,
                  uint32_t* target, int64_t targetStride, int32_t width, int32_t height, Simd simd);
// The same for target rows firstRow to endRow - 1 only.
void WaterRefractBand(const int16_t* heights, const uint32_t* source, int64_t sourceStride,
                      uint32_t* target, int64_t targetStride, int32_t width, int32_t height,
                      Simd simd, int32_t firstRow, int32_t endRow);

// The relief of a picture for BumpPixels: each pixel's Luminance, one byte a
// pixel, rows of `source` `sourceStride` apart, `heights` width apart.
void ReliefOf(const uint32_t* source, int64_t sourceStride, uint8_t* heights, int32_t width,
              int32_t height, Simd simd);

// A light over the relief `heights` (one byte a pixel, width x height): each
// pixel of `target` is scaled by the light falling on it, 1 at the light's
// middle (lx, ly) down to 0 at `reach` pixels, times `gain`, and lightened by
// what exceeds 1; the relief's slope times `depth` / 16 moves the light.
struct BumpLight {
  float lx;
  float ly;
  float reach;
  float gain;
  float depth;
};
void BumpPixels(const uint8_t* heights, uint32_t* target, int64_t targetStride, int32_t width,
                int32_t height, const BumpLight& light, Simd simd);
// The same for target rows firstRow to endRow - 1 only.
void BumpPixelsBand(const uint8_t* heights, uint32_t* target, int64_t targetStride, int32_t width,
                    int32_t height, const BumpLight& light, Simd simd, int32_t firstRow,
                    int32_t endRow);

}  // namespace sondrel::fx

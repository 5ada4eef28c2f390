/*
 * Runs the water and bump-lighting passes over a frame's pixels, each with a plain reference, a
 * baseline row build and an AVX2 row build. Water uses two int16 height fields: WaterStep
 * overwrites the older field with the next one, computed from the newer, and WaterRefract moves
 * and lights source pixels by the slopes of a field. Bump first turns a bitmap into a byte relief
 * with ReliefOf, and BumpPixels then lights the target's own pixels from that relief and a light
 * position. The Band entry points clip their rows to the field and write only those rows, reading
 * neighbours from inputs that no band writes, so bands can run at once.
 */
#include "plugins/fxkit/surface_passes.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/kernels.h"

namespace sondrel::fx {
namespace {

// Forces the shared bodies into each caller, so each copy is compiled for that caller's target,
// baseline or AVX2.
#define SONDREL_FX_INLINE inline __attribute__((always_inline))

// ===== Water ================================================================

// The references: one cell of the field, every neighbour tested.
SONDREL_FX_INLINE void WaveCell(const int16_t* now, int16_t* before, int32_t w, int32_t h,
                                int32_t x, int32_t y, int32_t damping) {
  // The field index is computed in size_t, so a large width times height does not overflow 32
  // bits.
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
  // Neighbours past the field's edge count as 0, so an edge cell sums fewer of them.
  const int32_t sum = (x > 0 ? now[i - 1] : 0) + (x + 1 < w ? now[i + 1] : 0) +
                      (y > 0 ? now[i - static_cast<size_t>(w)] : 0) +
                      (y + 1 < h ? now[i + static_cast<size_t>(w)] : 0);
  // Half the four neighbours of the newer field, minus this cell's older height, which the result
  // then replaces: neighbours summing to 100 and an older height of 10 give 40.
  int32_t next = sum / 2 - before[i];
  // Damping takes off next >> damping: 40 with damping 4 loses 2 and leaves 38, while -40 loses -3
  // (the arithmetic shift rounds down) and leaves -37.
  next -= next >> damping;
  // Heights are kept within plus or minus kWaterLimit before being narrowed to int16.
  before[i] = static_cast<int16_t>(std::clamp(next, -kWaterLimit, kWaterLimit));
}

SONDREL_FX_INLINE uint32_t Refracted(int32_t dx, uint32_t source) {
  // A positive slope (left higher than right) brightens and a negative one darkens: dx 100 gives
  // light 25, added to every channel, and dx -100 gives -25 and ScaleColor by 206.
  const int32_t light = std::clamp(dx >> 2, -64, 64);
  return light > 0 ? AddColor(source, static_cast<uint32_t>(light) * 0x010101u)
                   : ScaleColor(source, static_cast<uint32_t>(256 + 2 * light));
}

SONDREL_FX_INLINE void RefractPixel(const int16_t* now, const uint32_t* source, int64_t from,
                                    uint32_t* out, int32_t w, int32_t h, int32_t x, int32_t y) {
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
  // Slopes are left minus right and top minus bottom; at an edge the missing neighbour is the cell
  // itself, giving a one-sided difference.
  const int32_t dx = (x > 0 ? now[i - 1] : now[i]) - (x + 1 < w ? now[i + 1] : now[i]);
  const int32_t dy = (y > 0 ? now[i - static_cast<size_t>(w)] : now[i]) -
                     (y + 1 < h ? now[i + static_cast<size_t>(w)] : now[i]);
  // The source is offset by an eighth of the slope and clamped to the frame: a dx of 40 reads five
  // columns to the right.
  const int32_t sx = std::clamp(x + (dx >> 3), 0, w - 1);
  const int32_t sy = std::clamp(y + (dy >> 3), 0, h - 1);
  // `from` is the source's row stride in pixels and may be negative; the int64 keeps sy * from
  // from overflowing.
  out[x] = Refracted(dx, source[sy * from + sx]);
}

void WaterStepScalar(const int16_t* now, int16_t* before, int32_t w, int32_t h, int32_t damping,
                     int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y) {
    for (int32_t x = 0; x < w; ++x) WaveCell(now, before, w, h, x, y, damping);
  }
}

void WaterRefractScalar(const int16_t* now, const uint32_t* source, int64_t from, uint32_t* target,
                        int64_t stride, int32_t w, int32_t h, int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y) {
    uint32_t* out = target + y * stride;
    for (int32_t x = 0; x < w; ++x) RefractPixel(now, source, from, out, w, h, x, y);
  }
}

// The row-wise builds: the first and last row and column through the
// reference cell, every other cell with its four neighbours present, in a loop
// the compiler vectorizes.
SONDREL_FX_INLINE void WaterStepBody(const int16_t* now, int16_t* before, int32_t w, int32_t h,
                                     int32_t damping, int32_t first, int32_t end) {
  // Fields narrower or shorter than three have no interior cells, so the reference handles them
  // whole.
  if (w < 3 || h < 3) {
    WaterStepScalar(now, before, w, h, damping, first, end);
    return;
  }
  // Only the band holding row 0 steps it and only the band ending at h steps the last row, so
  // across bands each row is stepped once.
  if (first == 0) {
    for (int32_t x = 0; x < w; ++x) WaveCell(now, before, w, h, x, 0, damping);
  }
  // Interior rows of this band: one reference cell at each end, and the inner loop reads all four
  // neighbours unchecked.
  for (int32_t y = std::max(first, 1); y < std::min(end, h - 1); ++y) {
    const int16_t* mid = now + static_cast<ptrdiff_t>(y) * w;
    const int16_t* up = mid - w;
    const int16_t* down = mid + w;
    int16_t* row = before + static_cast<ptrdiff_t>(y) * w;
    WaveCell(now, before, w, h, 0, y, damping);
    // The same integer steps as WaveCell, so every build gives the same heights; `now` is only
    // read and `before` is written only at the cell being updated, so no cell sees another's new
    // value.
    for (int32_t x = 1; x + 1 < w; ++x) {
      const int32_t sum = mid[x - 1] + mid[x + 1] + up[x] + down[x];
      int32_t next = sum / 2 - row[x];
      next -= next >> damping;
      row[x] = static_cast<int16_t>(std::clamp(next, -kWaterLimit, kWaterLimit));
    }
    WaveCell(now, before, w, h, w - 1, y, damping);
  }
  if (end == h) {
    for (int32_t x = 0; x < w; ++x) WaveCell(now, before, w, h, x, h - 1, damping);
  }
}

// The same body compiled for the baseline; the AVX2 twin below differs only in its target.
void WaterStepSse2(const int16_t* now, int16_t* before, int32_t w, int32_t h, int32_t damping,
                   int32_t first, int32_t end) {
  WaterStepBody(now, before, w, h, damping, first, end);
}
SONDREL_FX_AVX2 void WaterStepAvx2(const int16_t* now, int16_t* before, int32_t w, int32_t h,
                                   int32_t damping, int32_t first, int32_t end) {
  WaterStepBody(now, before, w, h, damping, first, end);
}

// Interior pixels [x, end) of row y (1 <= x, end <= w - 1, 0 < y < h - 1).
void RefractRunSse2(const int16_t* now, const uint32_t* source, int64_t from, uint32_t* out,
                    int32_t w, int32_t h, int32_t x, int32_t end, int32_t y) {
  // The interior form of RefractPixel, with no edge tests because callers keep x and y off the
  // edges; it also finishes the AVX2 build's last pixels.
  const int16_t* mid = now + static_cast<ptrdiff_t>(y) * w;
  const int16_t* up = mid - w;
  const int16_t* down = mid + w;
  for (; x < end; ++x) {
    const int32_t dx = mid[x - 1] - mid[x + 1];
    const int32_t dy = up[x] - down[x];
    const int32_t sx = std::clamp(x + (dx >> 3), 0, w - 1);
    const int32_t sy = std::clamp(y + (dy >> 3), 0, h - 1);
    out[x] = Refracted(dx, source[sy * from + sx]);
  }
}

// Eight heights from `p` in 32-bit lanes.
SONDREL_FX_AVX2 inline __m256i LoadHeights(const int16_t* p) {
  // Sign-extends eight heights to 32-bit lanes, where slopes are computed in int as the reference
  // computes them.
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight pixels a step: the slopes, source offsets and light in vectors, the
// eight source pixels read one by one (the processor's gathers are slower).
// Offsets fit 32 bits (the caller makes sure).
SONDREL_FX_AVX2 void RefractRunAvx2(const int16_t* now, const uint32_t* source, int64_t from,
                                    uint32_t* out, int32_t w, int32_t h, int32_t x, int32_t end,
                                    int32_t y) {
  const int16_t* mid = now + static_cast<ptrdiff_t>(y) * w;
  const int16_t* up = mid - w;
  const int16_t* down = mid + w;
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lastColumn = _mm256_set1_epi32(w - 1), lastRow = _mm256_set1_epi32(h - 1);
  // `from` narrows to 32 bits here, which WaterRefractBand allows only while the source's reach
  // stays below 2^31.
  const __m256i rows = _mm256_set1_epi32(y), stride = _mm256_set1_epi32(static_cast<int32_t>(from));
  const __m256i darkest = _mm256_set1_epi32(-64), brightest = _mm256_set1_epi32(64);
  const __m256i colourRedBlue = _mm256_set1_epi32(0xFF00FF),
                colourGreen = _mm256_set1_epi32(0xFF00);
  const __m256i grey = _mm256_set1_epi32(0x010101), colour = _mm256_set1_epi32(0xFFFFFF);
  const __m256i seven = _mm256_set1_epi32(7), allOnes = _mm256_set1_epi32(-1);
  // Spill area for the eight source offsets when the pixels must be read one at a time.
  alignas(32) int32_t at[8];
  // The next row's sources lie about the next source row, which is fetched
  // a row ahead: in the frame's own bitmap the rows run down through memory,
  // where the processor's prefetcher finds each row's start late.
  const uint32_t* ahead = source + std::min(y + 1, h - 1) * from;
  // Each pass does columns x to x + 7; the height loads reach column x + 8, inside the row since
  // end is at most w - 1.
  for (; x + 8 <= end; x += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
    const __m256i dx = _mm256_sub_epi32(LoadHeights(mid + x - 1), LoadHeights(mid + x + 1));
    const __m256i dy = _mm256_sub_epi32(LoadHeights(up + x), LoadHeights(down + x));
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), steps);
    // Arithmetic shifts and the max/min pairs reproduce the reference's >> 3 and std::clamp lane
    // by lane.
    const __m256i sx = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(xs, _mm256_srai_epi32(dx, 3)), zero), lastColumn);
    const __m256i sy = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(rows, _mm256_srai_epi32(dy, 3)), zero), lastRow);
    // Where the surface is calm or gently sloped, the eight sources lie in
    // one row within eight pixels of the first lane's: one load, and the
    // lanes' pixels picked from it.
    const int32_t base = std::min(_mm256_cvtsi256_si32(sx), _mm256_extract_epi32(sx, 7));
    const int32_t sourceRow = _mm256_cvtsi256_si32(sy);
    const __m256i picks = _mm256_sub_epi32(sx, _mm256_set1_epi32(base));
    // A lane is outside when its pick is above 7 or below 0, or its source row differs from lane
    // 0's; any such lane sends the whole step to the one-at-a-time reads.
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(picks, seven), _mm256_cmpgt_epi32(zero, picks)),
        _mm256_xor_si256(_mm256_cmpeq_epi32(sy, _mm256_set1_epi32(sourceRow)), allOnes));
    __m256i pixels;
    // The window must also end within the row, as the load reads columns base to base + 7.
    if (base + 8 <= w && _mm256_testz_si256(outside, outside)) {
      pixels = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + sourceRow * from + base)),
          picks);
    } else {
      // Offsets sy * from + sx are formed in 32-bit lanes, then read back one by one.
      _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                         _mm256_add_epi32(_mm256_mullo_epi32(sy, stride), sx));
      pixels = _mm256_setr_epi32(
          static_cast<int32_t>(source[at[0]]), static_cast<int32_t>(source[at[1]]),
          static_cast<int32_t>(source[at[2]]), static_cast<int32_t>(source[at[3]]),
          static_cast<int32_t>(source[at[4]]), static_cast<int32_t>(source[at[5]]),
          static_cast<int32_t>(source[at[6]]), static_cast<int32_t>(source[at[7]]));
    }
    // Light is dx >> 2 clamped to -64 to 64, as in Refracted.
    const __m256i light =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(dx, 2), darkest), brightest);
    // ScaleColor by 256 + 2 * light, as the reference's 32-bit products.
    const __m256i scale = _mm256_add_epi32(_mm256_set1_epi32(256), _mm256_add_epi32(light, light));
    // Red and blue share one product and green has its own; with scale at most 256 the blue
    // product stays below 2^16, so nothing reaches red, and the masks drop the bits shifted below
    // each channel.
    const __m256i redBlue = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(pixels, colourRedBlue), scale), 8),
        colourRedBlue);
    const __m256i green = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(pixels, colourGreen), scale), 8),
        colourGreen);
    const __m256i darker = _mm256_or_si256(redBlue, green);
    // AddColor of a grey: bytes added with saturation, the top byte dropped.
    const __m256i lighter =
        _mm256_and_si256(_mm256_adds_epu8(pixels, _mm256_mullo_epi32(light, grey)), colour);
    // Lanes whose light is above 0 take lighter, as Refracted does; for the rest light * 0x010101
    // is negative and lighter is discarded.
    const __m256i result = _mm256_blendv_epi8(darker, lighter, _mm256_cmpgt_epi32(light, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), result);
  }
  // The remaining fewer than eight pixels go through the interior scalar loop.
  RefractRunSse2(now, source, from, out, w, h, x, end, y);
}

void WaterRefractRows(const int16_t* now, const uint32_t* source, int64_t from, uint32_t* target,
                      int64_t stride, int32_t w, int32_t h, bool avx2, int32_t first, int32_t end) {
  // Below three rows or columns every pixel touches an edge, so the reference does them all.
  if (w < 3 || h < 3) {
    WaterRefractScalar(now, source, from, target, stride, w, h, first, end);
    return;
  }
  for (int32_t y = first; y < end; ++y) {
    uint32_t* out = target + y * stride;
    // The first and last rows lack a neighbour row, so they go whole through the reference; other
    // rows use it only at their two end columns.
    if (y == 0 || y == h - 1) {
      for (int32_t x = 0; x < w; ++x) RefractPixel(now, source, from, out, w, h, x, y);
      continue;
    }
    RefractPixel(now, source, from, out, w, h, 0, y);
    if (avx2) {
      // Columns 1 to w - 2, the interior run.
      RefractRunAvx2(now, source, from, out, w, h, 1, w - 1, y);
    } else {
      RefractRunSse2(now, source, from, out, w, h, 1, w - 1, y);
    }
    RefractPixel(now, source, from, out, w, h, w - 1, y);
  }
}

// ===== Bump =================================================================

// Rows of Luminance; the restricted pointers let the compiler vectorize.
SONDREL_FX_INLINE void ReliefBody(const uint32_t* source, int64_t stride, uint8_t* heights,
                                  int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* __restrict row = source + y * stride;
    // The relief is packed w bytes per row, while the source rows lie `stride` pixels apart.
    uint8_t* __restrict out = heights + static_cast<ptrdiff_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(Luminance(row[x]));
  }
}

void ReliefScalar(const uint32_t* source, int64_t stride, uint8_t* heights, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = source + y * stride;
    for (int32_t x = 0; x < w; ++x) {
      heights[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(Luminance(row[x]));
    }
  }
}
void ReliefSse2(const uint32_t* source, int64_t stride, uint8_t* heights, int32_t w, int32_t h) {
  ReliefBody(source, stride, heights, w, h);
}
SONDREL_FX_AVX2 void ReliefAvx2(const uint32_t* source, int64_t stride, uint8_t* heights, int32_t w,
                                int32_t h) {
  ReliefBody(source, stride, heights, w, h);
}

// The reference: one pixel, its relief's neighbours clamped to the field.
SONDREL_FX_INLINE void BumpPixel(const uint8_t* heights, uint32_t* out, int32_t w, int32_t h,
                                 int32_t x, int32_t y, const BumpLight& l) {
  // Relief lookups clamp both coordinates to the field, so an edge pixel reuses its own row or
  // column in place of the missing one.
  const auto at = [&](int32_t ax, int32_t ay) {
    return static_cast<float>(
        heights[static_cast<size_t>(std::clamp(ay, 0, h - 1)) * static_cast<size_t>(w) +
                static_cast<size_t>(std::clamp(ax, 0, w - 1))]);
  };
  // The relief's slope, times depth / 16, bends the offset from the light; it is evaluated as ((a
  // - b) * depth) / 16, an order the AVX2 build copies.
  const float nx = (at(x + 1, y) - at(x - 1, y)) * l.depth / 16;
  const float ny = (at(x, y + 1) - at(x, y - 1)) * l.depth / 16;
  // The bent offset from the light at (lx, ly) in units of reach: a distance of 0 gives full
  // light, 1 or more gives none.
  const float dx = (static_cast<float>(x) - l.lx + nx) / l.reach,
              dy = (static_cast<float>(y) - l.ly + ny) / l.reach;
  // For example gain 2 at distance 0.25 gives a light of 1.5.
  const float light = std::max(0.0f, 1 - std::sqrt(dx * dx + dy * dy)) * l.gain;
  // Up to a light of 1 the pixel is scaled by light * 256, truncated; a light of 1.5 gives a scale
  // of 256.
  const auto scale = static_cast<uint32_t>(std::min(light, 1.0f) * 256);
  const uint32_t lit = ScaleColor(out[x], scale);
  // Light above 1 also adds a grey of (light - 1) * 64, at most 255, through AddColor's saturating
  // add: a light of 1.5 adds 32 to each channel.
  out[x] =
      light > 1
          ? AddColor(lit, static_cast<uint32_t>(std::min((light - 1) * 64, 255.0f)) * 0x010101u)
          : lit;
}

void BumpScalar(const uint8_t* heights, uint32_t* target, int64_t stride, int32_t w, int32_t h,
                const BumpLight& l, int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y) {
    uint32_t* out = target + y * stride;
    for (int32_t x = 0; x < w; ++x) BumpPixel(heights, out, w, h, x, y, l);
  }
}

// Eight bytes of relief from `p` as floats.
SONDREL_FX_AVX2 inline __m256 LoadRelief(const uint8_t* p) {
  // Zero-extends eight relief bytes and converts them to float, exactly.
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Eight pixels a step of row y, x from 1 to end <= w - 1: the same float
// operations in the same order (no fused multiply-add), so the same values;
// division and square root are correctly rounded in both.
SONDREL_FX_AVX2 void BumpRunAvx2(const uint8_t* heights, uint32_t* out, int32_t w, int32_t h,
                                 int32_t& x, int32_t end, int32_t y, const BumpLight& l) {
  const uint8_t* mid = heights + static_cast<ptrdiff_t>(y) * w;
  // The rows above and below are clamped as BumpPixel's lookups clamp them, so rows 0 and h - 1
  // need no special case; columns need none because the lanes stay within 1 to w - 2.
  const uint8_t* up = heights + static_cast<ptrdiff_t>(std::max(y - 1, 0)) * w;
  const uint8_t* down = heights + static_cast<ptrdiff_t>(std::min(y + 1, h - 1)) * w;
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Dividing by 16 and multiplying by 1/16 both give the exact quotient
  // rounded once (a power of two only moves the exponent), so they agree in
  // every case; the multiply costs a fraction of the divide.
  const __m256 depth = _mm256_set1_ps(l.depth), sixteenth = _mm256_set1_ps(1.0f / 16);
  const __m256 lx = _mm256_set1_ps(l.lx), reach = _mm256_set1_ps(l.reach),
               gain = _mm256_set1_ps(l.gain);
  const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
  const __m256 full = _mm256_set1_ps(256), quarter = _mm256_set1_ps(64), top = _mm256_set1_ps(255);
  // y - ly is the same for the whole row, so it is computed once, as the same single float
  // subtraction the reference makes.
  const __m256 rowOffset =
      _mm256_sub_ps(_mm256_set1_ps(static_cast<float>(y)), _mm256_set1_ps(l.ly));
  const __m256i colourRedBlue = _mm256_set1_epi32(0xFF00FF),
                colourGreen = _mm256_set1_epi32(0xFF00);
  const __m256i grey = _mm256_set1_epi32(0x010101), colour = _mm256_set1_epi32(0xFFFFFF);
  // x is passed by reference and left at the first column not done, where BumpRows carries on with
  // BumpPixel.
  for (; x + 8 <= end; x += 8) {
    const __m256 nx = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_sub_ps(LoadRelief(mid + x + 1), LoadRelief(mid + x - 1)), depth),
        sixteenth);
    const __m256 ny = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_sub_ps(LoadRelief(down + x), LoadRelief(up + x)), depth), sixteenth);
    // Column numbers convert to float exactly below 2^24, as static_cast<float>(x) does.
    const __m256 xs = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), steps));
    const __m256 dx = _mm256_div_ps(_mm256_add_ps(_mm256_sub_ps(xs, lx), nx), reach);
    const __m256 dy = _mm256_div_ps(_mm256_add_ps(rowOffset, ny), reach);
    const __m256 distance =
        _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
    // max(0, v) and min(v, 1) pick as std::max and std::min do for numbers.
    const __m256 light = _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(one, distance), zero), gain);
    // Truncation toward zero, as the reference's cast does.
    const __m256i scale = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_min_ps(light, one), full));
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + x));
    const __m256i redBlue = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(pixels, colourRedBlue), scale), 8),
        colourRedBlue);
    const __m256i green = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(pixels, colourGreen), scale), 8),
        colourGreen);
    const __m256i lit = _mm256_or_si256(redBlue, green);
    // The extra light is computed in every lane; where it is negative the andnot turns the grey to
    // 0, and the blend keeps lit unless light exceeds 1.
    const __m256 extraLight = _mm256_min_ps(_mm256_mul_ps(_mm256_sub_ps(light, one), quarter), top);
    const __m256i bright =
        _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(extraLight, zero, _CMP_LT_OQ)),
                            _mm256_cvttps_epi32(extraLight));
    const __m256i added =
        _mm256_and_si256(_mm256_adds_epu8(lit, _mm256_mullo_epi32(bright, grey)), colour);
    // An ordered compare: a NaN light keeps lit, just as the reference's light > 1 is false for
    // NaN.
    const __m256i result =
        _mm256_blendv_epi8(lit, added, _mm256_castps_si256(_mm256_cmp_ps(light, one, _CMP_GT_OQ)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), result);
  }
}

void BumpRows(const uint8_t* heights, uint32_t* target, int64_t stride, int32_t w, int32_t h,
              const BumpLight& l, bool avx2, int32_t first, int32_t end) {
  for (int32_t y = first; y < end; ++y) {
    uint32_t* out = target + y * stride;
    int32_t x = 0;
    // Rows narrower than three go wholly through BumpPixel; otherwise column 0 does, the vector
    // run covers what it can of columns 1 to w - 2, and the loop below finishes the rest and the
    // last column (all of them without AVX2).
    if (w >= 3) {
      BumpPixel(heights, out, w, h, 0, y, l);
      x = 1;
      if (avx2) BumpRunAvx2(heights, out, w, h, x, w - 1, y, l);
    }
    for (; x < w; ++x) BumpPixel(heights, out, w, h, x, y, l);
  }
}

#undef SONDREL_FX_INLINE

}  // namespace

void WaterStep(const int16_t* now, int16_t* before, int32_t width, int32_t height, int32_t damping,
               Simd simd) {
  WaterStepBand(now, before, width, height, damping, simd, 0, height);
}

void WaterStepBand(const int16_t* now, int16_t* before, int32_t width, int32_t height,
                   int32_t damping, Simd simd, int32_t firstRow, int32_t endRow) {
  // Bands are clipped to 0 to height; an empty band returns without touching memory.
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height);
  if (firstRow >= endRow) return;
  switch (simd) {
    case Simd::kAvx2:
      WaterStepAvx2(now, before, width, height, damping, firstRow, endRow);
      return;
    case Simd::kSse2:
      WaterStepSse2(now, before, width, height, damping, firstRow, endRow);
      return;
    case Simd::kScalar:
      WaterStepScalar(now, before, width, height, damping, firstRow, endRow);
      return;
  }
}

void WaterRefract(const int16_t* heights, const uint32_t* source, int64_t sourceStride,
                  uint32_t* target, int64_t targetStride, int32_t width, int32_t height,
                  Simd simd) {
  WaterRefractBand(heights, source, sourceStride, target, targetStride, width, height, simd, 0,
                   height);
}

void WaterRefractBand(const int16_t* heights, const uint32_t* source, int64_t sourceStride,
                      uint32_t* target, int64_t targetStride, int32_t width, int32_t height,
                      Simd simd, int32_t firstRow, int32_t endRow) {
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height);
  if (firstRow >= endRow) return;
  // The AVX2 build's source offsets are 32-bit.
  const int64_t reach = (sourceStride < 0 ? -sourceStride : sourceStride) * height + width;
  const bool avx2 = simd == Simd::kAvx2 && reach < (int64_t{1} << 31);
  // kScalar runs the reference with every edge test; kSse2 and kAvx2 both take the row build.
  if (simd == Simd::kScalar) {
    WaterRefractScalar(heights, source, sourceStride, target, targetStride, width, height, firstRow,
                       endRow);
  } else {
    WaterRefractRows(heights, source, sourceStride, target, targetStride, width, height, avx2,
                     firstRow, endRow);
  }
}

void ReliefOf(const uint32_t* source, int64_t sourceStride, uint8_t* heights, int32_t width,
              int32_t height, Simd simd) {
  // The relief is made for the whole frame in one call: each bump band reads relief rows around
  // its own, so it must be complete before any band runs.
  switch (simd) {
    case Simd::kAvx2:
      ReliefAvx2(source, sourceStride, heights, width, height);
      return;
    case Simd::kSse2:
      ReliefSse2(source, sourceStride, heights, width, height);
      return;
    case Simd::kScalar:
      ReliefScalar(source, sourceStride, heights, width, height);
      return;
  }
}

void BumpPixels(const uint8_t* heights, uint32_t* target, int64_t targetStride, int32_t width,
                int32_t height, const BumpLight& light, Simd simd) {
  BumpPixelsBand(heights, target, targetStride, width, height, light, simd, 0, height);
}

void BumpPixelsBand(const uint8_t* heights, uint32_t* target, int64_t targetStride, int32_t width,
                    int32_t height, const BumpLight& light, Simd simd, int32_t firstRow,
                    int32_t endRow) {
  // Clipped as the water bands are; rows outside 0 to height are ignored.
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height);
  if (firstRow >= endRow) return;
  // kScalar lights every pixel through BumpPixel; kSse2 takes BumpRows without the vector run, and
  // kAvx2 adds BumpRunAvx2 to it.
  if (simd == Simd::kScalar) {
    BumpScalar(heights, target, targetStride, width, height, light, firstRow, endRow);
  } else {
    BumpRows(heights, target, targetStride, width, height, light, simd == Simd::kAvx2, firstRow,
             endRow);
  }
}

}  // namespace sondrel::fx

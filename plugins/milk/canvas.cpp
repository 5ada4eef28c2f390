#include "plugins/milk/canvas.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/pixel_runs.h"

namespace sondrel::milk {
namespace {

constexpr int32_t kFractionBits = 16;
constexpr float kFixedOne = 65536.0f;
// Positions farther out than this many pictures are held there, so that the
// fixed-point steps cannot overflow.
constexpr float kFarthestPictures = 8.0f;
constexpr float kFarthestPixels = 30000.0f;
// Triangle attributes in fixed point stay within this, well inside 64 bits
// after a row of steps.
constexpr double kFarthestFixed = 1e17;
// Pictures up to this many pixels a side keep a turn's fixed-point positions
// within 32 bits.
constexpr int32_t kLargestVectorSide = 32768;

uint32_t Channel(float value) {
  return static_cast<uint32_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

uint32_t PackColor(const Rgba& c) { return Channel(c.r) << 16 | Channel(c.g) << 8 | Channel(c.b); }

uint32_t AlphaOf(float a) {
  return static_cast<uint32_t>(std::clamp(a, 0.0f, 1.0f) * 256.0f + 0.5f);
}

inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) { return MixPixels(a, b, w); }

inline uint32_t Scale(uint32_t c, uint32_t s) { return ScalePixel(c, s); }

inline uint32_t AddSaturate(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t sum = (a >> shift & 0xFF) + (b >> shift & 0xFF);
    out |= (sum > 0xFF ? 0xFF : sum) << shift;
  }
  return out;
}

inline int32_t Wrap(int32_t i, int32_t n) {
  // Most reads fall inside or just beyond an edge; only far ones divide.
  if (static_cast<uint32_t>(i) < static_cast<uint32_t>(n)) return i;
  if (i < 0 && i >= -n) return i + n;
  if (i >= n && i < 2 * n) return i - n;
  i %= n;
  return i < 0 ? i + n : i;
}

// The bilinear read of `canvas` at fixed-point (u, v), picture coordinates,
// wrapping.
inline uint32_t SampleWrap(const Canvas& canvas, int32_t u, int32_t v) {
  const int32_t width = canvas.Width(), height = canvas.Height();
  const int32_t x0 = Wrap(u >> kFractionBits, width), y0 = Wrap(v >> kFractionBits, height);
  const auto fx = static_cast<uint32_t>(u >> 8 & 0xFF), fy = static_cast<uint32_t>(v >> 8 & 0xFF);
  const int32_t x1 = x0 + 1 == width ? 0 : x0 + 1, y1 = y0 + 1 == height ? 0 : y0 + 1;
  const uint32_t* r0 = canvas.Row(y0);
  const uint32_t* r1 = canvas.Row(y1);
  return Mix(Mix(r0[x0], r0[x1], fx), Mix(r1[x0], r1[x1], fx), fy);
}

int32_t ToFixed(float value, float limit) {
  return static_cast<int32_t>(std::clamp(value, -limit, limit) * kFixedOne);
}

// A run of wrapped reads: out[x] for x in [x, end) is the bilinear mix of
// the four pixels at origin + (v >> 16) * stride + (u >> 16), (u, v) stepping
// by (du, dv), then scaled by keep / 256. Every position of the run lies in
// the picture; the right and lower neighbours are read from the margin.
void WrappedRunScalar(const uint32_t* origin, int64_t stride, uint32_t* out, int32_t x, int32_t end,
                      int64_t u, int64_t v, int64_t du, int64_t dv, uint32_t keep) {
  for (; x < end; ++x, u += du, v += dv) {
    const uint32_t* p = origin + (v >> kFractionBits) * stride + (u >> kFractionBits);
    const auto fx = static_cast<uint32_t>(u >> 8 & 0xFF), fy = static_cast<uint32_t>(v >> 8 & 0xFF);
    out[x] = Scale(Mix(Mix(p[0], p[1], fx), Mix(p[stride], p[stride + 1], fx), fy), keep);
  }
}

#define SONDREL_MILK_AVX2 __attribute__((target("avx2")))

// Per channel a + floor((b - a) * t / 256) in 16-bit lanes, `t` holding the
// weight times 128: the Mix of the scalar code, exactly.
SONDREL_MILK_AVX2 inline __m256i MixWide(__m256i a, __m256i b, __m256i t) {
  const __m256i difference = _mm256_sub_epi16(b, a);
  return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_add_epi16(difference, difference), t));
}

// Pixels 0 1 | 4 5 (`half` 0) or 2 3 | 6 7 (`half` 1) in 16-bit channels.
SONDREL_MILK_AVX2 inline __m256i Widen(__m256i pixels, int32_t half) {
  const __m256i zero = _mm256_setzero_si256();
  return half == 0 ? _mm256_unpacklo_epi8(pixels, zero) : _mm256_unpackhi_epi8(pixels, zero);
}

// The least of eight lanes, in every lane.
SONDREL_MILK_AVX2 inline __m256i LeastLane(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Lanes whose `lanes` value is 0 to 7 (compared unsigned, so below 0 fails
// too), all bits set.
SONDREL_MILK_AVX2 inline __m256i WithinEight(__m256i lanes) {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(lanes, _mm256_set1_epi32(7)), lanes);
}

// The four pixels that bilinear reads at `offset` (pixels from `origin`, one
// per lane) mix: at the offset, right of it, below it and below right, rows
// `stride` apart. Eight offsets within eight neighbouring pixels of one row
// (a run that moves less than a pixel a step along a row) are read with four
// loads and lane shuffles; offsets in two such windows (the same run turned a
// little, stepping to the next row partway) with eight loads, shuffles and a
// blend. Each window's loads read up to 8 pixels beyond its lowest offset's
// lower right neighbour: only where that lies at or before `lastIndex`, the
// last pixel after `origin` that may be read. Other offsets are gathered.
struct Quad {
  __m256i p00, p01, p10, p11;
};
SONDREL_MILK_AVX2 inline __m256i LoadPicked(const uint32_t* at, __m256i lanes) {
  return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                     lanes);
}
SONDREL_MILK_AVX2 inline Quad ReadWindow(const uint32_t* at, int64_t stride, __m256i lanes) {
  return Quad{LoadPicked(at, lanes), LoadPicked(at + 1, lanes), LoadPicked(at + stride, lanes),
              LoadPicked(at + stride + 1, lanes)};
}
SONDREL_MILK_AVX2 inline Quad ReadQuad(const uint32_t* origin, int64_t stride, int64_t lastIndex,
                                       __m256i offset) {
  const __m256i lowAll = LeastLane(offset);
  const int32_t low = _mm256_cvtsi256_si32(lowAll);
  const __m256i lanes = _mm256_sub_epi32(offset, lowAll);
  // Ends farther apart than the next row's window (a run turned steeply)
  // are gathered without the windows' tests.
  const int64_t ends = int64_t{_mm256_extract_epi32(offset, 7)} - _mm256_cvtsi256_si32(offset);
  if (low + stride + 8 <= lastIndex && std::abs(ends) <= stride + 8) {
    const __m256i first = WithinEight(lanes);
    if (_mm256_movemask_epi8(first) == -1) return ReadWindow(origin + low, stride, lanes);
    // The lanes left over, from their own least offset.
    const __m256i secondLow =
        LeastLane(_mm256_blendv_epi8(offset, _mm256_set1_epi32(INT32_MAX), first));
    const int32_t high = _mm256_cvtsi256_si32(secondLow);
    const __m256i secondLanes = _mm256_sub_epi32(offset, secondLow);
    if (high + stride + 8 <= lastIndex &&
        _mm256_movemask_epi8(_mm256_or_si256(first, WithinEight(secondLanes))) == -1) {
      const Quad a = ReadWindow(origin + low, stride, lanes);
      const Quad b = ReadWindow(origin + high, stride, secondLanes);
      return Quad{_mm256_blendv_epi8(b.p00, a.p00, first), _mm256_blendv_epi8(b.p01, a.p01, first),
                  _mm256_blendv_epi8(b.p10, a.p10, first), _mm256_blendv_epi8(b.p11, a.p11, first)};
    }
  }
  const auto* base = reinterpret_cast<const int*>(origin);
  return Quad{_mm256_i32gather_epi32(base, offset, 4), _mm256_i32gather_epi32(base + 1, offset, 4),
              _mm256_i32gather_epi32(base + stride, offset, 4),
              _mm256_i32gather_epi32(base + stride + 1, offset, 4)};
}

// Whole pixels `at` (one per lane) brought into 0 to size - 1 by whole turns
// of `size`; |at| below 2^24, so the float steps are exact but for the
// quotient, which the last two steps correct.
SONDREL_MILK_AVX2 inline __m256i WrapLanes(__m256i at, int32_t size) {
  const __m256 sizes = _mm256_set1_ps(static_cast<float>(size));
  const __m256 whole = _mm256_cvtepi32_ps(at);
  const __m256 turns = _mm256_floor_ps(_mm256_mul_ps(whole, _mm256_set1_ps(1.0f / size)));
  __m256i wrapped = _mm256_cvtps_epi32(_mm256_sub_ps(whole, _mm256_mul_ps(turns, sizes)));
  const __m256i n = _mm256_set1_epi32(size);
  wrapped = _mm256_add_epi32(
      wrapped, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), wrapped), n));
  return _mm256_sub_epi32(wrapped, _mm256_andnot_si256(_mm256_cmpgt_epi32(n, wrapped), n));
}

// WrappedRunScalar eight pixels a step, with the scalar pixels, up to the
// last whole step; returns where it stopped (the tail is the scalar run's).
// Positions and offsets of the run fit 32 bits (the caller makes sure of it).
// `lastIndex` as for ReadQuad. With kWrapLanes the positions may lie
// anywhere within 2^24 pixels of the picture and each lane's is wrapped into
// it (width x height), for runs that cross the picture's edges every few
// steps; otherwise every position of the run lies in the picture.
template <bool kWrapLanes>
SONDREL_MILK_AVX2 int32_t WrappedRunAvx2(const uint32_t* origin, int64_t stride, int64_t lastIndex,
                                         uint32_t* out, int32_t x, int32_t end, int64_t u,
                                         int64_t v, int64_t du, int64_t dv, uint32_t keep,
                                         int32_t width, int32_t height) {
  constexpr int32_t kLanes = 8;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const auto du32 = static_cast<int32_t>(du), dv32 = static_cast<int32_t>(dv);
  __m256i us = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(u)),
                                _mm256_mullo_epi32(lanes, _mm256_set1_epi32(du32)));
  __m256i vs = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(v)),
                                _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dv32)));
  const __m256i stepU =
      _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(du32) * kLanes));
  const __m256i stepV =
      _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dv32) * kLanes));
  const __m256i rowStride = _mm256_set1_epi32(static_cast<int32_t>(stride));
  const __m256i weightMask = _mm256_set1_epi32(0xFF << 7);
  // The weight in a pixel's lane copied to its four channels' 16-bit lanes:
  // pixels 0 1 | 4 5 for the low unpack, 2 3 | 6 7 for the high.
  const __m256i spread[2] = {
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5)),
      _mm256_broadcastsi128_si256(
          _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13))};
  const __m256i scale = _mm256_set1_epi16(static_cast<int16_t>(keep));
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
  for (; x + kLanes <= end;
       x += kLanes, us = _mm256_add_epi32(us, stepU), vs = _mm256_add_epi32(vs, stepV)) {
    __m256i column = _mm256_srai_epi32(us, kFractionBits),
            row = _mm256_srai_epi32(vs, kFractionBits);
    if constexpr (kWrapLanes) {
      column = WrapLanes(column, width);
      row = WrapLanes(row, height);
    }
    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(row, rowStride), column);
    const auto [p00, p01, p10, p11] = ReadQuad(origin, stride, lastIndex, offset);
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(us, 1), weightMask);
    const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(vs, 1), weightMask);
    __m256i mixed[2];
    for (int32_t half = 0; half < 2; ++half) {
      const __m256i wx = _mm256_shuffle_epi8(fx, spread[half]);
      const __m256i wy = _mm256_shuffle_epi8(fy, spread[half]);
      const __m256i m = MixWide(MixWide(Widen(p00, half), Widen(p01, half), wx),
                                MixWide(Widen(p10, half), Widen(p11, half), wx), wy);
      // Channels times keep stay below 65536.
      mixed[half] = _mm256_srli_epi16(_mm256_mullo_epi16(m, scale), 8);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_and_si256(_mm256_packus_epi16(mixed[0], mixed[1]), colour));
  }
  return x;
}

// Fixed-point colour, alpha and texture positions of eight pixels of a
// textured run, lane k at pixel k.
struct SpanLanes {
  int64_t r, g, b, a, dr, dg, db, da, u, v, du, dv;
};

// value + k * step in lane k.
SONDREL_MILK_AVX2 inline __m256i LaneStart(int64_t value, int64_t step) {
  return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(value)),
                          _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi32(static_cast<int32_t>(step))));
}

// Eight steps in every lane.
SONDREL_MILK_AVX2 inline __m256i LaneStep(int64_t step) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
}

// `count` pixels (a multiple of eight) of a textured run whose texture
// positions stay inside the texture without wrapping and whose colour
// needs no clamping, eight at a time, with the pixels of the scalar run:
// each texel read bilinearly, times the colour, then blended over or added
// to the row. Positions, offsets and colours fit 32 bits (the caller makes
// sure of it).
// `lastIndex` as for ReadQuad.
SONDREL_MILK_AVX2 void TexturedSpanAvx2(const uint32_t* origin, int64_t stride, int64_t lastIndex,
                                        uint32_t* row, int32_t x, int32_t count, const SpanLanes& s,
                                        bool additive) {
  constexpr int32_t kLanes = 8;
  __m256i us = LaneStart(s.u, s.du), vs = LaneStart(s.v, s.dv);
  __m256i rs = LaneStart(s.r, s.dr), gs = LaneStart(s.g, s.dg), bs = LaneStart(s.b, s.db),
          as = LaneStart(s.a, s.da);
  const __m256i stepU = LaneStep(s.du), stepV = LaneStep(s.dv), stepR = LaneStep(s.dr),
                stepG = LaneStep(s.dg), stepB = LaneStep(s.db), stepA = LaneStep(s.da);
  const __m256i rowStride = _mm256_set1_epi32(static_cast<int32_t>(stride));
  const __m256i weightMask = _mm256_set1_epi32(0xFF << 7);
  const __m256i spread[2] = {
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5)),
      _mm256_broadcastsi128_si256(
          _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13))};
  const __m256i one = _mm256_set1_epi32(1), whole = _mm256_set1_epi16(256),
                top = _mm256_set1_epi16(255);
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
  for (const int32_t end = x + count; x < end; x += kLanes) {
    const __m256i offset =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(vs, kFractionBits), rowStride),
                         _mm256_srai_epi32(us, kFractionBits));
    const auto [p00, p01, p10, p11] = ReadQuad(origin, stride, lastIndex, offset);
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(us, 1), weightMask);
    const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(vs, 1), weightMask);
    // Colour channels plus one as the 16-bit channels of each pixel (blue,
    // green, red, then 0 for the top byte), and alpha in all four.
    const __m256i low = _mm256_or_si256(
        _mm256_add_epi32(_mm256_srli_epi32(bs, kFractionBits), one),
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_srli_epi32(gs, kFractionBits), one), 16));
    const __m256i high = _mm256_add_epi32(_mm256_srli_epi32(rs, kFractionBits), one);
    const __m256i alpha = _mm256_srli_epi32(as, kFractionBits);
    const __m256i picture = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    __m256i blended[2];
    for (int32_t half = 0; half < 2; ++half) {
      const __m256i wx = _mm256_shuffle_epi8(fx, spread[half]);
      const __m256i wy = _mm256_shuffle_epi8(fy, spread[half]);
      const __m256i texel = MixWide(MixWide(Widen(p00, half), Widen(p01, half), wx),
                                    MixWide(Widen(p10, half), Widen(p11, half), wx), wy);
      const __m256i tint =
          half == 0 ? _mm256_unpacklo_epi32(low, high) : _mm256_unpackhi_epi32(low, high);
      const __m256i weight = _mm256_shuffle_epi8(alpha, spread[half]);
      // Every product stays below 65536.
      const __m256i shade = _mm256_srli_epi16(_mm256_mullo_epi16(texel, tint), 8);
      const __m256i under = Widen(picture, half);
      if (additive) {
        const __m256i scaled = _mm256_srli_epi16(_mm256_mullo_epi16(shade, weight), 8);
        blended[half] = _mm256_min_epi16(_mm256_add_epi16(under, scaled), top);
      } else {
        blended[half] = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(under, _mm256_sub_epi16(whole, weight)),
                             _mm256_mullo_epi16(shade, weight)),
            8);
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x),
                        _mm256_and_si256(_mm256_packus_epi16(blended[0], blended[1]), colour));
    us = _mm256_add_epi32(us, stepU);
    vs = _mm256_add_epi32(vs, stepV);
    rs = _mm256_add_epi32(rs, stepR);
    gs = _mm256_add_epi32(gs, stepG);
    bs = _mm256_add_epi32(bs, stepB);
    as = _mm256_add_epi32(as, stepA);
  }
}

// MixPicked eight pixels a step up to the last whole step, with the scalar
// pixels; returns where it stopped. Eight picks within eight neighbouring
// pixels of `second` (an echo zoomed in or near 1, either way round) are
// read with one load and a shuffle, the rest with a gather.
SONDREL_MILK_AVX2 int32_t MixPickedAvx2(const uint32_t* first, const uint32_t* second,
                                        int32_t secondCount, const int32_t* picks, uint32_t* target,
                                        int32_t count, uint32_t weight) {
  const __m256i keep = _mm256_set1_epi16(static_cast<int16_t>(256 - weight));
  const __m256i take = _mm256_set1_epi16(static_cast<int16_t>(weight));
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
  const __m256i lastLane = _mm256_set1_epi32(7);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i));
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks + i));
    __m256i b;
    const int32_t low = std::min(picks[i], picks[i + 7]);
    const __m256i lanes = _mm256_sub_epi32(at, _mm256_set1_epi32(low));
    // Every lane 0 to 7 (compared unsigned, so below 0 fails too).
    const bool near =
        low >= 0 && low <= secondCount - 8 &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(lanes, lastLane), lanes)) == -1;
    if (near) {
      b = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + low)), lanes);
    } else {
      b = _mm256_i32gather_epi32(reinterpret_cast<const int*>(second), at, 4);
    }
    __m256i mixed[2];
    for (int32_t half = 0; half < 2; ++half) {
      // Each product stays below 65536, and so does their sum.
      mixed[half] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(Widen(a, half), keep),
                                                       _mm256_mullo_epi16(Widen(b, half), take)),
                                      8);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i),
                        _mm256_and_si256(_mm256_packus_epi16(mixed[0], mixed[1]), colour));
  }
  return i;
}

#undef SONDREL_MILK_AVX2

// A texel's channel times a colour channel (0 to 255).
inline uint32_t TexelTimes(uint32_t texel, uint32_t color) { return texel * (color + 1) >> 8; }

// A run of a triangle whose colour (16 fraction bits, within range over the
// whole run) needs no clamping. The fixed-point values fit 32 bits there,
// which the vectorizer takes eight at a time.
void ShadedRun(uint32_t* row, int32_t x, int32_t end, int64_t r, int64_t g, int64_t b, int64_t a,
               int64_t dr, int64_t dg, int64_t db, int64_t da, bool additive) {
  auto r32 = static_cast<int32_t>(r), g32 = static_cast<int32_t>(g), b32 = static_cast<int32_t>(b),
       a32 = static_cast<int32_t>(a);
  const auto dr32 = static_cast<int32_t>(dr), dg32 = static_cast<int32_t>(dg),
             db32 = static_cast<int32_t>(db), da32 = static_cast<int32_t>(da);
  const auto rgbOf = [](int32_t red, int32_t green, int32_t blue) {
    return static_cast<uint32_t>(red >> kFractionBits << 16 | green >> kFractionBits << 8 |
                                 blue >> kFractionBits);
  };
  if (additive) {
    for (; x < end; ++x, r32 += dr32, g32 += dg32, b32 += db32, a32 += da32) {
      row[x] = AddSaturate(
          row[x], Scale(rgbOf(r32, g32, b32), static_cast<uint32_t>(a32 >> kFractionBits)));
    }
  } else {
    for (; x < end; ++x, r32 += dr32, g32 += dg32, b32 += db32, a32 += da32) {
      row[x] = Mix(row[x], rgbOf(r32, g32, b32), static_cast<uint32_t>(a32 >> kFractionBits));
    }
  }
}

// The same run textured from `texture` at (u, v) stepping by (du, dv),
// positions in the texture's pixels with 16 fraction bits, wrapping. Between
// wraps the reads come straight from the texture's rows; the last column and
// row, whose neighbours wrap, go through SampleWrapped64.
void TexturedRun(const Canvas& texture, uint32_t* row, int32_t x, int32_t end, int64_t r, int64_t g,
                 int64_t b, int64_t a, int64_t dr, int64_t dg, int64_t db, int64_t da, int64_t u,
                 int64_t v, int64_t du, int64_t dv, bool additive, bool vector) {
  const int64_t turnX = int64_t{texture.Width()} << kFractionBits,
                turnY = int64_t{texture.Height()} << kFractionBits;
  // Positions below these have both neighbours inside the picture.
  const int64_t innerX = turnX - (int64_t{1} << kFractionBits),
                innerY = turnY - (int64_t{1} << kFractionBits);
  const uint32_t* origin = texture.Row(0);
  const int64_t stride = texture.Stride();
  const auto put = [&](int32_t at, uint32_t texel) {
    const uint32_t alpha = static_cast<uint32_t>(a >> kFractionBits);
    const uint32_t rgb =
        TexelTimes(texel >> 16 & 0xFF, static_cast<uint32_t>(r >> kFractionBits)) << 16 |
        TexelTimes(texel >> 8 & 0xFF, static_cast<uint32_t>(g >> kFractionBits)) << 8 |
        TexelTimes(texel & 0xFF, static_cast<uint32_t>(b >> kFractionBits));
    uint32_t& p = row[at];
    p = additive ? AddSaturate(p, Scale(rgb, alpha)) : Mix(p, rgb, alpha);
  };
  const auto advance = [&](int64_t steps) {
    x += static_cast<int32_t>(steps);
    r += dr * steps;
    g += dg * steps;
    b += db * steps;
    a += da * steps;
    u += du * steps;
    v += dv * steps;
  };
  while (x < end) {
    const int64_t pu = u >= 0 && u < turnX ? u : ((u % turnX) + turnX) % turnX;
    const int64_t pv = v >= 0 && v < turnY ? v : ((v % turnY) + turnY) % turnY;
    if (pu >= innerX || pv >= innerY) {
      put(x, texture.SampleWrapped64(pu, pv));
      advance(1);
      continue;
    }
    int64_t steps = end - x;
    if (du > 0) steps = std::min(steps, (innerX - 1 - pu) / du + 1);
    if (du < 0) steps = std::min(steps, pu / -du + 1);
    if (dv > 0) steps = std::min(steps, (innerY - 1 - pv) / dv + 1);
    if (dv < 0) steps = std::min(steps, pv / -dv + 1);
    int64_t wu = pu, wv = pv;
    const int32_t segmentEnd = x + static_cast<int32_t>(steps);
    int32_t i = x;
    if (vector && steps >= 8) {
      // Eight steps at once stay inside the texture, so their positions fit
      // 32 bits.
      const auto span = static_cast<int32_t>(steps & ~int64_t{7});
      TexturedSpanAvx2(origin, stride, texture.LastIndex(), row, x, span,
                       SpanLanes{r, g, b, a, dr, dg, db, da, wu, wv, du, dv}, additive);
      i += span;
      wu += du * span;
      wv += dv * span;
      r += dr * span;
      g += dg * span;
      b += db * span;
      a += da * span;
    }
    for (; i < segmentEnd; ++i, wu += du, wv += dv) {
      const uint32_t* p = origin + (wv >> kFractionBits) * stride + (wu >> kFractionBits);
      const auto fx = static_cast<uint32_t>(wu >> 8 & 0xFF),
                 fy = static_cast<uint32_t>(wv >> 8 & 0xFF);
      put(i, Mix(Mix(p[0], p[1], fx), Mix(p[stride], p[stride + 1], fx), fy));
      r += dr;
      g += dg;
      b += db;
      a += da;
    }
    x = segmentEnd;
    u += du * steps;
    v += dv * steps;
  }
}

}  // namespace

void Canvas::Resize(int32_t width, int32_t height, int32_t marginX, int32_t marginY) {
  if (width <= 0 || height <= 0) {
    width = height = marginX = marginY = 0;
  }
  width_ = width;
  height_ = height;
  marginX_ = std::max(marginX, 0);
  marginY_ = std::max(marginY, 0);
  stride_ = int64_t{width} + 2 * marginX_;
  pixels_.assign(static_cast<size_t>(stride_) * static_cast<size_t>(int64_t{height} + 2 * marginY_),
                 0);
}

void Canvas::RefreshMargin(bool wrap) {
  if (Empty()) return;
  for (int32_t y = 0; y < height_; ++y) {
    uint32_t* row = Row(y);
    for (int32_t x = 1; x <= marginX_; ++x) {
      row[-x] = wrap ? row[Wrap(-x, width_)] : row[0];
      row[width_ - 1 + x] = wrap ? row[Wrap(width_ - 1 + x, width_)] : row[width_ - 1];
    }
  }
  const int64_t rowPixels = stride_;
  for (int32_t y = 1; y <= marginY_; ++y) {
    std::copy(Row(wrap ? Wrap(-y, height_) : 0) - marginX_,
              Row(wrap ? Wrap(-y, height_) : 0) - marginX_ + rowPixels, Row(-y) - marginX_);
    const int32_t below = height_ - 1 + y;
    std::copy(Row(wrap ? Wrap(below, height_) : height_ - 1) - marginX_,
              Row(wrap ? Wrap(below, height_) : height_ - 1) - marginX_ + rowPixels,
              Row(below) - marginX_);
  }
}

uint32_t Canvas::SampleWrapped(int32_t u, int32_t v) const { return SampleWrap(*this, u, v); }

uint32_t Canvas::SampleWrapped64(int64_t u, int64_t v) const {
  // Far positions are brought within one turn of the picture first; the
  // fraction stays.
  const int64_t turnX = int64_t{width_} << kFractionBits, turnY = int64_t{height_} << kFractionBits;
  if (u < -turnX || u >= 2 * turnX) u = ((u % turnX) + turnX) % turnX;
  if (v < -turnY || v >= 2 * turnY) v = ((v % turnY) + turnY) % turnY;
  return SampleWrap(*this, static_cast<int32_t>(u), static_cast<int32_t>(v));
}

void Canvas::Clear() { std::fill(pixels_.begin(), pixels_.end(), 0u); }

void Canvas::StartRecording() {
  ops_.clear();
  recording_ = true;
}

void Canvas::StopRecording() { recording_ = false; }

void Canvas::DrawRecorded(int32_t firstRow, int32_t endRow) {
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height_);
  if (firstRow >= endRow) return;
  for (const DrawOp& op : ops_) {
    const Vertex* v = op.vertices;
    switch (op.kind) {
      case DrawOp::kLine:
        LineRows(v[0].x, v[0].y, v[1].x, v[1].y, op.color, op.thick, op.additive, firstRow, endRow);
        break;
      case DrawOp::kDot:
        DotRows(v[0].x, v[0].y, op.color, op.thick, op.additive, firstRow, endRow);
        break;
      case DrawOp::kTriangle:
        TriangleRows(v[0], v[1], v[2], op.additive, op.texture, firstRow, endRow);
        break;
      case DrawOp::kRect:
        FillRectRows(op.rect[0], op.rect[1], op.rect[2], op.rect[3], op.color, firstRow, endRow);
        break;
    }
  }
}

inline void Canvas::Blend(int32_t x, int32_t y, uint32_t rgb, uint32_t alpha, bool additive) {
  uint32_t& p = Row(y)[x];
  p = additive ? AddSaturate(p, Scale(rgb, alpha)) : Mix(p, rgb, alpha);
}

void Canvas::Line(float x0, float y0, float x1, float y1, const Rgba& color, bool thick,
                  bool additive) {
  if (recording_) {
    DrawOp op{DrawOp::kLine, thick, additive, {}, color, nullptr};
    op.vertices[0].x = x0;
    op.vertices[0].y = y0;
    op.vertices[1].x = x1;
    op.vertices[1].y = y1;
    ops_.push_back(op);
    return;
  }
  LineRows(x0, y0, x1, y1, color, thick, additive, 0, height_);
}

void Canvas::LineRows(float x0, float y0, float x1, float y1, const Rgba& color, bool thick,
                      bool additive, int32_t firstRow, int32_t endRow) {
  if (Empty() || !std::isfinite(x0 + y0 + x1 + y1)) return;
  const uint32_t alpha = AlphaOf(color.a);
  if (alpha == 0) return;
  // Cut the segment to the canvas (one pixel of margin for the thick form),
  // so the cost is bounded by the picture however far out the ends lie.
  const float left = -1.0f, top = -1.0f, right = static_cast<float>(width_),
              bottom = static_cast<float>(height_);
  float t0 = 0.0f, t1 = 1.0f;
  const float dx = x1 - x0, dy = y1 - y0;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0f) {
      if (q[i] < 0.0f) return;
      continue;
    }
    const float t = q[i] / p[i];
    if (p[i] < 0.0f) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return;
  }
  const float ax = x0 + dx * t0, ay = y0 + dy * t0, bx = x0 + dx * t1, by = y0 + dy * t1;
  const int32_t steps = static_cast<int32_t>(std::max(std::fabs(bx - ax), std::fabs(by - ay))) + 1;
  const float sx = (bx - ax) / static_cast<float>(steps),
              sy = (by - ay) / static_cast<float>(steps);
  const uint32_t rgb = PackColor(color);
  float x = ax, y = ay;
  // The last pixel is left to the next segment of a polyline, as a shared
  // end drawn twice would show as a bead where the colour is blended.
  for (int32_t i = 0; i < steps; ++i, x += sx, y += sy) {
    const auto ix = static_cast<int32_t>(std::floor(x)), iy = static_cast<int32_t>(std::floor(y));
    const int32_t size = thick ? 2 : 1;
    for (int32_t j = 0; j < size; ++j) {
      for (int32_t k = 0; k < size; ++k) {
        const int32_t px = ix + k, py = iy + j;
        if (px >= 0 && py >= firstRow && px < width_ && py < endRow)
          Blend(px, py, rgb, alpha, additive);
      }
    }
  }
}

void Canvas::Dot(float x, float y, const Rgba& color, bool thick, bool additive) {
  if (recording_) {
    DrawOp op{DrawOp::kDot, thick, additive, {}, color, nullptr};
    op.vertices[0].x = x;
    op.vertices[0].y = y;
    ops_.push_back(op);
    return;
  }
  DotRows(x, y, color, thick, additive, 0, height_);
}

void Canvas::DotRows(float x, float y, const Rgba& color, bool thick, bool additive,
                     int32_t firstRow, int32_t endRow) {
  if (Empty() || !std::isfinite(x + y)) return;
  const uint32_t alpha = AlphaOf(color.a);
  if (alpha == 0 || x < -2.0f || y < -2.0f || x > width_ + 2.0f || y > height_ + 2.0f) return;
  const auto ix = static_cast<int32_t>(std::floor(x)), iy = static_cast<int32_t>(std::floor(y));
  const uint32_t rgb = PackColor(color);
  const int32_t size = thick ? 2 : 1;
  for (int32_t j = 0; j < size; ++j) {
    for (int32_t k = 0; k < size; ++k) {
      const int32_t px = ix + k, py = iy + j;
      if (px >= 0 && py >= firstRow && px < width_ && py < endRow)
        Blend(px, py, rgb, alpha, additive);
    }
  }
}

void Canvas::Triangle(const Vertex& a, const Vertex& b, const Vertex& c, bool additive,
                      const Canvas* texture) {
  if (recording_) {
    ops_.push_back(DrawOp{DrawOp::kTriangle, false, additive, {a, b, c}, {}, texture});
    return;
  }
  TriangleRows(a, b, c, additive, texture, 0, height_);
}

void Canvas::TriangleRows(const Vertex& a, const Vertex& b, const Vertex& c, bool additive,
                          const Canvas* texture, int32_t firstRow, int32_t endRow) {
  if (Empty()) return;
  const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
  if (!std::isfinite(area) || std::fabs(area) < 1e-6f) return;
  if (texture != nullptr && texture->Empty()) texture = nullptr;
  // Each attribute is a plane over the picture: value = base + dX * x + dY * y.
  struct Plane {
    float base, dX, dY;
  };
  const auto plane = [&](float va, float vb, float vc) {
    const float dX = ((vb - va) * (c.y - a.y) - (vc - va) * (b.y - a.y)) / area;
    const float dY = ((vc - va) * (b.x - a.x) - (vb - va) * (c.x - a.x)) / area;
    return Plane{va - dX * a.x - dY * a.y, dX, dY};
  };
  const Plane planes[6] = {plane(a.color.r, b.color.r, c.color.r),
                           plane(a.color.g, b.color.g, c.color.g),
                           plane(a.color.b, b.color.b, c.color.b),
                           plane(a.color.a, b.color.a, c.color.a),
                           plane(a.u, b.u, c.u),
                           plane(a.v, b.v, c.v)};
  const float minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
  const int32_t yStart = std::max(firstRow, static_cast<int32_t>(std::ceil(minY - 0.5f)));
  const int32_t yEnd = std::min(endRow, static_cast<int32_t>(std::ceil(maxY - 0.5f)));
  const Vertex* corners[3] = {&a, &b, &c};
  // The textured runs' vector reads take 32-bit offsets and positions.
  const bool vectorTexture =
      texture != nullptr && simd_ == fx::Simd::kAvx2 && texture->Width() < kLargestVectorSide &&
      texture->Height() < kLargestVectorSide &&
      (int64_t{texture->Height()} + 1) * texture->Stride() < (int64_t{1} << 31);
  const float texW = texture != nullptr ? static_cast<float>(texture->Width()) : 0.0f;
  const float texH = texture != nullptr ? static_cast<float>(texture->Height()) : 0.0f;
  for (int32_t y = yStart; y < yEnd; ++y) {
    const float cy = static_cast<float>(y) + 0.5f;
    float xl = 1e30f, xr = -1e30f;
    for (int e = 0; e < 3; ++e) {
      const Vertex& p = *corners[e];
      const Vertex& q = *corners[(e + 1) % 3];
      if ((p.y <= cy && q.y > cy) || (q.y <= cy && p.y > cy)) {
        const float x = p.x + (cy - p.y) * (q.x - p.x) / (q.y - p.y);
        xl = std::min(xl, x);
        xr = std::max(xr, x);
      }
    }
    if (xl > xr) continue;
    const int32_t xStart = std::max(0, static_cast<int32_t>(std::ceil(xl - 0.5f)));
    const int32_t xEnd = std::min(width_, static_cast<int32_t>(std::ceil(xr - 0.5f)));
    if (xStart >= xEnd) continue;
    // Fixed point with 16 fraction bits along the run: colours in 0 to 255,
    // alpha in 0 to 256, texture positions in pixels (64 bits, as a tiny
    // texture zoom sends them far).
    const float startX = static_cast<float>(xStart) + 0.5f;
    const auto fixed = [](double value) {
      return static_cast<int64_t>(std::llround(std::clamp(value, -kFarthestFixed, kFarthestFixed)));
    };
    const auto at = [&](int k, float scale, float offset) {
      return fixed(
          (static_cast<double>(planes[k].base) + planes[k].dX * startX + planes[k].dY * cy) *
              scale * kFixedOne +
          offset);
    };
    const auto stepOf = [&](int k, float scale) {
      return fixed(static_cast<double>(planes[k].dX) * scale * kFixedOne);
    };
    const float half = kFixedOne * 0.5f;
    int64_t r = at(0, 255.0f, half), g = at(1, 255.0f, half), b = at(2, 255.0f, half),
            a = at(3, 256.0f, half);
    const int64_t dr = stepOf(0, 255.0f), dg = stepOf(1, 255.0f), db = stepOf(2, 255.0f),
                  da = stepOf(3, 256.0f);
    int64_t u = 0, v = 0, du = 0, dv = 0;
    if (texture != nullptr) {
      u = at(4, texW, -half);
      v = at(5, texH, -half);
      du = stepOf(4, texW);
      dv = stepOf(5, texH);
    }
    uint32_t* row = Row(y);
    // The colour is linear along the run, so each channel lies below its
    // range, within it or above it over at most three stretches: the run is
    // cut where any channel moves from one to the next, and in each piece a
    // clamped channel is a constant, so that no pixel needs clamping.
    struct Channel {
      int64_t value, step, top;
    };
    Channel channels[4] = {{r, dr, 255}, {g, dg, 255}, {b, db, 255}, {a, da, 256}};
    for (int32_t x = xStart; x < xEnd;) {
      int64_t steps = xEnd - x;
      Channel piece[4];
      for (int32_t k = 0; k < 4; ++k) {
        const Channel& c = channels[k];
        const int64_t above = (c.top + 1) << kFractionBits;  // the first value past the range
        if (c.value < 0) {
          piece[k] = {0, 0, c.top};
          if (c.step > 0) steps = std::min(steps, (-c.value + c.step - 1) / c.step);
        } else if (c.value >= above) {
          piece[k] = {c.top << kFractionBits, 0, c.top};
          if (c.step < 0) steps = std::min(steps, (c.value - above) / -c.step + 1);
        } else {
          piece[k] = c;
          if (c.step > 0) steps = std::min(steps, (above - c.value + c.step - 1) / c.step);
          if (c.step < 0) steps = std::min(steps, c.value / -c.step + 1);
        }
      }
      const auto end = static_cast<int32_t>(x + steps);
      if (texture == nullptr) {
        // A piece of one pixel takes no step (which could lie beyond 32 bits).
        const bool one = steps == 1;
        ShadedRun(row, x, end, piece[0].value, piece[1].value, piece[2].value, piece[3].value,
                  one ? 0 : piece[0].step, one ? 0 : piece[1].step, one ? 0 : piece[2].step,
                  one ? 0 : piece[3].step, additive);
      } else {
        TexturedRun(*texture, row, x, end, piece[0].value, piece[1].value, piece[2].value,
                    piece[3].value, piece[0].step, piece[1].step, piece[2].step, piece[3].step, u,
                    v, du, dv, additive, vectorTexture);
      }
      for (Channel& c : channels) c.value += c.step * steps;
      u += du * steps;
      v += dv * steps;
      x = end;
    }
  }
}

void Canvas::FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Rgba& color) {
  if (recording_) {
    DrawOp op{DrawOp::kRect, false, false, {}, color, nullptr};
    op.rect[0] = x0;
    op.rect[1] = y0;
    op.rect[2] = x1;
    op.rect[3] = y1;
    ops_.push_back(op);
    return;
  }
  FillRectRows(x0, y0, x1, y1, color, 0, height_);
}

void Canvas::FillRectRows(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Rgba& color,
                          int32_t firstRow, int32_t endRow) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, std::max(firstRow, 0));
  x1 = std::min(x1, width_);
  y1 = std::min(y1, std::min(endRow, height_));
  const uint32_t alpha = AlphaOf(color.a);
  if (x0 >= x1 || y0 >= y1 || alpha == 0) return;
  const uint32_t rgb = PackColor(color);
  for (int32_t y = y0; y < y1; ++y) {
    uint32_t* row = Row(y);
    for (int32_t x = x0; x < x1; ++x) row[x] = Mix(row[x], rgb, alpha);
  }
}

void WarpCanvas(const Canvas& source, Canvas& target, const Mesh& mesh, bool wrap, uint32_t keep) {
  WarpCanvas(source, target, mesh, wrap, keep, fx::BestSimd(), fx::RowBands{});
}

void WarpCanvas(const Canvas& source, Canvas& target, const Mesh& mesh, bool wrap, uint32_t keep,
                fx::Simd simd, const fx::RowBands& bands) {
  const int32_t width = source.Width(), height = source.Height();
  if (width <= 0 || height <= 0 || target.Width() != width || target.Height() != height ||
      target.MarginX() != source.MarginX() || target.MarginY() != source.MarginY() ||
      mesh.columns <= 0 || mesh.rows <= 0) {
    return;
  }
  keep = std::min<uint32_t>(keep, fx::kFadeKeepWhole);
  const int32_t marginX = source.MarginX(), marginY = source.MarginY();
  const int32_t paddedWidth = width + 2 * marginX, paddedHeight = height + 2 * marginY;
  const int64_t points = int64_t{mesh.columns + 1} * (mesh.rows + 1);
  // Where every point lies inside the margins, so does every position between
  // them, and the margins hold what wrapping or holding would read: the kit's
  // vector warp serves. Held positions are held at the margin's edge, which
  // repeats the picture's.
  bool inside = true;
  for (int64_t i = 0; i < points && inside; ++i) {
    const float x = mesh.points[2 * i], y = mesh.points[2 * i + 1];
    inside = x >= 0.0f && y >= 0.0f && x <= static_cast<float>(paddedWidth - 1) &&
             y <= static_cast<float>(paddedHeight - 1);
  }
  const fx::WarpGrid grid{mesh.points, mesh.columns, mesh.rows};
  // Every row is worked out alone, so bands of rows may be drawn at once.
  if (!wrap || inside) {
    bands.ForEach(paddedHeight, paddedWidth, [&](int32_t first, int32_t end) {
      fx::WarpBand(source.Padded(), source.Stride(), target.Padded(), target.Stride(), paddedWidth,
                   paddedHeight, grid, simd, keep, first, end);
    });
    return;
  }
  // Wrapping, the runs that reach beyond the margins are drawn with wrapped
  // reads below; the kit's warp draws the rows that hold any other run (rows
  // wholly drawn below would only be drawn again).
  //
  // The wrapped runs' vector reads take 32-bit offsets from the picture.
  const bool vector = simd == fx::Simd::kAvx2 && width < kLargestVectorSide &&
                      height < kLargestVectorSide &&
                      (int64_t{height} + 1) * source.Stride() < (int64_t{1} << 31);
  const float limitX = std::min(static_cast<float>(width) * kFarthestPictures, kFarthestPixels);
  const float limitY = std::min(static_cast<float>(height) * kFarthestPictures, kFarthestPixels);
  const float lastX = static_cast<float>(paddedWidth - 1),
              lastY = static_cast<float>(paddedHeight - 1);
  // The ends of the run of `cell` in row y of its row of cells (t of the way
  // down it) and whether it reaches beyond the margins.
  struct Run {
    float lx, ly, rx, ry;
    bool out;
  };
  const auto runOf = [&](const float* top, const float* bottom, float t, int32_t cell) {
    const int32_t c = 2 * cell;
    Run run{top[c] + (bottom[c] - top[c]) * t, top[c + 1] + (bottom[c + 1] - top[c + 1]) * t,
            top[c + 2] + (bottom[c + 2] - top[c + 2]) * t,
            top[c + 3] + (bottom[c + 3] - top[c + 3]) * t, false};
    run.out = !(run.lx >= 0.0f && run.ly >= 0.0f && run.rx >= 0.0f && run.ry >= 0.0f &&
                run.lx < lastX && run.rx < lastX && run.ly < lastY && run.ry < lastY);
    return run;
  };
  const auto columnOf = [&](int32_t cell) {
    return static_cast<int32_t>(int64_t{paddedWidth} * cell / mesh.columns);
  };
  // Target rows first to end - 1 of the wrapped warp.
  const auto drawRows = [&](int32_t first, int32_t end) {
    int32_t bandStart = -1;
    for (int32_t cellRow = 0; cellRow < mesh.rows; ++cellRow) {
      const int32_t y0 = static_cast<int32_t>(int64_t{paddedHeight} * cellRow / mesh.rows);
      const int32_t y1 = static_cast<int32_t>(int64_t{paddedHeight} * (cellRow + 1) / mesh.rows);
      const float* top = mesh.points + 2 * static_cast<int64_t>(cellRow) * (mesh.columns + 1);
      const float* bottom = top + 2 * (mesh.columns + 1);
      for (int32_t y = std::max(y0, first); y < std::min(y1, end); ++y) {
        const float t = static_cast<float>(y - y0) / static_cast<float>(y1 - y0);
        bool wholly = true;
        for (int32_t cell = 0; cell < mesh.columns && wholly; ++cell) {
          wholly = columnOf(cell + 1) <= columnOf(cell) || runOf(top, bottom, t, cell).out;
        }
        if (!wholly && bandStart < 0) bandStart = y;
        if (wholly && bandStart >= 0) {
          fx::WarpBand(source.Padded(), source.Stride(), target.Padded(), target.Stride(),
                       paddedWidth, paddedHeight, grid, simd, keep, bandStart, y);
          bandStart = -1;
        }
      }
    }
    if (bandStart >= 0) {
      fx::WarpBand(source.Padded(), source.Stride(), target.Padded(), target.Stride(), paddedWidth,
                   paddedHeight, grid, simd, keep, bandStart, end);
    }
    const int32_t pointsPerRow = mesh.columns + 1;
    // Wrapping, the runs that reach beyond the margins, held at their edges by
    // the kit's warp or not drawn by it, are drawn with wrapped reads and faded.
    const int32_t fixedMarginX = marginX << kFractionBits, fixedMarginY = marginY << kFractionBits;
    for (int32_t cellRow = 0; cellRow < mesh.rows; ++cellRow) {
      const int32_t y0 = static_cast<int32_t>(int64_t{paddedHeight} * cellRow / mesh.rows);
      const int32_t y1 = static_cast<int32_t>(int64_t{paddedHeight} * (cellRow + 1) / mesh.rows);
      const float* top = mesh.points + 2 * static_cast<int64_t>(cellRow) * pointsPerRow;
      const float* bottom = top + 2 * pointsPerRow;
      for (int32_t y = std::max(y0, first); y < std::min(y1, end); ++y) {
        const float t = static_cast<float>(y - y0) / static_cast<float>(y1 - y0);
        uint32_t* out = target.Row(y - marginY) - marginX;
        for (int32_t cell = 0; cell < mesh.columns; ++cell) {
          const int32_t x0 = columnOf(cell), x1 = columnOf(cell + 1);
          if (x1 <= x0) continue;
          const Run run = runOf(top, bottom, t, cell);
          if (!run.out) continue;
          int64_t u = ToFixed(run.lx, limitX) - fixedMarginX,
                  v = ToFixed(run.ly, limitY) - fixedMarginY;
          const int64_t du = (ToFixed(run.rx, limitX) - fixedMarginX - u) / (x1 - x0);
          const int64_t dv = (ToFixed(run.ry, limitY) - fixedMarginY - v) / (x1 - x0);
          const int64_t turnX = int64_t{width} << kFractionBits,
                        turnY = int64_t{height} << kFractionBits;
          const uint32_t* origin = source.Row(0);
          const int64_t stride = source.Stride();
          int32_t x = x0;
          // A run that crosses the picture's edges within a few steps is
          // read with each lane's position wrapped, in place of pieces too
          // short for a vector step (a picture zoomed far out).
          constexpr int64_t kShortPiece = 32;
          if (vector && x1 - x0 >= 8 &&
              (std::abs(du) * kShortPiece > turnX || std::abs(dv) * kShortPiece > turnY)) {
            x = WrappedRunAvx2<true>(origin, stride, source.LastIndex(), out, x0, x1, u, v, du, dv,
                                     keep, width, height);
            u += du * (x - x0);
            v += dv * (x - x0);
          }
          while (x < x1) {
            const int64_t pu = ((u % turnX) + turnX) % turnX, pv = ((v % turnY) + turnY) % turnY;
            int64_t steps = x1 - x;
            if (du > 0) steps = std::min(steps, (turnX - 1 - pu) / du + 1);
            if (du < 0) steps = std::min(steps, pu / -du + 1);
            if (dv > 0) steps = std::min(steps, (turnY - 1 - pv) / dv + 1);
            if (dv < 0) steps = std::min(steps, pv / -dv + 1);
            const int32_t end = x + static_cast<int32_t>(steps);
            // Eight steps at once stay within one turn, so their positions fit
            // 32 bits.
            const int32_t vectorEnd =
                vector && steps >= 8
                    ? WrappedRunAvx2<false>(origin, stride, source.LastIndex(), out, x, end, pu, pv,
                                            du, dv, keep, width, height)
                    : x;
            WrappedRunScalar(origin, stride, out, vectorEnd, end, pu + du * (vectorEnd - x),
                             pv + dv * (vectorEnd - x), du, dv, keep);
            x = end;
            u += du * steps;
            v += dv * steps;
          }
        }
      }
    }
  };
  bands.ForEach(paddedHeight, paddedWidth, drawRows);
}

void ScaleBytes(const uint32_t* source, uint32_t* target, int32_t count, uint32_t factor) {
  if (factor == 32) {
    if (source != target) std::copy(source, source + count, target);
    return;
  }
  // Byte by byte in 16-bit arithmetic, which the vectorizer widens 16 or 32
  // bytes at a time; 255 * 255 still fits.
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  auto* out = reinterpret_cast<uint8_t*>(target);
  const auto f = static_cast<uint16_t>(std::min<uint32_t>(factor, 255));
  const int64_t bytes = int64_t{count} * 4;
  for (int64_t i = 0; i < bytes; ++i) {
    const auto product = static_cast<uint16_t>(static_cast<uint16_t>(in[i] * f) >> 5);
    out[i] = static_cast<uint8_t>(product > 255 ? 255 : product);
  }
}

void MixPicked(const uint32_t* first, const uint32_t* second, int32_t secondCount,
               const int32_t* picks, uint32_t* target, int32_t count, uint32_t weight,
               fx::Simd simd) {
  weight = std::min(weight, 256u);
  int32_t i = simd == fx::Simd::kAvx2
                  ? MixPickedAvx2(first, second, secondCount, picks, target, count, weight)
                  : 0;
  for (; i < count; ++i) target[i] = MixPixels(first[i], second[picks[i]], weight);
}

namespace {

// MapBytes sixteen pixels a step with byte lookups in the 256-entry table
// held in four registers, up to the last whole step; returns where it
// stopped.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int32_t MapBytesVbmi(
    const uint32_t* source, uint32_t* target, int32_t count, const ColorTable& table) {
  const __m512i low0 = _mm512_loadu_si512(table.values);
  const __m512i low1 = _mm512_loadu_si512(table.values + 64);
  const __m512i high0 = _mm512_loadu_si512(table.values + 128);
  const __m512i high1 = _mm512_loadu_si512(table.values + 192);
  const __m512i colour = _mm512_set1_epi32(0xFFFFFF);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i bytes = _mm512_loadu_si512(source + i);
    // Each lookup takes the byte's low seven bits; the top bit picks the half.
    const __m512i low = _mm512_permutex2var_epi8(low0, bytes, low1);
    const __m512i high = _mm512_permutex2var_epi8(high0, bytes, high1);
    const __m512i mapped = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
    _mm512_storeu_si512(target + i, _mm512_and_si512(mapped, colour));
  }
  return i;
}

}  // namespace

void MapBytes(const uint32_t* source, uint32_t* target, int32_t count, const ColorTable& table,
              fx::Simd simd) {
  int32_t i = simd == fx::Simd::kAvx2 && fx::HasAvx512Vbmi()
                  ? MapBytesVbmi(source, target, count, table)
                  : 0;
  for (; i < count; ++i) {
    const uint32_t p = source[i];
    target[i] = uint32_t{table.values[p >> 16 & 0xFF]} << 16 |
                uint32_t{table.values[p >> 8 & 0xFF]} << 8 | table.values[p & 0xFF];
  }
}

}  // namespace sondrel::milk

// Each kernel is one always-inlined body built twice: plainly (SSE2, the
// baseline of x86-64) and for AVX2. The bodies are integer arithmetic that
// the compiler vectorizes, so both builds compute exactly the same values.
#include "plugins/fxkit/kernels.h"

#include "plugins/fxkit/pixel_runs.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sondrel::fx {
namespace {

#define SONDREL_FX_INLINE inline __attribute__((always_inline))

SONDREL_FX_INLINE void MapLuminanceBody(uint32_t* run, int32_t count, const uint32_t* table) {
  for (int32_t i = 0; i < count; ++i) {
    run[i] = table[Luminance(run[i])] & 0xFFFFFF;
  }
}

SONDREL_FX_INLINE void MapChannelsBody(uint32_t* run, int32_t count, const uint8_t* red,
                                       const uint8_t* green, const uint8_t* blue) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = run[i];
    run[i] =
        uint32_t{red[p >> 16 & 0xFF]} << 16 | uint32_t{green[p >> 8 & 0xFF]} << 8 | blue[p & 0xFF];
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
    const int32_t noise =
        static_cast<int32_t>(((h & 0xFFFF) * static_cast<uint32_t>(span)) >> 16) - grain;
    const uint32_t p = run[i];
    const int32_t r = Clamp255((static_cast<int32_t>(p >> 16 & 0xFF) * scale >> 8) + noise);
    const int32_t g = Clamp255((static_cast<int32_t>(p >> 8 & 0xFF) * scale >> 8) + noise);
    const int32_t b = Clamp255((static_cast<int32_t>(p & 0xFF) * scale >> 8) + noise);
    run[i] = static_cast<uint32_t>(r << 16 | g << 8 | b);
  }
}

// The reference, and the vector builds' last few pixels: each channel added,
// saturating, the top byte 0.
SONDREL_FX_INLINE void AddPixelsTail(uint32_t* run, const uint32_t* other, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t out = 0;
    for (int32_t shift = 0; shift < 24; shift += 8) {
      const uint32_t sum = (run[i] >> shift & 0xFF) + (other[i] >> shift & 0xFF);
      out |= (sum > 0xFF ? 0xFF : sum) << shift;
    }
    run[i] = out;
  }
}

// The shared bits of two bytes plus half their differing bits is their mean
// rounded down; the mask keeps each byte's half from its neighbour's bit.
SONDREL_FX_INLINE void AveragePixelsBody(uint32_t* __restrict run, const uint32_t* __restrict other,
                                         int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t a = run[i], b = other[i];
    run[i] = ((a & b) + ((a ^ b) >> 1 & 0x7F7F7F7F)) & 0xFFFFFF;
  }
}

void AddPixelsSse2(uint32_t* run, const uint32_t* other, int32_t count) {
  const __m128i colour = _mm_set1_epi32(0xFFFFFF);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    auto* at = reinterpret_cast<__m128i*>(run + i);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
    _mm_storeu_si128(at, _mm_and_si128(_mm_adds_epu8(_mm_loadu_si128(at), b), colour));
  }
  AddPixelsTail(run + i, other + i, count - i);
}
SONDREL_FX_AVX2 void AddPixelsAvx2(uint32_t* run, const uint32_t* other, int32_t count) {
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(run + i);
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + i));
    _mm256_storeu_si256(at, _mm256_and_si256(_mm256_adds_epu8(_mm256_loadu_si256(at), b), colour));
  }
  AddPixelsTail(run + i, other + i, count - i);
}

void AveragePixelsSse2(uint32_t* run, const uint32_t* other, int32_t count) {
  AveragePixelsBody(run, other, count);
}
SONDREL_FX_AVX2 void AveragePixelsAvx2(uint32_t* run, const uint32_t* other, int32_t count) {
  AveragePixelsBody(run, other, count);
}

void MapLuminanceSse2(uint32_t* run, int32_t count, const uint32_t* table) {
  MapLuminanceBody(run, count, table);
}
// Eight luminances at once: blue and red, then green, as pairs of 16-bit
// lanes, each pair weighted and summed by one multiply-add. The levels go to
// general registers two by two and the table's entries straight into a
// vector, with no trip through memory; the vectorizer's gather, and the
// processor's own, measure slower than these single reads.
SONDREL_FX_AVX2 void MapLuminanceAvx2(uint32_t* run, int32_t count, const uint32_t* table) {
  const __m256i pairs = _mm256_set1_epi32(0x00FF00FF);
  const __m256i blueRed = _mm256_set1_epi32(77 << 16 | 29), green = _mm256_set1_epi32(150);
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(run + i);
    const __m256i p = _mm256_loadu_si256(at);
    const __m256i sum = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_and_si256(p, pairs), blueRed),
        _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(p, 8), pairs), green));
    const __m256i levels = _mm256_srli_epi32(sum, 8);
    const __m128i lowLevels = _mm256_castsi256_si128(levels);
    const __m128i highLevels = _mm256_extracti128_si256(levels, 1);
    const auto l0 = static_cast<uint64_t>(_mm_cvtsi128_si64(lowLevels));
    const auto l1 = static_cast<uint64_t>(_mm_extract_epi64(lowLevels, 1));
    const auto l2 = static_cast<uint64_t>(_mm_cvtsi128_si64(highLevels));
    const auto l3 = static_cast<uint64_t>(_mm_extract_epi64(highLevels, 1));
    const __m256i mapped = _mm256_setr_epi32(static_cast<int32_t>(table[static_cast<uint32_t>(l0)]),
                                             static_cast<int32_t>(table[l0 >> 32]),
                                             static_cast<int32_t>(table[static_cast<uint32_t>(l1)]),
                                             static_cast<int32_t>(table[l1 >> 32]),
                                             static_cast<int32_t>(table[static_cast<uint32_t>(l2)]),
                                             static_cast<int32_t>(table[l2 >> 32]),
                                             static_cast<int32_t>(table[static_cast<uint32_t>(l3)]),
                                             static_cast<int32_t>(table[l3 >> 32]));
    _mm256_storeu_si256(at, _mm256_and_si256(mapped, colour));
  }
  MapLuminanceSse2(run + i, count - i, table);
}

#define SONDREL_FX_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Processors with AVX-512 VBMI look up 64 bytes in a 128-byte table with one
// instruction, so the table becomes three planes of 256 bytes (blue, green,
// red) and 64 pixels take two lookups and a blend a plane.

// The zero-masked forms of shifts and narrowing, all lanes kept: the plain
// forms start from an undefined register, which GCC 12 takes for an
// uninitialized variable.
constexpr __mmask16 kAll = 0xFFFF;

// The luminances of 16 pixels, as MapLuminanceAvx2 works them out.
SONDREL_FX_AVX512_VBMI inline __m512i Levels512(__m512i p) {
  const __m512i pairs = _mm512_set1_epi32(0x00FF00FF);
  const __m512i blueRed = _mm512_set1_epi32(77 << 16 | 29), green = _mm512_set1_epi32(150);
  return _mm512_maskz_srli_epi32(
      kAll,
      _mm512_add_epi32(
          _mm512_madd_epi16(_mm512_and_si512(p, pairs), blueRed),
          _mm512_madd_epi16(_mm512_and_si512(_mm512_maskz_srli_epi32(kAll, p, 8), pairs), green)),
      8);
}

// planes[c][j]: byte c of the 256-entry `table`'s entries 64 j to 64 j + 63,
// for the first `channels` bytes of each entry.
SONDREL_FX_AVX512_VBMI inline void TablePlanes(const uint32_t* table, int32_t channels,
                                               __m512i planes[][4]) {
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t j = 0; j < 4; ++j) {
      __m512i plane = _mm512_setzero_si512();
      for (int32_t k = 0; k < 4; ++k) {
        const __m512i entries = _mm512_loadu_si512(table + 64 * j + 16 * k);
        const __m128i bytes =
            _mm512_maskz_cvtepi32_epi8(kAll, _mm512_maskz_srli_epi32(kAll, entries, 8 * c));
        plane = _mm512_mask_broadcast_i32x4(plane, static_cast<__mmask16>(0xF << (4 * k)), bytes);
      }
      planes[c][j] = plane;
    }
  }
}

SONDREL_FX_AVX512_VBMI void MapLuminanceAvx512(uint32_t* run, int32_t count,
                                               const uint32_t* table) {
  constexpr int32_t kStep = 64;
  int32_t i = 0;
  if (count >= kStep) {
    __m512i planes[3][4];
    TablePlanes(table, 3, planes);
    const __m512i zero = _mm512_setzero_si512();
    for (; i + kStep <= count; i += kStep) {
      auto* at = reinterpret_cast<__m512i*>(run + i);
      // Packing works within 128-bit lanes: lane l holds the levels of
      // pixels 4 l to 4 l + 3, then those 16, 32 and 48 further on, which is
      // the order in which the unpacking below leaves pixels 0 to 63.
      const __m512i index =
          _mm512_packus_epi16(_mm512_packus_epi32(Levels512(_mm512_loadu_si512(at)),
                                                  Levels512(_mm512_loadu_si512(at + 1))),
                              _mm512_packus_epi32(Levels512(_mm512_loadu_si512(at + 2)),
                                                  Levels512(_mm512_loadu_si512(at + 3))));
      const __mmask64 upper = _mm512_movepi8_mask(index);  // levels 128 and above
      __m512i channel[3];
      for (int32_t c = 0; c < 3; ++c) {
        channel[c] = _mm512_mask_blend_epi8(
            upper, _mm512_permutex2var_epi8(planes[c][0], index, planes[c][1]),
            _mm512_permutex2var_epi8(planes[c][2], index, planes[c][3]));
      }
      const __m512i blueGreenLow = _mm512_unpacklo_epi8(channel[0], channel[1]);
      const __m512i blueGreenHigh = _mm512_unpackhi_epi8(channel[0], channel[1]);
      const __m512i redLow = _mm512_unpacklo_epi8(channel[2], zero);
      const __m512i redHigh = _mm512_unpackhi_epi8(channel[2], zero);
      _mm512_storeu_si512(at, _mm512_unpacklo_epi16(blueGreenLow, redLow));
      _mm512_storeu_si512(at + 1, _mm512_unpackhi_epi16(blueGreenLow, redLow));
      _mm512_storeu_si512(at + 2, _mm512_unpacklo_epi16(blueGreenHigh, redHigh));
      _mm512_storeu_si512(at + 3, _mm512_unpackhi_epi16(blueGreenHigh, redHigh));
    }
  }
  MapLuminanceAvx2(run + i, count - i, table);
}

// Each out[i] = table[levels[i]], 64 at a time: the table as four planes of
// 256 bytes, each looked up as MapLuminanceAvx512 does. Unpacking works
// within 128-bit lanes, so the levels are first turned as a 4 x 4 matrix of
// 4-byte groups: lane l then holds the levels of pixels 4 l to 4 l + 3, 16
// and 32 and 48 further on, the order in which the unpacking leaves them.
SONDREL_FX_AVX512_VBMI void MapLevelsAvx512(const uint8_t* levels, uint32_t* out, int32_t count,
                                            const uint32_t* table) {
  constexpr int32_t kStep = 64;
  int32_t i = 0;
  if (count >= kStep) {
    __m512i planes[4][4];
    TablePlanes(table, 4, planes);
    const __m512i turn = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (; i + kStep <= count; i += kStep) {
      const __m512i index =
          _mm512_maskz_permutexvar_epi32(kAll, turn, _mm512_loadu_si512(levels + i));
      const __mmask64 upper = _mm512_movepi8_mask(index);  // levels 128 and above
      __m512i channel[4];
      for (int32_t c = 0; c < 4; ++c) {
        channel[c] = _mm512_mask_blend_epi8(
            upper, _mm512_permutex2var_epi8(planes[c][0], index, planes[c][1]),
            _mm512_permutex2var_epi8(planes[c][2], index, planes[c][3]));
      }
      const __m512i blueGreenLow = _mm512_unpacklo_epi8(channel[0], channel[1]);
      const __m512i blueGreenHigh = _mm512_unpackhi_epi8(channel[0], channel[1]);
      const __m512i redTopLow = _mm512_unpacklo_epi8(channel[2], channel[3]);
      const __m512i redTopHigh = _mm512_unpackhi_epi8(channel[2], channel[3]);
      auto* at = reinterpret_cast<__m512i*>(out + i);
      _mm512_storeu_si512(at, _mm512_unpacklo_epi16(blueGreenLow, redTopLow));
      _mm512_storeu_si512(at + 1, _mm512_unpackhi_epi16(blueGreenLow, redTopLow));
      _mm512_storeu_si512(at + 2, _mm512_unpacklo_epi16(blueGreenHigh, redTopHigh));
      _mm512_storeu_si512(at + 3, _mm512_unpackhi_epi16(blueGreenHigh, redTopHigh));
    }
  }
  for (; i < count; ++i) out[i] = table[levels[i]];
}

#undef SONDREL_FX_AVX512_VBMI

void MapChannelsSse2(uint32_t* run, int32_t count, const uint8_t* r, const uint8_t* g,
                     const uint8_t* b) {
  MapChannelsBody(run, count, r, g, b);
}
SONDREL_FX_AVX2 void MapChannelsAvx2(uint32_t* run, int32_t count, const uint8_t* r,
                                     const uint8_t* g, const uint8_t* b) {
  MapChannelsBody(run, count, r, g, b);
}
void MixChannelsSse2(uint32_t* run, int32_t count, const int16_t* m) {
  MixChannelsBody(run, count, m);
}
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
// Eight pixels a step in 16-bit channels. The hash's first product steps by
// addition, as (i + 8 + seed) * k is (i + seed) * k + 8 * k in 32 bits; the
// noise is the high half of the hash's low 16 bits times the span, and
// saturating packing is the clamp. Grain above 255 or scales outside 0 to
// 256 overflow the 16-bit lanes and take the plain body.
SONDREL_FX_AVX2 void FilmPixelsAvx2(uint32_t* run, int32_t count, uint32_t seed, int32_t grain,
                                    int32_t scale) {
  int32_t i = 0;
  if (grain >= 0 && grain <= 255 && scale >= 0 && scale <= 256) {
    constexpr uint32_t kFirst = 0x9E3779B1u;
    const __m256i step = _mm256_set1_epi32(static_cast<int32_t>(8 * kFirst));
    __m256i h0 = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(seed)),
                                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                    _mm256_set1_epi32(static_cast<int32_t>(kFirst)));
    const __m256i second = _mm256_set1_epi32(static_cast<int32_t>(0x85EBCA77u));
    const __m256i span = _mm256_set1_epi32(2 * grain + 1);  // the lanes' high halves 0
    const __m256i offset = _mm256_set1_epi32(grain);
    // Red, green and blue times the scale, the top byte times 0.
    const __m256i scales = _mm256_set1_epi64x(static_cast<int64_t>(scale) * 0x100010001ll);
    // Each pixel's noise (the low 16 bits of its lane) into its three colour
    // channels and 0 into the top one: pixels 0 1 | 4 5, then 2 3 | 6 7.
    const __m256i spreadLow = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 4, 5, 4, 5, 4, 5, -1, -1));
    const __m256i spreadHigh = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(8, 9, 8, 9, 8, 9, -1, -1, 12, 13, 12, 13, 12, 13, -1, -1));
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 8 <= count; i += 8) {
      __m256i h = _mm256_xor_si256(h0, _mm256_srli_epi32(h0, 15));
      h = _mm256_mullo_epi32(h, second);
      h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 13));
      const __m256i noise = _mm256_sub_epi32(_mm256_mulhi_epu16(h, span), offset);
      h0 = _mm256_add_epi32(h0, step);
      auto* at = reinterpret_cast<__m256i*>(run + i);
      const __m256i p = _mm256_loadu_si256(at);
      // Channel c unpacked above a zero byte is c * 256, and the high half of
      // c * 256 * scale is c * scale >> 8.
      const __m256i low =
          _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, p), scales),
                           _mm256_shuffle_epi8(noise, spreadLow));
      const __m256i high =
          _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, p), scales),
                           _mm256_shuffle_epi8(noise, spreadHigh));
      _mm256_storeu_si256(at, _mm256_packus_epi16(low, high));
    }
  }
  FilmPixelsBody(run + i, count - i, seed + static_cast<uint32_t>(i), grain, scale);
}

// The AVX2 build's steps sixteen pixels at a time in 512-bit registers (the
// byte shuffles, unpacks and packs work within 128-bit lanes in both), the
// last few by the AVX2 build.
__attribute__((target("avx2,avx512f,avx512bw"))) void FilmPixelsAvx512(uint32_t* run, int32_t count,
                                                                       uint32_t seed, int32_t grain,
                                                                       int32_t scale) {
  constexpr int32_t kLanes = 16;
  // Every lane, by the masked forms, which GCC 12 builds without warnings.
  constexpr __mmask16 kAll = 0xFFFF;
  int32_t i = 0;
  if (grain >= 0 && grain <= 255 && scale >= 0 && scale <= 256) {
    constexpr uint32_t kFirst = 0x9E3779B1u;
    const __m512i step = _mm512_set1_epi32(static_cast<int32_t>(kLanes * kFirst));
    __m512i h0 = _mm512_mullo_epi32(
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(seed)),
                         _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
        _mm512_set1_epi32(static_cast<int32_t>(kFirst)));
    const __m512i second = _mm512_set1_epi32(static_cast<int32_t>(0x85EBCA77u));
    const __m512i span = _mm512_set1_epi32(2 * grain + 1);
    const __m512i offset = _mm512_set1_epi32(grain);
    const __m512i scales = _mm512_set1_epi64(static_cast<int64_t>(scale) * 0x100010001ll);
    const __m512i spreadLow = _mm512_maskz_broadcast_i32x4(
        kAll, _mm_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 4, 5, 4, 5, 4, 5, -1, -1));
    const __m512i spreadHigh = _mm512_maskz_broadcast_i32x4(
        kAll, _mm_setr_epi8(8, 9, 8, 9, 8, 9, -1, -1, 12, 13, 12, 13, 12, 13, -1, -1));
    const __m512i zero = _mm512_setzero_si512();
    for (; i + kLanes <= count; i += kLanes) {
      __m512i h = _mm512_xor_si512(h0, _mm512_maskz_srli_epi32(kAll, h0, 15));
      h = _mm512_mullo_epi32(h, second);
      h = _mm512_xor_si512(h, _mm512_maskz_srli_epi32(kAll, h, 13));
      const __m512i noise = _mm512_sub_epi32(_mm512_mulhi_epu16(h, span), offset);
      h0 = _mm512_add_epi32(h0, step);
      const __m512i p = _mm512_loadu_si512(run + i);
      const __m512i low =
          _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, p), scales),
                           _mm512_shuffle_epi8(noise, spreadLow));
      const __m512i high =
          _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, p), scales),
                           _mm512_shuffle_epi8(noise, spreadHigh));
      _mm512_storeu_si512(run + i, _mm512_packus_epi16(low, high));
    }
  }
  FilmPixelsAvx2(run + i, count - i, seed + static_cast<uint32_t>(i), grain, scale);
}

#undef SONDREL_FX_INLINE

// Source positions are held in 16.16 fixed point within this many pixels of
// the source, so that no step overflows.
constexpr float kMaxPosition = 16384.0f;
constexpr int32_t kFractionBits = 16;
constexpr int32_t kWeightShift = 8;  // 8-bit mixing weights of the stepwise mix
// The rounded-once mix: weights are the position's fraction halved (15
// bits), as the processor's rounding high multiply takes them (w * d / 2^15),
// and channels are mixed times 64, so the mixes keep 6 bits of fraction.
constexpr int32_t kFineChannelShift = 6;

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
  if (simd != Simd::kAvx2) {
    MapLuminanceSse2(run, count, table);
  } else if (HasAvx512Vbmi()) {
    MapLuminanceAvx512(run, count, table);
  } else {
    MapLuminanceAvx2(run, count, table);
  }
}
void MapLevels(const uint8_t* levels, uint32_t* out, int32_t count, const uint32_t* table,
               Simd simd) {
  if (simd == Simd::kAvx2 && HasAvx512Vbmi()) {
    MapLevelsAvx512(levels, out, count, table);
    return;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = table[levels[i]];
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
  simd == Simd::kAvx2 ? RotateChannelsAvx2(run, count, turns)
                      : RotateChannelsSse2(run, count, turns);
}
void AddPixelsSaturated(uint32_t* run, const uint32_t* other, int32_t count, Simd simd) {
  switch (simd) {
    case Simd::kAvx2:
      AddPixelsAvx2(run, other, count);
      return;
    case Simd::kSse2:
      AddPixelsSse2(run, other, count);
      return;
    case Simd::kScalar:
      AddPixelsTail(run, other, count);
      return;
  }
}
void AveragePixels(uint32_t* run, const uint32_t* other, int32_t count, Simd simd) {
  simd == Simd::kAvx2 ? AveragePixelsAvx2(run, other, count) : AveragePixelsSse2(run, other, count);
}
void FilmPixels(uint32_t* run, int32_t count, uint32_t seed, int32_t grain, int32_t scale,
                Simd simd) {
  if (simd != Simd::kAvx2) {
    FilmPixelsSse2(run, count, seed, grain, scale);
  } else if (HasAvx512Bw()) {
    FilmPixelsAvx512(run, count, seed, grain, scale);
  } else {
    FilmPixelsAvx2(run, count, seed, grain, scale);
  }
}

namespace {

// What every run of a warp shares: the source and its clamping bounds.
struct WarpSource {
  const uint32_t* pixels;
  int64_t stride;
  int32_t width;
  int32_t height;
  int32_t maxX;  // last column and row, in fixed point
  int32_t maxY;
  // The fade that the AVX-512 build of the rounded-once mix applies as it
  // stores (FadePixels' `keep`, kFadeKeepWhole for none); the others leave
  // it to WarpBand.
  uint32_t keep;
};

// (x * y + 2^14) >> 15, as the processor's rounding high multiply of 16-bit
// lanes gives it.
inline int32_t MulRound(int32_t x, int32_t y) { return (x * y + (1 << 14)) >> 15; }

// The rounded-once mix of four pixels by weights wx and wy (0 to 32767 for
// 0 to 1), channel by channel: times 64, mixed along the rows and then between
// them, each mix rounded to 1/64, and rounded to whole steps at the end.
inline uint32_t MixRoundedOnce(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, int32_t wx,
                               int32_t wy) {
  uint32_t mixed = 0;
  for (int32_t shift = 0; shift < 24; shift += 8) {
    const auto channel = [shift](uint32_t p) {
      return static_cast<int32_t>(p >> shift & 0xFF) << kFineChannelShift;
    };
    const int32_t a = channel(p00), b = channel(p01), c = channel(p10), d = channel(p11);
    const int32_t upper = a + MulRound(b - a, wx), lower = c + MulRound(d - c, wx);
    const int32_t v = upper + MulRound(lower - upper, wy);
    mixed |= static_cast<uint32_t>((v + (1 << (kFineChannelShift - 1))) >> kFineChannelShift)
             << shift;
  }
  return mixed;
}

// Target pixels [x, end) of one row, positions starting at (u, v) and moving
// by (dx, dy) a pixel.
template <bool kRounded>
void WarpRunScalar(const WarpSource& s, uint32_t* out, int32_t x, int32_t end, int32_t u, int32_t v,
                   int32_t dx, int32_t dy) {
  for (; x < end; ++x, u += dx, v += dy) {
    const int32_t cu = u < 0 ? 0 : (u > s.maxX ? s.maxX : u);
    const int32_t cv = v < 0 ? 0 : (v > s.maxY ? s.maxY : v);
    const int32_t ix = cu >> kFractionBits, iy = cv >> kFractionBits;
    const int32_t nx = ix + (ix + 1 < s.width ? 1 : 0);
    const uint32_t* row0 = s.pixels + iy * s.stride;
    const uint32_t* row1 = iy + 1 < s.height ? row0 + s.stride : row0;
    if constexpr (kRounded) {
      const int32_t fx = (cu & 0xFFFF) >> 1, fy = (cv & 0xFFFF) >> 1;
      out[x] = MixRoundedOnce(row0[ix], row0[nx], row1[ix], row1[nx], fx, fy);
    } else {
      const auto fx = static_cast<uint32_t>(cu >> kWeightShift & 0xFF);
      const auto fy = static_cast<uint32_t>(cv >> kWeightShift & 0xFF);
      const uint32_t upper = Mix(row0[ix], row0[nx], fx);
      const uint32_t lower = Mix(row1[ix], row1[nx], fx);
      out[x] = Mix(upper, lower, fy);
    }
  }
}

// Mix of the pixels of `a` and `b` widened to 16-bit channels, weights
// `t` * 128 in every channel's lane. Per channel Mix is (a * (256 - t) + b * t)
// >> 8, which is a + floor((b - a) * t / 256) as a * 256 has no fraction; the
// high half of (2 * (b - a)) * (128 * t) is that floor, and both factors fit
// 16 bits with their signs.
SONDREL_FX_AVX2 inline __m256i MixWide(__m256i a, __m256i b, __m256i t) {
  const __m256i difference = _mm256_sub_epi16(b, a);
  return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_add_epi16(difference, difference), t));
}

// Four 64-bit pairs of neighbouring source pixels, those at base + at[0..3],
// as 16-bit channels: the first pixels of the pairs in `first`, the seconds in
// `second`, pixels in lane order (0 and 1 in the low half). Lanes marked in
// `last` (their column is the source's last) take the second pixel for both.
template <bool kAnyLast>
SONDREL_FX_AVX2 inline void LoadPairs(const uint32_t* base, const int32_t* at, __m256i last,
                                      __m256i& first, __m256i& second) {
  uint64_t q[4];
  for (int32_t k = 0; k < 4; ++k) std::memcpy(&q[k], base + at[k], sizeof(uint64_t));
  // Pairs 0 and 2 in the low 64 bits of each half, 1 and 3 in the high.
  const __m256i pairs =
      _mm256_setr_epi64x(static_cast<long long>(q[0]), static_cast<long long>(q[1]),
                         static_cast<long long>(q[2]), static_cast<long long>(q[3]));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i even = _mm256_unpacklo_epi8(pairs, zero);  // first, second of pairs 0 | 2
  const __m256i odd = _mm256_unpackhi_epi8(pairs, zero);   // first, second of pairs 1 | 3
  second = _mm256_unpackhi_epi64(even, odd);
  first = _mm256_unpacklo_epi64(even, odd);
  if constexpr (kAnyLast) first = _mm256_blendv_epi8(first, second, last);
}

// The pixels at from[picks[k]], k from 0 to 7 (picks from 0 to 7).
SONDREL_FX_AVX2 inline __m256i Pick(const uint32_t* from, __m256i picks) {
  return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)),
                                     picks);
}

// Pixels 0 1 4 5 (`half` 0) or 2 3 6 7 (`half` 1) in 16-bit channels.
SONDREL_FX_AVX2 inline __m256i Widen(__m256i pixels, int32_t half) {
  const __m256i zero = _mm256_setzero_si256();
  return half == 0 ? _mm256_unpacklo_epi8(pixels, zero) : _mm256_unpackhi_epi8(pixels, zero);
}

// Stores the pixels of `result` that lie in [x, end), or all eight while they
// lie before `limit` (the end of the row, whose later pixels the next run
// writes again): the masked store is slow.
SONDREL_FX_AVX2 inline void Store(uint32_t* out, int32_t x, int32_t end, int32_t limit,
                                  __m256i result, __m256i steps) {
  if (x + 8 <= end || x + 8 <= limit) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), result);
  } else {
    const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(end - x), steps);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + x), keep, result);
  }
}

// The mixes of eight lanes' four picked pixels, p00 p01 from the upper row
// and p10 p11 from the lower, by the weights `fx` and `fy` (bits 7 to 14 of
// each 32-bit lane), packed back to 0x00RRGGBB in lane order.
// `spreadLow` and `spreadHigh` are WeightSpread(0) and WeightSpread(1), kept
// in registers by the caller.
SONDREL_FX_AVX2 inline __m256i MixPicked(__m256i p00, __m256i p01, __m256i p10, __m256i p11,
                                         __m256i fx, __m256i fy, __m256i spreadLow,
                                         __m256i spreadHigh, __m256i colour) {
  // Unpacking works within halves: pixels 0 1 4 5 low, 2 3 6 7 high, and
  // packing puts them back in order.
  __m256i mixed[2];
  for (int32_t half = 0; half < 2; ++half) {
    const __m256i spread = half == 0 ? spreadLow : spreadHigh;
    const __m256i wx = _mm256_shuffle_epi8(fx, spread);
    const __m256i wy = _mm256_shuffle_epi8(fy, spread);
    mixed[half] = MixWide(MixWide(Widen(p00, half), Widen(p01, half), wx),
                          MixWide(Widen(p10, half), Widen(p11, half), wx), wy);
  }
  return _mm256_and_si256(_mm256_packus_epi16(mixed[0], mixed[1]), colour);
}

// The low 16 bits of lane 0 (or 2) four times, then of lane 1 (or 3), within
// each 128-bit half: the weights of pixels 0 1 | 4 5 (`half` 0) or 2 3 | 6 7.
SONDREL_FX_AVX2 inline __m256i WeightSpread(int32_t half) {
  return half == 0 ? _mm256_broadcastsi128_si256(
                         _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5))
                   : _mm256_broadcastsi128_si256(
                         _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13));
}

// The rounded-once mix of eight lanes' four pixels (0x00RRGGBB, lane order)
// by weights `wx` and `wy` (in both 16-bit halves of each lane), as
// MixRoundedOnce works it out: blue and red in the low and high halves of
// the lanes, green in the low halves beside zeros, so that no channel is
// shuffled.
SONDREL_FX_AVX2 inline __m256i RedBlue64(__m256i p) {
  return _mm256_and_si256(_mm256_slli_epi32(p, kFineChannelShift),
                          _mm256_set1_epi32(0xFF << 22 | 0xFF << 6));
}
SONDREL_FX_AVX2 inline __m256i Green64(__m256i p) {
  return _mm256_and_si256(_mm256_srli_epi32(p, 8 - kFineChannelShift),
                          _mm256_set1_epi32(0xFF << 6));
}
SONDREL_FX_AVX2 inline __m256i Lerp64(__m256i a, __m256i b, __m256i w) {
  return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), w));
}
SONDREL_FX_AVX2 inline __m256i MixRoundedOnceWide(__m256i p00, __m256i p01, __m256i p10,
                                                  __m256i p11, __m256i wx, __m256i wy) {
  // Rounding to whole steps is one rounding multiply too: v * 2^9 / 2^15.
  const __m256i toSteps = _mm256_set1_epi16(1 << (15 - kFineChannelShift));
  const __m256i redBlue = Lerp64(Lerp64(RedBlue64(p00), RedBlue64(p01), wx),
                                 Lerp64(RedBlue64(p10), RedBlue64(p11), wx), wy);
  const __m256i green =
      Lerp64(Lerp64(Green64(p00), Green64(p01), wx), Lerp64(Green64(p10), Green64(p11), wx), wy);
  return _mm256_or_si256(_mm256_mulhrs_epi16(redBlue, toSteps),
                         _mm256_slli_epi32(_mm256_mulhrs_epi16(green, toSteps), 8));
}

// Each lane's 16-bit fraction of a 16.16 position, halved, in both halves of
// the lane: the rounded-once mix's weights.
SONDREL_FX_AVX2 inline __m256i FineWeights(__m256i positions) {
  const __m256i lowTwice = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  return _mm256_srli_epi16(_mm256_shuffle_epi8(positions, lowTwice), 1);
}

// The pairs of neighbouring source pixels at base + at[0..7], the first
// pixels in `first` and the seconds in `second`, in lane order. Lanes marked
// in `last` take the second pixel for both.
template <bool kAnyLast>
SONDREL_FX_AVX2 inline void LoadPairsInOrder(const uint32_t* base, const int32_t* at, __m256i last,
                                             __m256i& first, __m256i& second) {
  long long q[8];
  for (int32_t k = 0; k < 8; ++k) std::memcpy(&q[k], base + at[k], sizeof(uint64_t));
  // Pairs 0 1 | 4 5 and 2 3 | 6 7: the halves' even and odd pixels are then
  // the firsts and seconds in order.
  const __m256 low = _mm256_castsi256_ps(_mm256_setr_epi64x(q[0], q[1], q[4], q[5]));
  const __m256 high = _mm256_castsi256_ps(_mm256_setr_epi64x(q[2], q[3], q[6], q[7]));
  second = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
  first = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
  if constexpr (kAnyLast) first = _mm256_blendv_epi8(first, second, last);
}

// Eight target pixels a step, in 16-bit channels. Mostly the eight lanes
// read one or two neighbouring source rows (and the one below each) within
// nine pixels: two loads a row and the lanes' pixels picked from them, with
// no blending where the lanes share their rows. Otherwise the lanes' offsets
// are worked out together and the pairs read one by one: the processor's
// gathers are slower than plain loads. Each lane's two source columns ix
// and nx are then read as one pair from column min(ix, width - 2); a lane at
// the last column has weight 0 on its right neighbour (its position is
// clamped to the column exactly), so it takes the pair's second pixel for
// both. Offsets are 32-bit (the caller makes sure they fit) and width at
// least 2. The last step computes all eight lanes (their positions are
// clamped, so every read lies in the source) and stores them all where the
// row goes on past them (the runs of a row go left to right, so the next run
// writes those pixels again), else only the run's. Without kClamp every
// lane's position must lie in the source already. Where the run is `steady`
// (WarpReach), the first and last lanes of a step bound the others. With
// kRounded the pixels are mixed by MixRoundedOnceWide, else stepwise.
template <bool kClamp, bool kRounded>
SONDREL_FX_AVX2 inline __attribute__((always_inline)) void WarpRunBody(const WarpSource& s,
                                                                       uint32_t* out, int32_t x,
                                                                       int32_t end, int32_t u,
                                                                       int32_t v, int32_t dx,
                                                                       int32_t dy, bool steady) {
  constexpr int32_t kLanes = 8;
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i stepU = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dx) * kLanes));
  const __m256i stepV = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dy) * kLanes));
  __m256i us =
      _mm256_add_epi32(_mm256_set1_epi32(u), _mm256_mullo_epi32(steps, _mm256_set1_epi32(dx)));
  __m256i vs =
      _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_mullo_epi32(steps, _mm256_set1_epi32(dy)));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxX = _mm256_set1_epi32(s.maxX), maxY = _mm256_set1_epi32(s.maxY);
  const __m256i lastPair = _mm256_set1_epi32(s.width - 2);
  const __m256i bottomRow = _mm256_set1_epi32(s.height - 1);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(s.stride));
  // The stepwise weight's bits 8 to 15 of the position, times 128 (bits 7
  // to 14).
  const __m256i weightMask = _mm256_set1_epi32(0xFF << 7);
  // Each pixel's 32-bit lane spread over its four channels' 16-bit lanes.
  const __m256i spreadLow = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i spreadHigh = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const __m256i colour = _mm256_set1_epi32(0xFFFFFF);
  const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7);
  const __m256i weightsLow = WeightSpread(0), weightsHigh = WeightSpread(1);
  alignas(32) int32_t at0[kLanes], at1[kLanes];
  for (; x < end; x += kLanes, us = _mm256_add_epi32(us, stepU), vs = _mm256_add_epi32(vs, stepV)) {
    const __m256i cu = kClamp ? _mm256_min_epi32(_mm256_max_epi32(us, zero), maxX) : us;
    const __m256i cv = kClamp ? _mm256_min_epi32(_mm256_max_epi32(vs, zero), maxY) : vs;
    const __m256i ix = _mm256_srai_epi32(cu, kFractionBits);
    const __m256i iy = _mm256_srai_epi32(cv, kFractionBits);
    // Weights in the low 16 bits of the lanes.
    // The rounded-once mix works its weights out where it needs them.
    const __m256i fx =
        kRounded ? cu : _mm256_and_si256(_mm256_srli_epi32(cu, kWeightShift - 7), weightMask);
    const __m256i fy =
        kRounded ? cv : _mm256_and_si256(_mm256_srli_epi32(cv, kWeightShift - 7), weightMask);
    const int32_t firstColumn = _mm256_cvtsi256_si32(ix), lastColumn = _mm256_extract_epi32(ix, 7);
    const int32_t firstRow = _mm256_cvtsi256_si32(iy), lastRow = _mm256_extract_epi32(iy, 7);
    const int32_t base = std::min(firstColumn, lastColumn);
    const int32_t row = std::min(firstRow, lastRow);
    const __m256i picks = _mm256_sub_epi32(ix, _mm256_set1_epi32(base));
    bool near;
    if (steady) {
      near = std::abs(lastColumn - firstColumn) < kLanes && std::abs(lastRow - firstRow) <= 1;
    } else {
      const __m256i rowsDown = _mm256_sub_epi32(iy, _mm256_set1_epi32(row));
      const __m256i outside = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(picks, seven), _mm256_cmpgt_epi32(zero, picks)),
          _mm256_or_si256(_mm256_cmpgt_epi32(rowsDown, one), _mm256_cmpgt_epi32(zero, rowsDown)));
      near = _mm256_testz_si256(outside, outside);
    }
    if (near && base + 8 < s.width) {
      const uint32_t* row0 = s.pixels + row * s.stride + base;
      const uint32_t* row1 = row + 1 < s.height ? row0 + s.stride : row0;
      const uint32_t* row2 = row + 2 < s.height ? row1 + s.stride : row1;
      // The next target row reads the source row below the lowest of these,
      // in columns about these: it is fetched early, as turned rows outrun
      // the prefetcher.
      _mm_prefetch(reinterpret_cast<const char*>(row2 + s.stride), _MM_HINT_T1);
      __m256i result;
      if constexpr (kRounded) {
        const __m256i wx = FineWeights(cu), wy = FineWeights(cv);
        if (steady && firstRow == lastRow) {
          result = MixRoundedOnceWide(Pick(row0, picks), Pick(row0 + 1, picks), Pick(row1, picks),
                                      Pick(row1 + 1, picks), wx, wy);
        } else {
          const __m256i lower =
              _mm256_cmpgt_epi32(_mm256_sub_epi32(iy, _mm256_set1_epi32(row)), zero);
          const __m256i top0 = Pick(row0, picks), top1 = Pick(row0 + 1, picks);
          const __m256i middle0 = Pick(row1, picks), middle1 = Pick(row1 + 1, picks);
          result = MixRoundedOnceWide(
              _mm256_blendv_epi8(top0, middle0, lower), _mm256_blendv_epi8(top1, middle1, lower),
              _mm256_blendv_epi8(middle0, Pick(row2, picks), lower),
              _mm256_blendv_epi8(middle1, Pick(row2 + 1, picks), lower), wx, wy);
        }
      } else if (steady && firstRow == lastRow) {
        result = MixPicked(Pick(row0, picks), Pick(row0 + 1, picks), Pick(row1, picks),
                           Pick(row1 + 1, picks), fx, fy, weightsLow, weightsHigh, colour);
      } else {
        // Lanes a row further down take the others' lower pair as their
        // upper. Turned rows step down at no steady rhythm, so all lanes
        // blend rather than branch.
        const __m256i lower =
            _mm256_cmpgt_epi32(_mm256_sub_epi32(iy, _mm256_set1_epi32(row)), zero);
        const __m256i top0 = Pick(row0, picks), top1 = Pick(row0 + 1, picks);
        const __m256i middle0 = Pick(row1, picks), middle1 = Pick(row1 + 1, picks);
        result = MixPicked(_mm256_blendv_epi8(top0, middle0, lower),
                           _mm256_blendv_epi8(top1, middle1, lower),
                           _mm256_blendv_epi8(middle0, Pick(row2, picks), lower),
                           _mm256_blendv_epi8(middle1, Pick(row2 + 1, picks), lower), fx, fy,
                           weightsLow, weightsHigh, colour);
      }
      Store(out, x, end, s.width, result, steps);
      continue;
    }
    const __m256i pair = _mm256_min_epi32(ix, lastPair);
    const __m256i atLastColumn = _mm256_cmpgt_epi32(ix, pair);
    const __m256i down = _mm256_andnot_si256(_mm256_cmpeq_epi32(iy, bottomRow), stride);
    const __m256i offset0 = _mm256_add_epi32(_mm256_mullo_epi32(iy, stride), pair);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at0), offset0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at1), _mm256_add_epi32(offset0, down));
    if constexpr (kRounded) {
      const __m256i wx = FineWeights(cu), wy = FineWeights(cv);
      __m256i p00, p01, p10, p11;
      if (!_mm256_testz_si256(atLastColumn, atLastColumn)) {
        LoadPairsInOrder<true>(s.pixels, at0, atLastColumn, p00, p01);
        LoadPairsInOrder<true>(s.pixels, at1, atLastColumn, p10, p11);
      } else {
        LoadPairsInOrder<false>(s.pixels, at0, zero, p00, p01);
        LoadPairsInOrder<false>(s.pixels, at1, zero, p10, p11);
      }
      Store(out, x, end, s.width, MixRoundedOnceWide(p00, p01, p10, p11, wx, wy), steps);
      continue;
    }
    // Weight w in both 16-bit halves of the lane, for spreading by lanes.
    const __m256i fx2 = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
    const __m256i fy2 = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
    // Lanes at the last column are rare: most steps skip their blend.
    const bool anyLast = !_mm256_testz_si256(atLastColumn, atLastColumn);
    __m256i mixed[2];
    for (int32_t half = 0; half < 2; ++half) {
      const __m256i spread = half == 0 ? spreadLow : spreadHigh;
      __m256i p00, p01, p10, p11;
      if (anyLast) {
        const __m256i last = _mm256_permutevar8x32_epi32(atLastColumn, spread);
        LoadPairs<true>(s.pixels, at0 + 4 * half, last, p00, p01);
        LoadPairs<true>(s.pixels, at1 + 4 * half, last, p10, p11);
      } else {
        LoadPairs<false>(s.pixels, at0 + 4 * half, zero, p00, p01);
        LoadPairs<false>(s.pixels, at1 + 4 * half, zero, p10, p11);
      }
      const __m256i wx = _mm256_permutevar8x32_epi32(fx2, spread);
      const __m256i wy = _mm256_permutevar8x32_epi32(fy2, spread);
      mixed[half] = MixWide(MixWide(p00, p01, wx), MixWide(p10, p11, wx), wy);
    }
    // Packing works within halves: pixels 0 1 4 5 | 2 3 6 7, put back in order.
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(mixed[0], mixed[1]), _MM_SHUFFLE(3, 1, 2, 0));
    Store(out, x, end, s.width, _mm256_and_si256(packed, colour), steps);
  }
}

// Where a run's lanes reach, those past its end included (the last step
// computes eight). Positions are linear along the lanes: where none passes
// the ends of 32 bits the run is steady, and its positions grow steadily, as
// do their clamped columns and rows. Where every one lies in the source, no
// position needs clamping (and the run is steady).
struct WarpReach {
  bool steady;
  bool inside;
};
template <int32_t kLanes = 8>
inline WarpReach ReachOf(const WarpSource& s, int32_t x, int32_t end, int32_t u, int32_t v,
                         int32_t dx, int32_t dy) {
  const int64_t lastLane = int64_t{end} - x + kLanes - 2;
  const int64_t lastU = u + int64_t{dx} * lastLane, lastV = v + int64_t{dy} * lastLane;
  return {lastU == static_cast<int32_t>(lastU) && lastV == static_cast<int32_t>(lastV),
          std::min<int64_t>(u, lastU) >= 0 && std::max<int64_t>(u, lastU) <= s.maxX &&
              std::min<int64_t>(v, lastV) >= 0 && std::max<int64_t>(v, lastV) <= s.maxY};
}

template <bool kRounded>
SONDREL_FX_AVX2 inline __attribute__((always_inline)) void WarpRun(const WarpSource& s,
                                                                   uint32_t* out, int32_t x,
                                                                   int32_t end, int32_t u,
                                                                   int32_t v, int32_t dx,
                                                                   int32_t dy) {
  const WarpReach reach = ReachOf(s, x, end, u, v, dx, dy);
  if (reach.inside) {
    WarpRunBody<false, kRounded>(s, out, x, end, u, v, dx, dy, true);
  } else {
    WarpRunBody<true, kRounded>(s, out, x, end, u, v, dx, dy, reach.steady);
  }
}

template <bool kRounded>
SONDREL_FX_AVX2 void WarpRunAvx2(const WarpSource& s, uint32_t* out, int32_t x, int32_t end,
                                 int32_t u, int32_t v, int32_t dx, int32_t dy) {
  WarpRun<kRounded>(s, out, x, end, u, v, dx, dy);
}

// The same 256-bit code where the processor has AVX-512, whose sixteen more
// registers hold the constants that the AVX2 build reloads every step.
template <bool kRounded>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void WarpRunAvx512(
    const WarpSource& s, uint32_t* out, int32_t x, int32_t end, int32_t u, int32_t v, int32_t dx,
    int32_t dy) {
  WarpRun<kRounded>(s, out, x, end, u, v, dx, dy);
}

#define SONDREL_FX_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

// The rounded-once warp sixteen pixels a step in 512-bit registers, as
// WarpRunBody does it eight at a time, for the same pixels: a step's lanes
// mostly lie within 17 pixels of one or two neighbouring rows, picked from
// two loads a row; otherwise their pairs are read one by one. Steady runs
// bound a step's lanes by the first and last, worked out in general
// registers. The zero-masked forms keep every lane (see kAll).
constexpr __mmask32 kAllWords = 0xFFFFFFFF;
constexpr __mmask64 kAllBytes = ~__mmask64{0};

SONDREL_FX_AVX512 inline __m512i Lerp64Wide(__m512i a, __m512i b, __m512i w) {
  return _mm512_add_epi16(a, _mm512_maskz_mulhrs_epi16(kAllWords, _mm512_sub_epi16(b, a), w));
}

// As RedBlue64 and Green64.
SONDREL_FX_AVX512 inline __m512i RedBlue64Wide(__m512i p) {
  return _mm512_and_si512(_mm512_maskz_slli_epi32(kAll, p, kFineChannelShift),
                          _mm512_set1_epi32(0xFF << 22 | 0xFF << 6));
}
SONDREL_FX_AVX512 inline __m512i Green64Wide(__m512i p) {
  return _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, p, 8 - kFineChannelShift),
                          _mm512_set1_epi32(0xFF << 6));
}

// Faded by `keep` (in every 16-bit lane) where kFade, as FadePixels fades:
// (c * keep) >> 8, which with keep 256 is c.
template <bool kFade>
SONDREL_FX_AVX512 inline __m512i MixRoundedOnce512(__m512i p00, __m512i p01, __m512i p10,
                                                   __m512i p11, __m512i wx, __m512i wy,
                                                   __m512i keep) {
  const __m512i toSteps = _mm512_set1_epi16(1 << (15 - kFineChannelShift));
  const __m512i mixedRedBlue =
      Lerp64Wide(Lerp64Wide(RedBlue64Wide(p00), RedBlue64Wide(p01), wx),
                 Lerp64Wide(RedBlue64Wide(p10), RedBlue64Wide(p11), wx), wy);
  const __m512i mixedGreen = Lerp64Wide(Lerp64Wide(Green64Wide(p00), Green64Wide(p01), wx),
                                        Lerp64Wide(Green64Wide(p10), Green64Wide(p11), wx), wy);
  const __m512i redBlue = _mm512_maskz_mulhrs_epi16(kAllWords, mixedRedBlue, toSteps);
  const __m512i green = _mm512_maskz_mulhrs_epi16(kAllWords, mixedGreen, toSteps);
  if constexpr (kFade) {
    return _mm512_or_si512(
        _mm512_maskz_srli_epi16(kAllWords, _mm512_mullo_epi16(redBlue, keep), 8),
        _mm512_and_si512(_mm512_mullo_epi16(green, keep), _mm512_set1_epi32(0xFF00)));
  }
  return _mm512_or_si512(redBlue, _mm512_maskz_slli_epi32(kAll, green, 8));
}

SONDREL_FX_AVX512 inline __m512i FineWeights512(__m512i positions) {
  const __m512i lowTwice = _mm512_maskz_broadcast_i32x4(
      kAll, _mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  return _mm512_maskz_srli_epi16(kAllWords,
                                 _mm512_maskz_shuffle_epi8(kAllBytes, positions, lowTwice), 1);
}

// Two halves of eight lanes as one register of sixteen.
SONDREL_FX_AVX512 inline __m512i Joined(__m256i low, __m256i high) {
  return _mm512_maskz_inserti64x4(
      0xFF, _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), low, 0), high, 1);
}

// The pixels at from[picks[k]], k from 0 to 15 (picks from 0 to 15).
SONDREL_FX_AVX512 inline __m512i Pick16(const uint32_t* from, __m512i picks) {
  return _mm512_maskz_permutexvar_epi32(kAll, picks, _mm512_loadu_si512(from));
}

template <bool kClamp, bool kFade>
SONDREL_FX_AVX512 inline __attribute__((always_inline)) void WarpRunRoundedBody512(
    const WarpSource& s, uint32_t* out, int32_t x, int32_t end, int32_t u, int32_t v, int32_t dx,
    int32_t dy, bool steady) {
  constexpr int32_t kLanes = 16;
  const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const auto stepU = static_cast<int32_t>(static_cast<uint32_t>(dx) * kLanes);
  const auto stepV = static_cast<int32_t>(static_cast<uint32_t>(dy) * kLanes);
  const auto lastU = static_cast<int32_t>(static_cast<uint32_t>(dx) * (kLanes - 1));
  const auto lastV = static_cast<int32_t>(static_cast<uint32_t>(dy) * (kLanes - 1));
  __m512i us =
      _mm512_add_epi32(_mm512_set1_epi32(u), _mm512_mullo_epi32(steps, _mm512_set1_epi32(dx)));
  __m512i vs =
      _mm512_add_epi32(_mm512_set1_epi32(v), _mm512_mullo_epi32(steps, _mm512_set1_epi32(dy)));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i maxX = _mm512_set1_epi32(s.maxX), maxY = _mm512_set1_epi32(s.maxY);
  const __m512i lastPair = _mm512_set1_epi32(s.width - 2);
  const __m512i bottomRow = _mm512_set1_epi32(s.height - 1);
  const __m512i stride = _mm512_set1_epi32(static_cast<int32_t>(s.stride));
  const __m512i keep = _mm512_set1_epi16(static_cast<int16_t>(s.keep));
  const auto clampX = [&](int32_t p) { return kClamp ? std::clamp(p, 0, s.maxX) : p; };
  const auto clampY = [&](int32_t p) { return kClamp ? std::clamp(p, 0, s.maxY) : p; };
  alignas(64) int32_t at0[kLanes], at1[kLanes];
  for (; x < end; x += kLanes,
                  u = static_cast<int32_t>(static_cast<uint32_t>(u) + static_cast<uint32_t>(stepU)),
                  v = static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(stepV)),
                  us = _mm512_add_epi32(us, _mm512_set1_epi32(stepU)),
                  vs = _mm512_add_epi32(vs, _mm512_set1_epi32(stepV))) {
    const __m512i cu =
        kClamp ? _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, us, zero), maxX) : us;
    const __m512i cv =
        kClamp ? _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, vs, zero), maxY) : vs;
    const __m512i ix = _mm512_maskz_srai_epi32(kAll, cu, kFractionBits);
    const __m512i iy = _mm512_maskz_srai_epi32(kAll, cv, kFractionBits);
    int32_t firstColumn, lastColumn, firstRow, lastRow;
    bool near;
    if (steady) {
      // u and v are lane 0's positions; no lane of a steady run wraps.
      firstColumn = clampX(u) >> kFractionBits;
      lastColumn =
          clampX(static_cast<int32_t>(static_cast<uint32_t>(u) + static_cast<uint32_t>(lastU))) >>
          kFractionBits;
      firstRow = clampY(v) >> kFractionBits;
      lastRow =
          clampY(static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(lastV))) >>
          kFractionBits;
      near = std::abs(lastColumn - firstColumn) < kLanes && std::abs(lastRow - firstRow) <= 1;
    } else {
      alignas(64) int32_t columns[kLanes], rows[kLanes];
      _mm512_store_si512(columns, ix);
      _mm512_store_si512(rows, iy);
      firstColumn = *std::min_element(columns, columns + kLanes);
      lastColumn = *std::max_element(columns, columns + kLanes);
      firstRow = *std::min_element(rows, rows + kLanes);
      lastRow = *std::max_element(rows, rows + kLanes);
      near = lastColumn - firstColumn < kLanes && lastRow - firstRow <= 1;
    }
    const int32_t base = std::min(firstColumn, lastColumn);
    const int32_t row = std::min(firstRow, lastRow);
    const __m512i wx = FineWeights512(cu), wy = FineWeights512(cv);
    __m512i result;
    if (near && base + kLanes < s.width) {
      const __m512i picks = _mm512_sub_epi32(ix, _mm512_set1_epi32(base));
      const uint32_t* row0 = s.pixels + row * s.stride + base;
      const uint32_t* row1 = row + 1 < s.height ? row0 + s.stride : row0;
      const uint32_t* row2 = row + 2 < s.height ? row1 + s.stride : row1;
      _mm_prefetch(reinterpret_cast<const char*>(row2 + s.stride), _MM_HINT_T1);
      if (firstRow == lastRow) {
        result =
            MixRoundedOnce512<kFade>(Pick16(row0, picks), Pick16(row0 + 1, picks),
                                     Pick16(row1, picks), Pick16(row1 + 1, picks), wx, wy, keep);
      } else {
        const __mmask16 lower = _mm512_cmpgt_epi32_mask(iy, _mm512_set1_epi32(row));
        const __m512i middle0 = Pick16(row1, picks), middle1 = Pick16(row1 + 1, picks);
        result = MixRoundedOnce512<kFade>(
            _mm512_mask_blend_epi32(lower, Pick16(row0, picks), middle0),
            _mm512_mask_blend_epi32(lower, Pick16(row0 + 1, picks), middle1),
            _mm512_mask_blend_epi32(lower, middle0, Pick16(row2, picks)),
            _mm512_mask_blend_epi32(lower, middle1, Pick16(row2 + 1, picks)), wx, wy, keep);
      }
    } else {
      const __m512i pair = _mm512_maskz_min_epi32(kAll, ix, lastPair);
      const __mmask16 atLastColumn = _mm512_cmpgt_epi32_mask(ix, pair);
      const __m512i down = _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(iy, bottomRow), stride);
      const __m512i offset0 = _mm512_add_epi32(_mm512_mullo_epi32(iy, stride), pair);
      _mm512_store_si512(at0, offset0);
      _mm512_store_si512(at1, _mm512_add_epi32(offset0, down));
      __m256i firsts[4], seconds[4];
      LoadPairsInOrder<false>(s.pixels, at0, _mm256_setzero_si256(), firsts[0], seconds[0]);
      LoadPairsInOrder<false>(s.pixels, at0 + 8, _mm256_setzero_si256(), firsts[1], seconds[1]);
      LoadPairsInOrder<false>(s.pixels, at1, _mm256_setzero_si256(), firsts[2], seconds[2]);
      LoadPairsInOrder<false>(s.pixels, at1 + 8, _mm256_setzero_si256(), firsts[3], seconds[3]);
      const __m512i p01 = Joined(seconds[0], seconds[1]), p11 = Joined(seconds[2], seconds[3]);
      // Lanes at the last column take the pair's second pixel for both.
      const __m512i p00 = _mm512_mask_blend_epi32(atLastColumn, Joined(firsts[0], firsts[1]), p01);
      const __m512i p10 = _mm512_mask_blend_epi32(atLastColumn, Joined(firsts[2], firsts[3]), p11);
      result = MixRoundedOnce512<kFade>(p00, p01, p10, p11, wx, wy, keep);
    }
    if (x + kLanes <= end || x + kLanes <= s.width) {
      _mm512_storeu_si512(out + x, result);
    } else {
      _mm512_mask_storeu_epi32(out + x, static_cast<__mmask16>((1u << (end - x)) - 1), result);
    }
  }
}

SONDREL_FX_AVX512 void WarpRunRounded512(const WarpSource& s, uint32_t* out, int32_t x, int32_t end,
                                         int32_t u, int32_t v, int32_t dx, int32_t dy) {
  const WarpReach reach = ReachOf<16>(s, x, end, u, v, dx, dy);
  const bool fade = s.keep < static_cast<uint32_t>(kFadeKeepWhole);
  if (reach.inside && !fade) {
    WarpRunRoundedBody512<false, false>(s, out, x, end, u, v, dx, dy, true);
  } else if (reach.inside) {
    WarpRunRoundedBody512<false, true>(s, out, x, end, u, v, dx, dy, true);
  } else if (!fade) {
    WarpRunRoundedBody512<true, false>(s, out, x, end, u, v, dx, dy, reach.steady);
  } else {
    WarpRunRoundedBody512<true, true>(s, out, x, end, u, v, dx, dy, reach.steady);
  }
}

#undef SONDREL_FX_AVX512

}  // namespace

void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid) {
  Warp(source, sourceStride, target, targetStride, width, height, grid, BestSimd());
}

void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid, Simd simd) {
  Warp(source, sourceStride, target, targetStride, width, height, grid, simd, kFadeKeepWhole);
}

void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid, Simd simd, uint32_t keep) {
  WarpBand(source, sourceStride, target, targetStride, width, height, grid, simd, keep, 0, height);
}

void WarpBand(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
              int32_t width, int32_t height, const WarpGrid& grid, Simd simd, uint32_t keep,
              int32_t firstRow, int32_t endRow) {
  bool fade = keep < static_cast<uint32_t>(kFadeKeepWhole);
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height);
  if (width <= 0 || height <= 0 || grid.columns <= 0 || grid.rows <= 0 || firstRow >= endRow) {
    return;
  }
  const bool rounded = grid.mixing == WarpMixing::kRoundedOnce;
  WarpSource from{source,
                  sourceStride,
                  width,
                  height,
                  (width - 1) << kFractionBits,
                  (height - 1) << kFractionBits,
                  static_cast<uint32_t>(kFadeKeepWhole)};
  // The vector build reads pairs of columns by 32-bit offsets from the
  // source.
  const int64_t farthest =
      (int64_t{height} + 1) * (sourceStride < 0 ? -sourceStride : sourceStride) + width;
  const bool gather = simd == Simd::kAvx2 && width >= 2 && farthest < (int64_t{1} << 31);
  using RunRow =
      void (*)(const WarpSource&, uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
  RunRow runRow = rounded ? WarpRunScalar<true> : WarpRunScalar<false>;
  if (gather && HasAvx512Bw()) {
    runRow = rounded ? WarpRunRounded512 : WarpRunAvx512<false>;
    if (rounded && fade) {
      // Faded as the runs store, and not again below.
      from.keep = keep;
      fade = false;
    }
  } else if (gather) {
    runRow = rounded ? WarpRunAvx2<true> : WarpRunAvx2<false>;
  }
  const int32_t pointsPerRow = grid.columns + 1;
  // Rows of cells up to this many columns keep their points on the stack.
  constexpr int32_t kHoistedColumns = 128;
  for (int32_t cellRow = 0; cellRow < grid.rows; ++cellRow) {
    // Pixel rows and columns of the cells: the grid spreads evenly.
    const int32_t y0 = static_cast<int32_t>(int64_t{height} * cellRow / grid.rows);
    const int32_t y1 = static_cast<int32_t>(int64_t{height} * (cellRow + 1) / grid.rows);
    // The band's rows of the cell; positions still step over the whole cell.
    const int32_t bandY0 = std::max(y0, firstRow);
    const int32_t bandY1 = std::min(y1, endRow);
    if (bandY1 <= bandY0) continue;
    const float* top = grid.points + 2 * static_cast<int64_t>(cellRow) * pointsPerRow;
    const float* bottom = top + 2 * pointsPerRow;
    // Target row y of cell (cellRow, cellColumn).
    const auto run = [&](int32_t cellColumn, int32_t y) {
      const int32_t x0 = static_cast<int32_t>(int64_t{width} * cellColumn / grid.columns);
      const int32_t x1 = static_cast<int32_t>(int64_t{width} * (cellColumn + 1) / grid.columns);
      if (x1 <= x0) return;
      const int32_t c = 2 * cellColumn;
      // Corner positions in fixed point; steps down the left and right edges.
      const int64_t tlx = ToFixed(top[c]), tly = ToFixed(top[c + 1]);
      const int64_t trx = ToFixed(top[c + 2]), try_ = ToFixed(top[c + 3]);
      const int64_t blx = ToFixed(bottom[c]), bly = ToFixed(bottom[c + 1]);
      const int64_t brx = ToFixed(bottom[c + 2]), bry = ToFixed(bottom[c + 3]);
      const int64_t cellHeight = y1 - y0, cellWidth = x1 - x0;
      const int64_t k = y - y0;
      const int64_t lx = tlx + (blx - tlx) * k / cellHeight,
                    ly = tly + (bly - tly) * k / cellHeight;
      const int64_t rx = trx + (brx - trx) * k / cellHeight,
                    ry = try_ + (bry - try_) * k / cellHeight;
      const auto dx = static_cast<int32_t>((rx - lx) / cellWidth);
      const auto dy = static_cast<int32_t>((ry - ly) / cellWidth);
      uint32_t* out = target + y * targetStride;
      runRow(from, out, x0, x1, static_cast<int32_t>(lx), static_cast<int32_t>(ly), dx, dy);
    };
    if (simd == Simd::kScalar) {
      // The reference goes cell by cell.
      for (int32_t cellColumn = 0; cellColumn < grid.columns; ++cellColumn) {
        for (int32_t y = bandY0; y < bandY1; ++y) run(cellColumn, y);
      }
      for (int32_t y = bandY0; fade && y < bandY1; ++y)
        FadePixels(target + y * targetStride, width, keep, simd);
    } else if (grid.columns > kHoistedColumns) {
      // Whole target rows one after the other, which the caches and the
      // prefetcher follow far better; every pixel is worked out alone, so the
      // order changes none.
      for (int32_t y = bandY0; y < bandY1; ++y) {
        for (int32_t cellColumn = 0; cellColumn < grid.columns; ++cellColumn) run(cellColumn, y);
        if (fade) FadePixels(target + y * targetStride, width, keep, simd);
      }
    } else {
      // The same by rows, with the points' fixed-point positions and the
      // cells' columns worked out once for the row of cells, and each edge's
      // position once a row: a cell's right edge is the next one's left, by
      // the same arithmetic.
      int64_t topX[kHoistedColumns + 1], topY[kHoistedColumns + 1];
      int64_t bottomX[kHoistedColumns + 1], bottomY[kHoistedColumns + 1];
      int32_t columnStart[kHoistedColumns + 1];
      for (int32_t point = 0; point <= grid.columns; ++point) {
        topX[point] = ToFixed(top[2 * point]);
        topY[point] = ToFixed(top[2 * point + 1]);
        bottomX[point] = ToFixed(bottom[2 * point]);
        bottomY[point] = ToFixed(bottom[2 * point + 1]);
        columnStart[point] = static_cast<int32_t>(int64_t{width} * point / grid.columns);
      }
      const int64_t cellHeight = y1 - y0;
      for (int32_t y = bandY0; y < bandY1; ++y) {
        const int64_t k = y - y0;
        int64_t lx = topX[0] + (bottomX[0] - topX[0]) * k / cellHeight;
        int64_t ly = topY[0] + (bottomY[0] - topY[0]) * k / cellHeight;
        uint32_t* out = target + y * targetStride;
        for (int32_t cellColumn = 0; cellColumn < grid.columns; ++cellColumn) {
          const int32_t right = cellColumn + 1;
          const int64_t rx = topX[right] + (bottomX[right] - topX[right]) * k / cellHeight;
          const int64_t ry = topY[right] + (bottomY[right] - topY[right]) * k / cellHeight;
          const int32_t x0 = columnStart[cellColumn], x1 = columnStart[right];
          if (x1 > x0) {
            const int64_t cellWidth = x1 - x0;
            const auto dx = static_cast<int32_t>((rx - lx) / cellWidth);
            const auto dy = static_cast<int32_t>((ry - ly) / cellWidth);
            runRow(from, out, x0, x1, static_cast<int32_t>(lx), static_cast<int32_t>(ly), dx, dy);
          }
          lx = rx;
          ly = ry;
        }
        if (fade) FadePixels(out, width, keep, simd);
      }
    }
  }
}

}  // namespace sondrel::fx

#include "plugins/fxkit/pixel_runs.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace sondrel::fx {
namespace {

// Red and blue scale together in one product, green in another: every
// channel's product is below 2^16, so nothing carries into its neighbour and
// each comes out as (c * keep) >> 8.
void FadeScalar(uint32_t* run, int64_t count, uint32_t keep) {
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t pixel = run[i];
    run[i] = (((pixel & 0xFF00FFu) * keep >> 8) & 0xFF00FFu) |
             (((pixel & 0x00FF00u) * keep >> 8) & 0x00FF00u);
  }
}

// The vector builds widen each byte to a 16-bit lane, where c * keep fits
// (255 * 256 < 2^16), multiply by keep (0 for the top byte) and shift back.
__m128i FadeFactors128(uint32_t keep) {
  const auto k = static_cast<int16_t>(keep);
  return _mm_set_epi16(0, k, k, k, 0, k, k, k);
}

void FadeSse2(uint32_t* run, int64_t count, uint32_t keep) {
  const __m128i factors = FadeFactors128(keep);
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    auto* at = reinterpret_cast<__m128i*>(run + i);
    const __m128i in = _mm_loadu_si128(at);
    const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(in, zero), factors), 8);
    const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(in, zero), factors), 8);
    _mm_storeu_si128(at, _mm_packus_epi16(low, high));
  }
  FadeScalar(run + i, count - i, keep);
}

__attribute__((target("avx2"))) void FadeAvx2(uint32_t* run, int64_t count, uint32_t keep) {
  const __m256i factors = _mm256_broadcastsi128_si256(FadeFactors128(keep));
  const __m256i zero = _mm256_setzero_si256();
  int64_t i = 0;
  // Unpacking and packing stay within each 128-bit half, so the pixels come
  // back in their places.
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(run + i);
    const __m256i in = _mm256_loadu_si256(at);
    const __m256i low =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(in, zero), factors), 8);
    const __m256i high =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(in, zero), factors), 8);
    _mm256_storeu_si256(at, _mm256_packus_epi16(low, high));
  }
  FadeScalar(run + i, count - i, keep);
}

void FillScalar(uint32_t* run, int64_t count, uint32_t color) {
  for (int64_t i = 0; i < count; ++i) {
    run[i] = color;
  }
}

// A colour whose four bytes are equal (black above all) is a byte fill,
// which the C library does at the memory's own pace.
bool ByteFill(uint32_t* run, int64_t count, uint32_t color) {
  if (color != (color & 0xFFu) * 0x01010101u) {
    return false;
  }
  std::memset(run, static_cast<int>(color & 0xFFu), static_cast<size_t>(count) * sizeof(uint32_t));
  return true;
}

void FillSse2(uint32_t* run, int64_t count, uint32_t color) {
  if (ByteFill(run, count, color)) {
    return;
  }
  const __m128i value = _mm_set1_epi32(static_cast<int32_t>(color));
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(run + i), value);
  }
  FillScalar(run + i, count - i, color);
}

__attribute__((target("avx2"))) void FillAvx2(uint32_t* run, int64_t count, uint32_t color) {
  if (ByteFill(run, count, color)) {
    return;
  }
  const __m256i value = _mm256_set1_epi32(static_cast<int32_t>(color));
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + i), value);
  }
  FillScalar(run + i, count - i, color);
}

}  // namespace

void FadePixels(uint32_t* run, int64_t count, uint32_t keep, Simd simd) {
  keep = std::min<uint32_t>(keep, kFadeKeepWhole);
  switch (simd) {
    case Simd::kAvx2:
      FadeAvx2(run, count, keep);
      return;
    case Simd::kSse2:
      FadeSse2(run, count, keep);
      return;
    case Simd::kScalar:
      FadeScalar(run, count, keep);
      return;
  }
}

void FillPixels(uint32_t* run, int64_t count, uint32_t color, Simd simd) {
  switch (simd) {
    case Simd::kAvx2:
      FillAvx2(run, count, color);
      return;
    case Simd::kSse2:
      FillSse2(run, count, color);
      return;
    case Simd::kScalar:
      FillScalar(run, count, color);
      return;
  }
}

}  // namespace sondrel::fx

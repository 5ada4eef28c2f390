#include "playdata/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sondrel {
namespace {

constexpr int kStages = 10;
constexpr double kTwiddleStep = 0.006135923151542565;  // 2 pi / 1024 radians
constexpr float kSampleScale = 256.0f;
constexpr int kMagnitudeShift = 12;
constexpr int kBinZeroShift = 2;

uint8_t MagnitudeByte(float real, float imaginary) {
  const float m = std::sqrt(real * real + imaginary * imaginary);
  // No saturation: magnitudes of 2^20 and more wrap around in the byte.
  return static_cast<uint8_t>((static_cast<int32_t>(m) >> kMagnitudeShift) & 0xFF);
}

// One butterfly, in the order the results are specified in.
inline void Butterfly(float* real, float* imaginary, int i, int h, float c, float n) {
  const float tr = c * real[i + h] - n * imaginary[i + h];
  const float ti = n * real[i + h] + c * imaginary[i + h];
  real[i + h] = real[i] - tr;
  imaginary[i + h] = imaginary[i] - ti;
  real[i] = real[i] + tr;
  imaginary[i] = imaginary[i] + ti;
}

}  // namespace

Spectrum::Spectrum() {
  for (int k = 0; k < kPoints; ++k) {
    int reversed = 0;
    for (int bit = 0; bit < kStages; ++bit) {
      if (k & (1 << bit)) reversed |= 1 << (kStages - 1 - bit);
    }
    bitReversal_[k] = static_cast<uint16_t>(reversed);
  }
  for (int i = 0; i < kBins; ++i) {
    cosine_[i] = static_cast<float>(std::cos(i * kTwiddleStep));
    sine_[i] = static_cast<float>(std::sin(i * kTwiddleStep));
  }
  for (int h = 1; h < kPoints; h *= 2) {
    const int stride = kBins / h;
    for (int j = 0; j < h; ++j) {
      stageCosine_[h - 1 + j] = cosine_[j * stride];
      stageSine_[h - 1 + j] = sine_[j * stride];
    }
  }
  std::memset(real_, 0, sizeof(real_));
  std::memset(imaginary_, 0, sizeof(imaginary_));
}

void Spectrum::Load(const int8_t* samples) {
  for (int k = 0; k < kPoints; ++k) {
    real_[k] = static_cast<float>(samples[bitReversal_[k]] * static_cast<int>(kSampleScale));
    imaginary_[k] = 0.0f;
  }
}

void Spectrum::Magnitudes(uint8_t* bins) const {
#if defined(__SSE2__)
  static_assert(kBins % 4 == 0);
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  for (int k = 0; k < kBins; k += 4) {
    const __m128 r = _mm_load_ps(real_ + k);
    const __m128 i = _mm_load_ps(imaginary_ + k);
    const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i)));
    const __m128i bytes =
        _mm_and_si128(_mm_srai_epi32(_mm_cvttps_epi32(m), kMagnitudeShift), byteMask);
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
    for (int lane = 0; lane < 4; ++lane) bins[k + lane] = static_cast<uint8_t>(lanes[lane]);
  }
#else
  for (int k = 0; k < kBins; ++k) bins[k] = MagnitudeByte(real_[k], imaginary_[k]);
#endif
  bins[0] = static_cast<uint8_t>(bins[0] >> kBinZeroShift);
}

void Spectrum::ComputeReference(const int8_t* samples, uint8_t* bins) {
  Load(samples);
  for (int h = 1; h < kPoints; h *= 2) {
    const int stride = kBins / h;
    for (int j = 0; j < h; ++j) {
      const float c = cosine_[j * stride];
      const float n = sine_[j * stride];
      for (int i = j; i < kPoints; i += 2 * h) Butterfly(real_, imaginary_, i, h, c, n);
    }
  }
  for (int k = 0; k < kBins; ++k) bins[k] = MagnitudeByte(real_[k], imaginary_[k]);
  bins[0] = static_cast<uint8_t>(bins[0] >> kBinZeroShift);
}

Spectrum::Path Spectrum::BestPath() {
  static const Path best = std::min(ChosenSimd(), Path::kAvx2);
  return best;
}

void Spectrum::Compute(const int8_t* samples, uint8_t* bins) { Compute(samples, bins, BestPath()); }

// Every butterfly of one stage touches its own pair of entries, so running
// neighbouring ones side by side changes no result; each lane does the same
// float operations in the same order as Butterfly.
void Spectrum::Compute(const int8_t* samples, uint8_t* bins, Path path) {
  if (path == Path::kScalar) {
    ComputeReference(samples, bins);
    return;
  }
  Load(samples);
#if defined(__SSE2__)
  FirstStages();
  constexpr int kFirstWideHalfSpan = 4;
  if (path >= Path::kAvx2) {
    StagesAvx2(kFirstWideHalfSpan);
  } else {
    StagesSse2(kFirstWideHalfSpan);
  }
#else
  (void)path;
  for (int h = 1; h < kPoints; h *= 2) {
    for (int base = 0; base < kPoints; base += 2 * h) {
      for (int j = 0; j < h; ++j) {
        Butterfly(real_, imaginary_, base + j, h, stageCosine_[h - 1 + j], stageSine_[h - 1 + j]);
      }
    }
  }
#endif
  Magnitudes(bins);
}

#if defined(__SSE2__)
namespace {

// The two halves of a butterfly on four lanes: b becomes a - t, a becomes
// a + t, with t the twiddled b.
inline void Butterflies(__m128 c, __m128 n, __m128& ar, __m128& ai, __m128& br, __m128& bi) {
  const __m128 tr = _mm_sub_ps(_mm_mul_ps(c, br), _mm_mul_ps(n, bi));
  const __m128 ti = _mm_add_ps(_mm_mul_ps(n, br), _mm_mul_ps(c, bi));
  br = _mm_sub_ps(ar, tr);
  bi = _mm_sub_ps(ai, ti);
  ar = _mm_add_ps(ar, tr);
  ai = _mm_add_ps(ai, ti);
}

}  // namespace

// Half-spans 1 and 2, whose pairs lie within eight neighbouring entries:
// four butterflies a step, the pairs' halves gathered by shuffles.
void Spectrum::FirstStages() {
  {
    const __m128 c = _mm_set1_ps(stageCosine_[0]);
    const __m128 n = _mm_set1_ps(stageSine_[0]);
    for (int base = 0; base < kPoints; base += 8) {
      float* r = real_ + base;
      float* im = imaginary_ + base;
      const __m128 r0 = _mm_load_ps(r), r1 = _mm_load_ps(r + 4);
      const __m128 i0 = _mm_load_ps(im), i1 = _mm_load_ps(im + 4);
      // Entries 0, 2, 4, 6 and their partners 1, 3, 5, 7.
      __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
      __m128 br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
      __m128 ai = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0));
      __m128 bi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1));
      Butterflies(c, n, ar, ai, br, bi);
      _mm_store_ps(r, _mm_unpacklo_ps(ar, br));
      _mm_store_ps(r + 4, _mm_unpackhi_ps(ar, br));
      _mm_store_ps(im, _mm_unpacklo_ps(ai, bi));
      _mm_store_ps(im + 4, _mm_unpackhi_ps(ai, bi));
    }
  }
  {
    constexpr int kHalfSpan = 2;
    const float* cs = stageCosine_ + kHalfSpan - 1;
    const float* sn = stageSine_ + kHalfSpan - 1;
    const __m128 c = _mm_setr_ps(cs[0], cs[1], cs[0], cs[1]);
    const __m128 n = _mm_setr_ps(sn[0], sn[1], sn[0], sn[1]);
    for (int base = 0; base < kPoints; base += 8) {
      float* r = real_ + base;
      float* im = imaginary_ + base;
      const __m128 r0 = _mm_load_ps(r), r1 = _mm_load_ps(r + 4);
      const __m128 i0 = _mm_load_ps(im), i1 = _mm_load_ps(im + 4);
      // Entries 0, 1, 4, 5 and their partners 2, 3, 6, 7.
      __m128 ar = _mm_movelh_ps(r0, r1);
      __m128 br = _mm_movehl_ps(r1, r0);
      __m128 ai = _mm_movelh_ps(i0, i1);
      __m128 bi = _mm_movehl_ps(i1, i0);
      Butterflies(c, n, ar, ai, br, bi);
      _mm_store_ps(r, _mm_movelh_ps(ar, br));
      _mm_store_ps(r + 4, _mm_movehl_ps(br, ar));
      _mm_store_ps(im, _mm_movelh_ps(ai, bi));
      _mm_store_ps(im + 4, _mm_movehl_ps(bi, ai));
    }
  }
}

void Spectrum::StagesSse2(int firstHalfSpan) {
  for (int h = firstHalfSpan; h < kPoints; h *= 2) {
    for (int base = 0; base < kPoints; base += 2 * h) {
      for (int j = 0; j < h; j += 4) {
        const __m128 c = _mm_loadu_ps(stageCosine_ + h - 1 + j);
        const __m128 n = _mm_loadu_ps(stageSine_ + h - 1 + j);
        float* ra = real_ + base + j;
        float* ia = imaginary_ + base + j;
        __m128 ar = _mm_load_ps(ra), ai = _mm_load_ps(ia);
        __m128 br = _mm_load_ps(ra + h), bi = _mm_load_ps(ia + h);
        Butterflies(c, n, ar, ai, br, bi);
        _mm_store_ps(ra + h, br);
        _mm_store_ps(ia + h, bi);
        _mm_store_ps(ra, ar);
        _mm_store_ps(ia, ai);
      }
    }
  }
}

// Eight butterflies a step from half-span 8 on; the half-span of 4 as SSE2.
__attribute__((target("avx2"))) void Spectrum::StagesAvx2(int firstHalfSpan) {
  constexpr int kLanes = 8;
  int h = firstHalfSpan;
  for (; h < kLanes; h *= 2) {
    for (int base = 0; base < kPoints; base += 2 * h) {
      for (int j = 0; j < h; j += 4) {
        const __m128 c = _mm_loadu_ps(stageCosine_ + h - 1 + j);
        const __m128 n = _mm_loadu_ps(stageSine_ + h - 1 + j);
        float* ra = real_ + base + j;
        float* ia = imaginary_ + base + j;
        __m128 ar = _mm_load_ps(ra), ai = _mm_load_ps(ia);
        __m128 br = _mm_load_ps(ra + h), bi = _mm_load_ps(ia + h);
        Butterflies(c, n, ar, ai, br, bi);
        _mm_store_ps(ra + h, br);
        _mm_store_ps(ia + h, bi);
        _mm_store_ps(ra, ar);
        _mm_store_ps(ia, ai);
      }
    }
  }
  for (; h < kPoints; h *= 2) {
    for (int base = 0; base < kPoints; base += 2 * h) {
      for (int j = 0; j < h; j += kLanes) {
        const __m256 c = _mm256_loadu_ps(stageCosine_ + h - 1 + j);
        const __m256 n = _mm256_loadu_ps(stageSine_ + h - 1 + j);
        float* ra = real_ + base + j;
        float* ia = imaginary_ + base + j;
        const __m256 br = _mm256_load_ps(ra + h), bi = _mm256_load_ps(ia + h);
        const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(c, br), _mm256_mul_ps(n, bi));
        const __m256 ti = _mm256_add_ps(_mm256_mul_ps(n, br), _mm256_mul_ps(c, bi));
        const __m256 ar = _mm256_load_ps(ra), ai = _mm256_load_ps(ia);
        _mm256_store_ps(ra + h, _mm256_sub_ps(ar, tr));
        _mm256_store_ps(ia + h, _mm256_sub_ps(ai, ti));
        _mm256_store_ps(ra, _mm256_add_ps(ar, tr));
        _mm256_store_ps(ia, _mm256_add_ps(ai, ti));
      }
    }
  }
}
#endif

}  // namespace sondrel

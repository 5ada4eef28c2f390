#include "playdata/spectrum.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void Spectrum::Compute(const int8_t* samples, uint8_t* bins) {
  Load(samples);
  // Every butterfly of one stage touches its own pair of entries, so running
  // neighbouring ones side by side changes no result; each lane does the
  // same float operations in the same order as Butterfly.
  int h = 1;
#if defined(__SSE2__)
  for (; h < 4; h *= 2) {
    const int stride = kBins / h;
    for (int j = 0; j < h; ++j) {
      const float c = cosine_[j * stride];
      const float n = sine_[j * stride];
      for (int i = j; i < kPoints; i += 2 * h) Butterfly(real_, imaginary_, i, h, c, n);
    }
  }
  for (; h < kPoints; h *= 2) {
    for (int base = 0; base < kPoints; base += 2 * h) {
      for (int j = 0; j < h; j += 4) {
        const __m128 c = _mm_loadu_ps(stageCosine_ + h - 1 + j);
        const __m128 n = _mm_loadu_ps(stageSine_ + h - 1 + j);
        float* ra = real_ + base + j;
        float* ia = imaginary_ + base + j;
        float* rb = ra + h;
        float* ib = ia + h;
        const __m128 xr = _mm_load_ps(rb);
        const __m128 xi = _mm_load_ps(ib);
        const __m128 tr = _mm_sub_ps(_mm_mul_ps(c, xr), _mm_mul_ps(n, xi));
        const __m128 ti = _mm_add_ps(_mm_mul_ps(n, xr), _mm_mul_ps(c, xi));
        const __m128 ar = _mm_load_ps(ra);
        const __m128 ai = _mm_load_ps(ia);
        _mm_store_ps(rb, _mm_sub_ps(ar, tr));
        _mm_store_ps(ib, _mm_sub_ps(ai, ti));
        _mm_store_ps(ra, _mm_add_ps(ar, tr));
        _mm_store_ps(ia, _mm_add_ps(ai, ti));
      }
    }
  }
#endif
  for (; h < kPoints; h *= 2) {
    for (int base = 0; base < kPoints; base += 2 * h) {
      for (int j = 0; j < h; ++j) {
        Butterfly(real_, imaginary_, base + j, h, stageCosine_[h - 1 + j], stageSine_[h - 1 + j]);
      }
    }
  }
  Magnitudes(bins);
}

}  // namespace sondrel

#include "plugins/fxkit/box_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <array>

namespace sondrel::fx {
namespace {

constexpr uint32_t kColorMask = 0x00FFFFFF;
constexpr uint32_t kChannelMax = 0xFF;
constexpr int32_t kChannelBits = 8;
constexpr int32_t kLaneBits = 16;

// A box holds at most kBoxMaxSize pixels, so a sum stays below 2^15 and twice
// it still fits a lane.
static_assert(kBoxMaxSize * kChannelMax < (1u << (kLaneBits - 1)));

// A sum s of n pixels divided by n, rounded down, by multiplication alone:
// (2s * multiplier >> 16) >> shift, as one 16-bit lane multiplies, that is
// s * m >> k with m = multiplier and k = 15 + shift. With m = 2^k / n + 1,
// which is (2^k + e) / n for some 0 < e <= n, the product overshoots s / n
// by s * e / (n * 2^k): below 1 / n while s * e < 2^k, so never enough to
// reach the next integer.
struct Divisor {
  uint16_t multiplier;
  uint16_t shift;
};
constexpr int32_t kMinDivisorBits = kLaneBits - 1;
constexpr std::array<Divisor, kBoxMaxSize + 1> kDivisors = [] {
  std::array<Divisor, kBoxMaxSize + 1> table{};
  for (uint32_t n = 1; n <= static_cast<uint32_t>(kBoxMaxSize); ++n) {
    uint32_t shift = 0;
    while ((1u << shift) < n) {
      ++shift;
    }
    const uint32_t bits = kMinDivisorBits + shift;
    const uint64_t power = uint64_t{1} << bits;
    const uint64_t multiplier = power / n + 1;
    const uint64_t largestSum = uint64_t{kChannelMax} * n;
    // A failure here stops the build: the table would round wrongly.
    const uint64_t excess = multiplier * n - power;
    if (multiplier >= (uint64_t{1} << kLaneBits) || largestSum * excess >= power) {
      throw "a box size has no exact 16-bit divisor";
    }
    table[n] = {static_cast<uint16_t>(multiplier), static_cast<uint16_t>(shift)};
  }
  return table;
}();

// Boxes cut short at the ends of a run of `count`: the size around `i`.
inline int32_t EdgeBoxSize(int32_t i, int32_t count, int32_t radius) {
  return std::min(i + radius, count - 1) - std::max(i - radius, 0) + 1;
}

inline uint32_t DivideLane(uint32_t sum, Divisor divisor) {
  return (2 * sum * divisor.multiplier >> kLaneBits) >> divisor.shift;
}

// ---- Scalar references -------------------------------------------------------

void BoxRowScalar(const uint32_t* source, uint32_t* target, int32_t count, int32_t radius) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t first = std::max(i - radius, 0);
    const int32_t last = std::min(i + radius, count - 1);
    const Divisor divisor = kDivisors[last - first + 1];
    uint32_t mean = 0;
    for (int32_t lane = 0; lane < kBoxLanesPerPixel; ++lane) {
      const int32_t bit = kChannelBits * lane;
      uint32_t sum = 0;
      for (int32_t k = first; k <= last; ++k) {
        sum += (source[k] & kColorMask) >> bit & kChannelMax;
      }
      mean |= DivideLane(sum, divisor) << bit;
    }
    target[i] = mean;
  }
}

void AddRowScalar(uint16_t* sums, int32_t from, int32_t count, const uint32_t* row) {
  for (int32_t x = from; x < count; ++x) {
    uint16_t* lanes = sums + kBoxLanesPerPixel * x;
    for (int32_t lane = 0; lane < kBoxLanesPerPixel; ++lane) {
      lanes[lane] = static_cast<uint16_t>(lanes[lane] + (row[x] >> kChannelBits * lane & kChannelMax));
    }
  }
}

void ColumnsStepScalar(uint16_t* sums, int32_t from, int32_t count, Divisor divisor,
                       const uint32_t* entering, const uint32_t* leaving, uint32_t* out) {
  for (int32_t x = from; x < count; ++x) {
    uint16_t* lanes = sums + kBoxLanesPerPixel * x;
    uint32_t mean = 0;
    for (int32_t lane = 0; lane < kBoxLanesPerPixel; ++lane) {
      const int32_t bit = kChannelBits * lane;
      mean |= DivideLane(lanes[lane], divisor) << bit;
      lanes[lane] = static_cast<uint16_t>(lanes[lane] + (entering[x] >> bit & kChannelMax) -
                                          (leaving[x] >> bit & kChannelMax));
    }
    out[x] = mean;
  }
}

// ---- Rows a strip at a time ----------------------------------------------------
//
// Along a row each box follows from the last, so one row gives no width to a
// vector. A strip of kBoxStripRows rows does: it is turned into columns (the
// strip's pixels of one column side by side), the box slides along the
// columns with all the strip's rows in one register, and the means are turned
// back into rows.

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// `columns` gets column i of the strip at 4 * i, top byte dropped. Missing
// rows repeat the last one; their means are never written out.
inline void StripToColumns(const uint32_t* const* source, int32_t rows, int32_t count,
                           uint32_t* columns) {
  const uint32_t* row[kBoxStripRows];
  for (int32_t r = 0; r < kBoxStripRows; ++r) row[r] = source[std::min(r, rows - 1)];
  const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(kColorMask));
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[0] + x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[1] + x));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[2] + x));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[3] + x));
    Transpose4(a, b, c, d);
    auto* out = reinterpret_cast<__m128i*>(columns + 4 * x);
    _mm_storeu_si128(out, _mm_and_si128(a, mask));
    _mm_storeu_si128(out + 1, _mm_and_si128(b, mask));
    _mm_storeu_si128(out + 2, _mm_and_si128(c, mask));
    _mm_storeu_si128(out + 3, _mm_and_si128(d, mask));
  }
  for (; x < count; ++x) {
    for (int32_t r = 0; r < kBoxStripRows; ++r) columns[4 * x + r] = row[r][x] & kColorMask;
  }
}

inline void ColumnsToStrip(const uint32_t* columns, int32_t rows, int32_t count,
                           uint32_t* const* target) {
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const auto* in = reinterpret_cast<const __m128i*>(columns + 4 * x);
    __m128i row[kBoxStripRows] = {_mm_loadu_si128(in), _mm_loadu_si128(in + 1),
                                  _mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3)};
    Transpose4(row[0], row[1], row[2], row[3]);
    for (int32_t r = 0; r < rows; ++r) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target[r] + x), row[r]);
    }
  }
  for (; x < count; ++x) {
    for (int32_t r = 0; r < rows; ++r) target[r][x] = columns[4 * x + r];
  }
}

inline __m128i DivideLanes128(__m128i sums, __m128i multiplier, __m128i shift) {
  return _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(sums, sums), multiplier), shift);
}
inline __m128i Multiplier128(Divisor divisor) {
  return _mm_set1_epi16(static_cast<int16_t>(divisor.multiplier));
}
inline __m128i Shift128(Divisor divisor) { return _mm_cvtsi32_si128(divisor.shift); }

// Two registers a column: rows 0 and 1, rows 2 and 3.
void SlideSse2(const uint32_t* columns, uint32_t* means, int32_t count, int32_t radius) {
  const auto* in = reinterpret_cast<const __m128i*>(columns);
  auto* out = reinterpret_cast<__m128i*>(means);
  const __m128i zero = _mm_setzero_si128();
  __m128i low = zero, high = zero;
  const auto add = [&](int32_t i) {
    const __m128i v = _mm_loadu_si128(in + i);
    low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
    high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
  };
  const auto take = [&](int32_t i) {
    const __m128i v = _mm_loadu_si128(in + i);
    low = _mm_sub_epi16(low, _mm_unpacklo_epi8(v, zero));
    high = _mm_sub_epi16(high, _mm_unpackhi_epi8(v, zero));
  };
  const auto emit = [&](int32_t i, __m128i multiplier, __m128i shift) {
    _mm_storeu_si128(out + i, _mm_packus_epi16(DivideLanes128(low, multiplier, shift),
                                               DivideLanes128(high, multiplier, shift)));
  };
  const auto emitAtEdge = [&](int32_t i) {
    const Divisor divisor = kDivisors[EdgeBoxSize(i, count, radius)];
    emit(i, Multiplier128(divisor), Shift128(divisor));
    if (i + radius + 1 < count) add(i + radius + 1);
    if (i - radius >= 0) take(i - radius);
  };
  for (int32_t i = 0; i <= std::min(radius, count - 1); ++i) add(i);
  const int32_t middleBegin = std::min(radius, count);
  const int32_t middleEnd = std::max(middleBegin, count - radius - 1);
  int32_t i = 0;
  for (; i < middleBegin; ++i) emitAtEdge(i);
  const __m128i multiplier = Multiplier128(kDivisors[2 * radius + 1]);
  const __m128i shift = Shift128(kDivisors[2 * radius + 1]);
  for (; i < middleEnd; ++i) {
    emit(i, multiplier, shift);
    add(i + radius + 1);
    take(i - radius);
  }
  for (; i < count; ++i) emitAtEdge(i);
}

#define SONDREL_FX_AVX2 __attribute__((target("avx2")))

SONDREL_FX_AVX2 inline __m256i DivideLanes256(__m256i sums, __m256i multiplier, __m128i shift) {
  return _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(sums, sums), multiplier), shift);
}
SONDREL_FX_AVX2 inline __m256i Multiplier256(Divisor divisor) {
  return _mm256_set1_epi16(static_cast<int16_t>(divisor.multiplier));
}

SONDREL_FX_AVX2 inline __m256i Lanes256(const __m128i* in, int32_t i) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(in + i));
}
SONDREL_FX_AVX2 inline void Emit256(__m128i* out, int32_t i, __m256i sums, __m256i multiplier,
                                    __m128i shift) {
  const __m256i mean = DivideLanes256(sums, multiplier, shift);
  _mm_storeu_si128(out + i, _mm_packus_epi16(_mm256_castsi256_si128(mean),
                                             _mm256_extracti128_si256(mean, 1)));
}

// One register a column: the strip's sixteen lanes. (Written without
// lambdas, which would not take this function's instruction set.)
SONDREL_FX_AVX2 void SlideAvx2(const uint32_t* columns, uint32_t* means, int32_t count,
                               int32_t radius) {
  const auto* in = reinterpret_cast<const __m128i*>(columns);
  auto* out = reinterpret_cast<__m128i*>(means);
  __m256i sums = _mm256_setzero_si256();
  for (int32_t i = 0; i <= std::min(radius, count - 1); ++i) {
    sums = _mm256_add_epi16(sums, Lanes256(in, i));
  }
  const int32_t middleBegin = std::min(radius, count);
  const int32_t middleEnd = std::max(middleBegin, count - radius - 1);
  for (int32_t i = 0; i < count; ++i) {
    if (i >= middleBegin && i < middleEnd) {
      const __m256i multiplier = Multiplier256(kDivisors[2 * radius + 1]);
      const __m128i shift = Shift128(kDivisors[2 * radius + 1]);
      for (; i < middleEnd; ++i) {
        Emit256(out, i, sums, multiplier, shift);
        sums = _mm256_sub_epi16(_mm256_add_epi16(sums, Lanes256(in, i + radius + 1)),
                                Lanes256(in, i - radius));
      }
      if (i >= count) break;
    }
    // Near either end the box is cut short, and by how much changes from one
    // pixel to the next.
    const Divisor divisor = kDivisors[EdgeBoxSize(i, count, radius)];
    Emit256(out, i, sums, Multiplier256(divisor), Shift128(divisor));
    if (i + radius + 1 < count) sums = _mm256_add_epi16(sums, Lanes256(in, i + radius + 1));
    if (i - radius >= 0) sums = _mm256_sub_epi16(sums, Lanes256(in, i - radius));
  }
}

SONDREL_FX_AVX2 void StripToColumnsAvx2(const uint32_t* const* source, int32_t rows,
                                        int32_t count, uint32_t* columns) {
  StripToColumns(source, rows, count, columns);
}
SONDREL_FX_AVX2 void ColumnsToStripAvx2(const uint32_t* columns, int32_t rows, int32_t count,
                                        uint32_t* const* target) {
  ColumnsToStrip(columns, rows, count, target);
}

// ---- Column sums -------------------------------------------------------------

void AddRowSse2(uint16_t* sums, int32_t count, const uint32_t* row) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    auto* low = reinterpret_cast<__m128i*>(sums + kBoxLanesPerPixel * x);
    auto* high = low + 1;
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_unpacklo_epi8(in, zero)));
    _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_unpackhi_epi8(in, zero)));
  }
  AddRowScalar(sums, x, count, row);
}

void ColumnsStepSse2(uint16_t* sums, int32_t count, Divisor divisor, const uint32_t* entering,
                     const uint32_t* leaving, uint32_t* out) {
  const __m128i multiplier = Multiplier128(divisor);
  const __m128i shift = Shift128(divisor);
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    auto* low = reinterpret_cast<__m128i*>(sums + kBoxLanesPerPixel * x);
    auto* high = low + 1;
    __m128i sumsLow = _mm_loadu_si128(low);
    __m128i sumsHigh = _mm_loadu_si128(high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(DivideLanes128(sumsLow, multiplier, shift),
                                      DivideLanes128(sumsHigh, multiplier, shift)));
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + x));
    const __m128i gone = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + x));
    sumsLow = _mm_sub_epi16(_mm_add_epi16(sumsLow, _mm_unpacklo_epi8(in, zero)),
                            _mm_unpacklo_epi8(gone, zero));
    sumsHigh = _mm_sub_epi16(_mm_add_epi16(sumsHigh, _mm_unpackhi_epi8(in, zero)),
                             _mm_unpackhi_epi8(gone, zero));
    _mm_storeu_si128(low, sumsLow);
    _mm_storeu_si128(high, sumsHigh);
  }
  ColumnsStepScalar(sums, x, count, divisor, entering, leaving, out);
}

// Eight columns a step. Each 128-bit half of a pixel register widens to four
// columns' lanes, in the order the sums lie in memory; packing works within
// 128-bit halves, so the means come out as columns 0-1, 4-5, 2-3, 6-7 and
// are put back in order.
SONDREL_FX_AVX2 void ColumnsStepAvx2(uint16_t* sums, int32_t count, Divisor divisor,
                                     const uint32_t* entering, const uint32_t* leaving,
                                     uint32_t* out) {
  const __m256i multiplier = Multiplier256(divisor);
  const __m128i shift = Shift128(divisor);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    auto* first = reinterpret_cast<__m256i*>(sums + kBoxLanesPerPixel * x);
    auto* second = first + 1;
    __m256i sumsFirst = _mm256_loadu_si256(first);
    __m256i sumsSecond = _mm256_loadu_si256(second);
    const __m256i packed = _mm256_packus_epi16(DivideLanes256(sumsFirst, multiplier, shift),
                                               DivideLanes256(sumsSecond, multiplier, shift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute4x64_epi64(packed, 0xD8));
    const __m128i* in = reinterpret_cast<const __m128i*>(entering + x);
    const __m128i* gone = reinterpret_cast<const __m128i*>(leaving + x);
    sumsFirst = _mm256_sub_epi16(_mm256_add_epi16(sumsFirst, _mm256_cvtepu8_epi16(_mm_loadu_si128(in))),
                                 _mm256_cvtepu8_epi16(_mm_loadu_si128(gone)));
    sumsSecond =
        _mm256_sub_epi16(_mm256_add_epi16(sumsSecond, _mm256_cvtepu8_epi16(_mm_loadu_si128(in + 1))),
                         _mm256_cvtepu8_epi16(_mm_loadu_si128(gone + 1)));
    _mm256_storeu_si256(first, sumsFirst);
    _mm256_storeu_si256(second, sumsSecond);
  }
  ColumnsStepScalar(sums, x, count, divisor, entering, leaving, out);
}

#undef SONDREL_FX_AVX2

}  // namespace

void BoxRows(const uint32_t* const* source, uint32_t* const* target, int32_t rows, int32_t count,
             int32_t radius, uint32_t* scratch, Simd simd) {
  if (rows <= 0 || count <= 0) {
    return;
  }
  rows = std::min(rows, kBoxStripRows);
  radius = std::clamp(radius, 1, kBoxMaxRadius);
  uint32_t* columns = scratch;
  uint32_t* means = scratch + int64_t{kBoxStripRows} * count;
  switch (simd) {
    case Simd::kAvx2:
      StripToColumnsAvx2(source, rows, count, columns);
      SlideAvx2(columns, means, count, radius);
      ColumnsToStripAvx2(means, rows, count, target);
      return;
    case Simd::kSse2:
      StripToColumns(source, rows, count, columns);
      SlideSse2(columns, means, count, radius);
      ColumnsToStrip(means, rows, count, target);
      return;
    case Simd::kScalar:
      for (int32_t r = 0; r < rows; ++r) BoxRowScalar(source[r], target[r], count, radius);
      return;
  }
}

void BoxAddRow(uint16_t* sums, int32_t count, const uint32_t* row, Simd simd) {
  if (simd == Simd::kScalar) {
    AddRowScalar(sums, 0, count, row);
  } else {
    AddRowSse2(sums, count, row);
  }
}

void BoxColumnsStep(uint16_t* sums, int32_t count, int32_t boxSize, const uint32_t* entering,
                    const uint32_t* leaving, uint32_t* out, Simd simd) {
  const Divisor divisor = kDivisors[std::clamp(boxSize, 1, kBoxMaxSize)];
  switch (simd) {
    case Simd::kAvx2:
      ColumnsStepAvx2(sums, count, divisor, entering, leaving, out);
      return;
    case Simd::kSse2:
      ColumnsStepSse2(sums, count, divisor, entering, leaving, out);
      return;
    case Simd::kScalar:
      ColumnsStepScalar(sums, 0, count, divisor, entering, leaving, out);
      return;
  }
}

}  // namespace sondrel::fx

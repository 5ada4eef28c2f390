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
      lanes[lane] =
          static_cast<uint16_t>(lanes[lane] + (row[x] >> kChannelBits * lane & kChannelMax));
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
  _mm_storeu_si128(
      out + i, _mm_packus_epi16(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1)));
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

SONDREL_FX_AVX2 void StripToColumnsAvx2(const uint32_t* const* source, int32_t rows, int32_t count,
                                        uint32_t* columns) {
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
    sumsFirst =
        _mm256_sub_epi16(_mm256_add_epi16(sumsFirst, _mm256_cvtepu8_epi16(_mm_loadu_si128(in))),
                         _mm256_cvtepu8_epi16(_mm_loadu_si128(gone)));
    sumsSecond = _mm256_sub_epi16(
        _mm256_add_epi16(sumsSecond, _mm256_cvtepu8_epi16(_mm_loadu_si128(in + 1))),
        _mm256_cvtepu8_epi16(_mm_loadu_si128(gone + 1)));
    _mm256_storeu_si256(first, sumsFirst);
    _mm256_storeu_si256(second, sumsSecond);
  }
  ColumnsStepScalar(sums, x, count, divisor, entering, leaving, out);
}

// ---- The whole blur in one sweep: AVX-512 ---------------------------------------
//
// A strip of kSweepRows rows is turned into columns sixteen pixels at a time
// in registers, one row to a 32-bit lane, and the box slides along the
// columns; each block of means is turned back into rows in registers and
// goes at once into the column sums of its sixteen columns, held in
// registers down the strip's output rows, and into a ring of rows, from
// which it leaves the column box later.
// In registers the sums lie in 32-bit lanes beside their pixels: blue and
// red as two 16-bit sums, and the whole pixels summed as 32-bit numbers, from
// which the blue and red sums taken away leave 256 times the green sum (and
// top bytes above it, which no mean reads). So a pixel enters with one AND,
// and the mean is put together again in one step. Boxes here hold at least
// two pixels (the area is at least 2 x 2), so every divisor's shift is at
// least 1.

#define SONDREL_FX_AVX512 __attribute__((target("avx512f,avx512bw")))

constexpr int32_t kSweepRows = 16;   // rows of a strip: one a 32-bit lane
constexpr int32_t kSweepBlock = 16;  // pixels of a 512-bit register
constexpr int32_t kSweepAlign = 16;  // pixels of a cache line
// Columns of a strip kept turned: the box, and a block of them on either side.
constexpr int32_t kSweepColumnRing = 128;
constexpr int32_t kSweepColumnMask = kSweepColumnRing - 1;
static_assert(kSweepColumnRing >= kBoxMaxSize + 1 + 2 * kSweepBlock);
constexpr int32_t kSweepPrefetch = 2 * kSweepBlock;  // pixels ahead of the block turned

int32_t SweepPadded(int32_t width) { return (width + kSweepBlock - 1) / kSweepBlock * kSweepBlock; }
int32_t SweepRingRows(int32_t height, int32_t radius) {
  return std::min(2 * radius + 1 + kSweepRows, height);
}

// The unmasked forms of these read an undefined register, which GCC 12 takes
// for an uninitialized one; with every lane kept they are the same instructions.
constexpr __mmask16 kAllLanes = 0xFFFF;
SONDREL_FX_AVX512 inline __m512i UnpackLow32(__m512i a, __m512i b) {
  return _mm512_maskz_unpacklo_epi32(kAllLanes, a, b);
}
SONDREL_FX_AVX512 inline __m512i UnpackHigh32(__m512i a, __m512i b) {
  return _mm512_maskz_unpackhi_epi32(kAllLanes, a, b);
}
SONDREL_FX_AVX512 inline __m512i UnpackLow64(__m512i a, __m512i b) {
  return _mm512_maskz_unpacklo_epi64(0xFF, a, b);
}
SONDREL_FX_AVX512 inline __m512i UnpackHigh64(__m512i a, __m512i b) {
  return _mm512_maskz_unpackhi_epi64(0xFF, a, b);
}
template <int kSelect>
SONDREL_FX_AVX512 inline __m512i Shuffle128(__m512i a, __m512i b) {
  return _mm512_maskz_shuffle_i32x4(kAllLanes, a, b, kSelect);
}

// In place: row k of the 16 x 16 pixels becomes column k.
SONDREL_FX_AVX512 inline void Transpose16(__m512i (&r)[16]) {
  __m512i t[16];
  for (int32_t i = 0; i < 16; i += 2) {
    t[i] = UnpackLow32(r[i], r[i + 1]);
    t[i + 1] = UnpackHigh32(r[i], r[i + 1]);
  }
  // Lane L of r[4 * i + c]: column 4 * L + c of rows 4 * i to 4 * i + 3.
  for (int32_t i = 0; i < 16; i += 4) {
    r[i] = UnpackLow64(t[i], t[i + 2]);
    r[i + 1] = UnpackHigh64(t[i], t[i + 2]);
    r[i + 2] = UnpackLow64(t[i + 1], t[i + 3]);
    r[i + 3] = UnpackHigh64(t[i + 1], t[i + 3]);
  }
  for (int32_t c = 0; c < 4; ++c) {
    const __m512i x0 = Shuffle128<0x44>(r[c], r[4 + c]);
    const __m512i x1 = Shuffle128<0xEE>(r[c], r[4 + c]);
    const __m512i y0 = Shuffle128<0x44>(r[8 + c], r[12 + c]);
    const __m512i y1 = Shuffle128<0xEE>(r[8 + c], r[12 + c]);
    t[c] = Shuffle128<0x88>(x0, y0);
    t[4 + c] = Shuffle128<0xDD>(x0, y0);
    t[8 + c] = Shuffle128<0x88>(x1, y1);
    t[12 + c] = Shuffle128<0xDD>(x1, y1);
  }
  for (int32_t i = 0; i < 16; ++i) r[i] = t[i];
}

// A divisor of kDivisors as (sum * multiplier >> 16) >> (shift - 1), which
// is the same floor: blue and red shift down, green shifts up to its byte.
struct Divide512 {
  __m512i multiplier;
  __m128i down;  // shift - 1
  __m128i up;    // 8 - (shift - 1)
};

SONDREL_FX_AVX512 inline Divide512 MakeDivide512(int32_t boxSize) {
  const Divisor divisor = kDivisors[boxSize];
  return {_mm512_set1_epi16(static_cast<int16_t>(divisor.multiplier)),
          _mm_cvtsi32_si128(divisor.shift - 1),
          _mm_cvtsi32_si128(kChannelBits + 1 - divisor.shift)};
}

SONDREL_FX_AVX512 inline __m512i BlueRed512(__m512i pixels) {
  return _mm512_and_si512(pixels, _mm512_set1_epi32(0x00FF00FF));
}

// Pixels of means from the sums. The mean is at most 255, so green shifted
// up by 8 - (shift - 1) holds it in bits 8 to 15 above bits of the product
// that the mask drops; blue and red shifted down leave nothing above theirs.
SONDREL_FX_AVX512 inline __m512i Mean512(__m512i blueRed, __m512i total, const Divide512& divide) {
  const __m512i lowHigh =
      _mm512_srl_epi16(_mm512_mulhi_epu16(blueRed, divide.multiplier), divide.down);
  const __m512i green =
      _mm512_maskz_srli_epi32(kAllLanes, _mm512_sub_epi32(total, blueRed), kChannelBits);
  const __m512i middle = _mm512_sll_epi16(_mm512_mulhi_epu16(green, divide.multiplier), divide.up);
  // lowHigh | (middle & 0x0000FF00)
  return _mm512_ternarylogic_epi32(lowHigh, middle, _mm512_set1_epi32(0x0000FF00), 0xF8);
}

SONDREL_FX_AVX512 inline void Add512(__m512i& blueRed, __m512i& total, __m512i pixels) {
  blueRed = _mm512_add_epi16(blueRed, BlueRed512(pixels));
  total = _mm512_add_epi32(total, pixels);
}
SONDREL_FX_AVX512 inline void Take512(__m512i& blueRed, __m512i& total, __m512i pixels) {
  blueRed = _mm512_sub_epi16(blueRed, BlueRed512(pixels));
  total = _mm512_sub_epi32(total, pixels);
}

// Turns the block of columns from `x` into columns[x & kSweepColumnMask] on.
SONDREL_FX_AVX512 inline void TurnBlock(const uint32_t* const* source, int32_t count, int32_t x,
                                        __m512i* columns) {
  const int32_t left = std::min(kSweepBlock, count - x);
  const auto mask = static_cast<__mmask16>((1u << left) - 1);
  __m512i tile[16];
  for (int32_t k = 0; k < kSweepRows; ++k) {
    tile[k] = _mm512_maskz_loadu_epi32(mask, source[k] + x);
    // Sixteen rows at once are more streams than the processor follows. The
    // address may lie past the frame, so it is made without pointer arithmetic.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(source[k] + x) +
                                               kSweepPrefetch * sizeof(uint32_t)),
                 _MM_HINT_T0);
  }
  Transpose16(tile);
  for (int32_t j = 0; j < kSweepBlock; ++j) {
    _mm512_store_si512(columns + ((x + j) & kSweepColumnMask), tile[j]);
  }
}

// One step of the column box: where its output row goes (null before the
// first), its divisor, and the row of means that leaves the box after it
// (null for none).
struct SweepStep {
  uint32_t* out;
  const uint32_t* leaving;
  Divide512 divide;
};

// A strip of `rows` (1 to kSweepRows) rows in the pass: where each row is,
// where its means go in the ring, and the column step that each row's means
// enter the box on. Source rows past `rows` repeat the last.
struct SweepStrip {
  int32_t rows;
  bool whole;  // every step writes a row of whole boxes and has a row leaving
  const uint32_t* source[kSweepRows];
  uint32_t* means[kSweepRows];
  SweepStep steps[kSweepRows];
};

// The column steps of one block of sixteen columns from `x`, the strip's
// means of the block in `tile`: each step writes its row's means, then the
// row of the tile enters the box and the step's leaving row leaves it.
SONDREL_FX_AVX512 inline void StripColumns(const SweepStrip& strip, const __m512i (&tile)[16],
                                           int32_t x, int32_t count, uint32_t* blueRedSums,
                                           uint32_t* totalSums) {
  __m512i blueRed = _mm512_load_si512(blueRedSums + x);
  __m512i total = _mm512_load_si512(totalSums + x);
  if (strip.whole && strip.rows == kSweepRows && x + kSweepBlock <= count) {
    const Divide512 divide = strip.steps[0].divide;
    // Unrolled, the block's means come straight from the turn back in registers.
#pragma GCC unroll 16
    for (int32_t k = 0; k < kSweepRows; ++k) {
      const SweepStep& step = strip.steps[k];
      _mm512_storeu_si512(step.out + x, Mean512(blueRed, total, divide));
      Add512(blueRed, total, tile[k]);
      Take512(blueRed, total, _mm512_load_si512(step.leaving + x));
      _mm512_store_si512(strip.means[k] + x, tile[k]);
    }
  } else {
    const auto mask = static_cast<__mmask16>((1u << std::min(kSweepBlock, count - x)) - 1);
    for (int32_t k = 0; k < strip.rows; ++k) {
      const SweepStep& step = strip.steps[k];
      if (step.out != nullptr) {
        _mm512_mask_storeu_epi32(step.out + x, mask, Mean512(blueRed, total, step.divide));
      }
      Add512(blueRed, total, tile[k]);
      if (step.leaving != nullptr) Take512(blueRed, total, _mm512_load_si512(step.leaving + x));
      _mm512_store_si512(strip.means[k] + x, tile[k]);
    }
  }
  _mm512_store_si512(blueRedSums + x, blueRed);
  _mm512_store_si512(totalSums + x, total);
}

// Means along the strip's rows of `count` pixels into the ring (padded to
// whole registers, which take means of the padding), each block of them
// taken at once into the column box. Each output row overwrites only pixels
// already turned. The strip is turned a block at a time just ahead of the
// box, into a ring of kSweepColumnRing columns.
SONDREL_FX_AVX512 void SweepStripAvx512(const SweepStrip& strip, int32_t count, int32_t radius,
                                        __m512i* columns, uint32_t* blueRedSums,
                                        uint32_t* totalSums) {
  int32_t turned = 0;  // columns in the ring
  for (; turned <= std::min(radius, count - 1); turned += kSweepBlock) {
    TurnBlock(strip.source, count, turned, columns);
  }
  __m512i blueRed = _mm512_setzero_si512(), total = _mm512_setzero_si512();
  for (int32_t i = 0; i <= std::min(radius, count - 1); ++i) Add512(blueRed, total, columns[i]);
  const Divide512 whole = MakeDivide512(2 * radius + 1);
  for (int32_t x0 = 0; x0 < count; x0 += kSweepBlock) {
    // The block's last step takes in column x0 + 15 + radius + 1.
    for (; turned < std::min(count, x0 + kSweepBlock + radius + 1); turned += kSweepBlock) {
      TurnBlock(strip.source, count, turned, columns);
    }
    __m512i tile[16];
    if (x0 >= radius && x0 + kSweepBlock + radius < count) {
      // Unrolled, the block stays in registers through the turn back.
#pragma GCC unroll 16
      for (int32_t j = 0; j < kSweepBlock; ++j) {
        const int32_t x = x0 + j;
        tile[j] = Mean512(blueRed, total, whole);
        Add512(blueRed, total, columns[(x + radius + 1) & kSweepColumnMask]);
        Take512(blueRed, total, columns[(x - radius) & kSweepColumnMask]);
      }
    } else {
      // Near either end the box is cut short.
      for (int32_t j = 0; j < kSweepBlock; ++j) {
        const int32_t x = x0 + j;
        if (x >= count) {
          tile[j] = _mm512_setzero_si512();
          continue;
        }
        tile[j] = Mean512(blueRed, total, MakeDivide512(EdgeBoxSize(x, count, radius)));
        if (x + radius + 1 < count) {
          Add512(blueRed, total, columns[(x + radius + 1) & kSweepColumnMask]);
        }
        if (x - radius >= 0) Take512(blueRed, total, columns[(x - radius) & kSweepColumnMask]);
      }
    }
    Transpose16(tile);
    StripColumns(strip, tile, x0, count, blueRedSums, totalSums);
  }
}

// The last steps, once every row has entered: `count` steps down `width`
// columns, sixteen columns at a time.
SONDREL_FX_AVX512 void SweepLastSteps(uint32_t* blueRedSums, uint32_t* totalSums, int32_t width,
                                      const SweepStep* steps, int32_t count) {
  for (int32_t x = 0; x < width; x += kSweepBlock) {
    const auto mask = static_cast<__mmask16>((1u << std::min(kSweepBlock, width - x)) - 1);
    __m512i blueRed = _mm512_load_si512(blueRedSums + x);
    __m512i total = _mm512_load_si512(totalSums + x);
    for (int32_t k = 0; k < count; ++k) {
      _mm512_mask_storeu_epi32(steps[k].out + x, mask, Mean512(blueRed, total, steps[k].divide));
      if (steps[k].leaving != nullptr) {
        Take512(blueRed, total, _mm512_load_si512(steps[k].leaving + x));
      }
    }
    _mm512_store_si512(blueRedSums + x, blueRed);
    _mm512_store_si512(totalSums + x, total);
  }
}

// Row k's means enter the column box on the step that writes row
// k - radius - 1 (before that, the rows of the first box gather), and row
// k - 2 * radius - 1 leaves on it; the rows after the last made row only
// leave. A row's means stay in the ring until they leave.
SONDREL_FX_AVX512 void SweepAvx512(uint32_t* first, int64_t stride, int32_t width, int32_t height,
                                   int32_t radius, uint32_t* scratch) {
  const int32_t padded = SweepPadded(width);
  const int32_t ringRows = SweepRingRows(height, radius);
  constexpr uintptr_t kLine = kSweepAlign * sizeof(uint32_t);
  auto* base = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(scratch) + kLine - 1) &
                                           ~(kLine - 1));
  auto* columns = reinterpret_cast<__m512i*>(base);
  uint32_t* const ring = base + int64_t{kSweepRows} * kSweepColumnRing;
  uint32_t* const blueRedSums = ring + int64_t{ringRows} * padded;
  uint32_t* const totalSums = blueRedSums + padded;
  std::fill(blueRedSums, totalSums + padded, 0u);
  const auto sourceRow = [&](int32_t k) { return first + k * stride; };
  const auto rowMeans = [&](int32_t k) { return ring + int64_t{k % ringRows} * padded; };
  const auto step = [&](int32_t y) {
    const int32_t boxSize = std::min(y + radius, height - 1) - std::max(y - radius, 0) + 1;
    return SweepStep{sourceRow(y), y - radius >= 0 ? rowMeans(y - radius) : nullptr,
                     MakeDivide512(boxSize)};
  };

  SweepStrip strip;
  for (int32_t made = 0; made < height; made += strip.rows) {
    strip.rows = std::min(kSweepRows, height - made);
    for (int32_t r = 0; r < kSweepRows; ++r) {
      const int32_t k = made + std::min(r, strip.rows - 1);
      strip.source[r] = sourceRow(k);
      strip.means[r] = rowMeans(k);
      strip.steps[r] = k - radius - 1 >= 0 ? step(k - radius - 1) : SweepStep{};
    }
    // A step's box ends at the row before the one entering on it, so it is
    // cut short only at the top while a row enters.
    strip.whole = made >= 2 * radius + 1;
    SweepStripAvx512(strip, width, radius, columns, blueRedSums, totalSums);
  }
  for (int32_t y = std::max(height - radius - 1, 0); y < height; y += kSweepRows) {
    SweepStep steps[kSweepRows];
    const int32_t count = std::min(kSweepRows, height - y);
    for (int32_t i = 0; i < count; ++i) steps[i] = step(y + i);
    SweepLastSteps(blueRedSums, totalSums, width, steps, count);
  }
}

#undef SONDREL_FX_AVX512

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

bool BoxBlurRuns(int32_t width, int32_t height, Simd simd) {
  return simd == Simd::kAvx2 && HasAvx512Bw() && width >= 2 && height >= 2;
}

int64_t BoxBlurScratch(int32_t width, int32_t height, int32_t radius) {
  radius = std::clamp(radius, 1, kBoxMaxRadius);
  const int64_t padded = SweepPadded(width);
  return padded * (SweepRingRows(height, radius) + 2) + kSweepRows * kSweepColumnRing + kSweepAlign;
}

void BoxBlur(uint32_t* rows, int64_t stride, int32_t width, int32_t height, int32_t radius,
             uint32_t* scratch) {
  SweepAvx512(rows, stride, width, height, std::clamp(radius, 1, kBoxMaxRadius), scratch);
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

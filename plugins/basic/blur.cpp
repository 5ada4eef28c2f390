// Blur: softens the pixels already in its rectangle with a box filter, one
// pass along the rows and one along the columns, each rounding every channel
// down. Near the rectangle's edges the box holds only the pixels inside it.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <vector>

#include "basic_component.h"

namespace sondrel {
namespace {

// "Radius": pixels on each side of the centre that the box takes in.
constexpr PropertyChoice kRadiusChoices[] = {
    {"1", "1"},
    {"2", "2"},
    {"3", "3"},
    {"4", "4"},
};
constexpr int32_t kDefaultRadius = 1;
constexpr int32_t kMaxRadius = 32;
constexpr int32_t kMaxBox = 2 * kMaxRadius + 1;
constexpr uint32_t kColorMask = 0x00FFFFFF;
constexpr uint32_t kChannelMax = 0xFF;
constexpr int32_t kChannelBits = 8;
constexpr int32_t kLanesPerPixel = 4;
constexpr int32_t kLaneBits = 16;
constexpr int32_t kPixelsPerRegister = 4;  // 32-bit pixels in 128 bits

// Channel sums travel as four unsigned 16-bit lanes a pixel (blue, green,
// red, and the unused top byte, always 0), the order of its bytes in memory.
// A box holds at most kMaxBox pixels, so a sum stays below 2^15.
static_assert(kMaxBox * kChannelMax < (1u << (kLaneBits - 1)));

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
constexpr std::array<Divisor, kMaxBox + 1> kDivisors = [] {
  std::array<Divisor, kMaxBox + 1> table{};
  for (uint32_t n = 1; n <= static_cast<uint32_t>(kMaxBox); ++n) {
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

// One lane divided, for the columns left over after whole registers.
inline uint32_t DivideLane(uint32_t sum, Divisor divisor) {
  return (2 * sum * divisor.multiplier >> kLaneBits) >> divisor.shift;
}

// The four lanes of one pixel, top byte dropped, in the low half.
inline __m128i Lanes(uint32_t pixel) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixel & kColorMask)),
                           _mm_setzero_si128());
}

// Every lane of `sums` divided by one box size, given as Multiplier() and
// Shift() of its Divisor.
inline __m128i DivideLanes(__m128i sums, __m128i multiplier, __m128i shift) {
  return _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(sums, sums), multiplier), shift);
}
inline __m128i Multiplier(Divisor divisor) {
  return _mm_set1_epi16(static_cast<int16_t>(divisor.multiplier));
}
inline __m128i Shift(Divisor divisor) { return _mm_cvtsi32_si128(divisor.shift); }

// The box of `radius` around each of `count` pixels of `source`, clipped to
// the run, averaged into `target`, which does not overlap `source`.
void BoxRow(const uint32_t* source, int32_t count, int32_t radius, uint32_t* target) {
  __m128i sums = _mm_setzero_si128();
  for (int32_t i = 0; i <= std::min(radius, count - 1); ++i) {
    sums = _mm_add_epi16(sums, Lanes(source[i]));
  }
  const auto emit = [&](int32_t i, __m128i multiplier, __m128i shift) {
    const __m128i mean = DivideLanes(sums, multiplier, shift);
    target[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(mean, mean)));
  };
  // Near either end the box is cut short, and by how much changes from one
  // pixel to the next.
  const auto emitAtEdge = [&](int32_t i) {
    const Divisor divisor =
        kDivisors[std::min(i + radius, count - 1) - std::max(i - radius, 0) + 1];
    emit(i, Multiplier(divisor), Shift(divisor));
    if (i + radius + 1 < count) {
      sums = _mm_add_epi16(sums, Lanes(source[i + radius + 1]));
    }
    if (i - radius >= 0) {
      sums = _mm_sub_epi16(sums, Lanes(source[i - radius]));
    }
  };
  const int32_t middleBegin = std::min(radius, count);
  const int32_t middleEnd = std::max(middleBegin, count - radius - 1);
  int32_t i = 0;
  for (; i < middleBegin; ++i) {
    emitAtEdge(i);
  }
  const __m128i multiplier = Multiplier(kDivisors[2 * radius + 1]);
  const __m128i shift = Shift(kDivisors[2 * radius + 1]);
  for (; i < middleEnd; ++i) {
    emit(i, multiplier, shift);
    sums = _mm_sub_epi16(_mm_add_epi16(sums, Lanes(source[i + radius + 1])),
                         Lanes(source[i - radius]));
  }
  for (; i < count; ++i) {
    emitAtEdge(i);
  }
}

// Adds a row of means with top byte 0 to the column sums, four lanes a
// column.
void AddRow(uint16_t* sums, int32_t count, const uint32_t* row) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + kPixelsPerRegister <= count; x += kPixelsPerRegister) {
    auto* low = reinterpret_cast<__m128i*>(sums + kLanesPerPixel * x);
    auto* high = low + 1;
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_unpacklo_epi8(in, zero)));
    _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_unpackhi_epi8(in, zero)));
  }
  for (; x < count; ++x) {
    uint16_t* lanes = sums + kLanesPerPixel * x;
    for (int32_t lane = 0; lane < kLanesPerPixel; ++lane) {
      const uint32_t channel = row[x] >> kChannelBits * lane & kChannelMax;
      lanes[lane] = static_cast<uint16_t>(lanes[lane] + channel);
    }
  }
}

// One step of the column box for `count` columns: writes the means of
// `sums` (four lanes a column) to `out`, then moves each column's box on by
// adding `entering` and taking away `leaving`, rows of means with top byte 0.
void BoxColumnsStep(uint16_t* sums, int32_t count, Divisor divisor, const uint32_t* entering,
                    const uint32_t* leaving, uint32_t* out) {
  const __m128i multiplier = Multiplier(divisor);
  const __m128i shift = Shift(divisor);
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + kPixelsPerRegister <= count; x += kPixelsPerRegister) {
    auto* low = reinterpret_cast<__m128i*>(sums + kLanesPerPixel * x);
    auto* high = low + 1;
    __m128i sumsLow = _mm_loadu_si128(low);
    __m128i sumsHigh = _mm_loadu_si128(high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(DivideLanes(sumsLow, multiplier, shift),
                                      DivideLanes(sumsHigh, multiplier, shift)));
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + x));
    const __m128i gone = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + x));
    sumsLow = _mm_sub_epi16(_mm_add_epi16(sumsLow, _mm_unpacklo_epi8(in, zero)),
                            _mm_unpacklo_epi8(gone, zero));
    sumsHigh = _mm_sub_epi16(_mm_add_epi16(sumsHigh, _mm_unpackhi_epi8(in, zero)),
                             _mm_unpackhi_epi8(gone, zero));
    _mm_storeu_si128(low, sumsLow);
    _mm_storeu_si128(high, sumsHigh);
  }
  for (; x < count; ++x) {
    uint16_t* lanes = sums + kLanesPerPixel * x;
    uint32_t mean = 0;
    for (int32_t lane = 0; lane < kLanesPerPixel; ++lane) {
      const int32_t bit = kChannelBits * lane;
      mean |= DivideLane(lanes[lane], divisor) << bit;
      lanes[lane] = static_cast<uint16_t>(lanes[lane] + (entering[x] >> bit & kChannelMax) -
                                          (leaving[x] >> bit & kChannelMax));
    }
    out[x] = mean;
  }
}

class Blur final : public BasicComponent {
 public:
  int32_t GetProperties(PropertySet* set) override {
    set->AddInt("Radius", radius_, kRadiusChoices);
    return 0;
  }

  // Both passes stream down the rows once. Row k's means along the row go
  // into a ring of 2 * radius + 2 rows (fewer when the area is lower) just
  // before the column box reaches row k, and stay there until it has left;
  // each output row overwrites only pixels the row pass has already read.
  // Allocates only when the area or the radius outgrows an earlier frame's.
  int32_t Render(FrameBuffer* target, PlayDataReader*) override {
    PixelView view;
    SondrelRect area;
    if (!VisibleArea(target, &view, &area)) {
      return 0;
    }
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    const int32_t radius = radius_;
    const int32_t ringRows = std::min(2 * radius + 2, height);
    const auto rowLength = static_cast<size_t>(width);
    // The ring's rows, then a row of zeros for the steps at the top and
    // bottom edges, where the box gains or loses no row.
    const size_t ringSize = (static_cast<size_t>(ringRows) + 1) * rowLength;
    if (ring_.size() < ringSize) {
      ring_.resize(ringSize);
    }
    if (columnSums_.size() < kLanesPerPixel * rowLength) {
      columnSums_.resize(kLanesPerPixel * rowLength);
    }
    uint32_t* const noRow = ring_.data() + static_cast<size_t>(ringRows) * rowLength;
    std::fill(noRow, noRow + rowLength, 0u);
    uint16_t* const columnSums = columnSums_.data();
    std::fill(columnSums, columnSums + kLanesPerPixel * rowLength, uint16_t{0});
    const auto rowMeans = [&](int32_t k) {
      return ring_.data() + static_cast<size_t>(k % ringRows) * rowLength;
    };
    const auto rowPass = [&](int32_t k) {
      uint32_t* means = rowMeans(k);
      BoxRow(view.Row(area.top + k) + area.left, width, radius, means);
      return means;
    };

    for (int32_t k = 0; k <= std::min(radius, height - 1); ++k) {
      AddRow(columnSums, width, rowPass(k));
    }
    for (int32_t y = 0; y < height; ++y) {
      const int32_t size = std::min(y + radius, height - 1) - std::max(y - radius, 0) + 1;
      const uint32_t* entering = y + radius + 1 < height ? rowPass(y + radius + 1) : noRow;
      const uint32_t* leaving = y - radius >= 0 ? rowMeans(y - radius) : noRow;
      BoxColumnsStep(columnSums, width, kDivisors[size], entering, leaving,
                     view.Row(area.top + y) + area.left);
    }
    return 0;
  }

 protected:
  void TakeProperty(const std::string& name, const PropertyEntry& entry) override {
    if (name == "Radius") {
      ReadInt(entry, kRadiusChoices, 1, kMaxRadius, &radius_);
    }
  }

 private:
  int32_t radius_ = kDefaultRadius;
  std::vector<uint32_t> ring_;         // rows of means along the rows, then a row of zeros
  std::vector<uint16_t> columnSums_;  // four lanes a column of the area
};

}  // namespace

Component* NewBlur() { return new Blur; }

}  // namespace sondrel

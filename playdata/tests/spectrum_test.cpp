#include "playdata/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace sondrel {
namespace {

using Block = int8_t[Spectrum::kPoints];
using Bins = uint8_t[Spectrum::kBins];

TEST(SpectrumTest, FillsTables) {
  Spectrum spectrum;
  const uint16_t* reversal = spectrum.BitReversal();
  // Entry k is k with its ten low bits reversed.
  const int reversals[][2] = {{0, 0},   {1, 512},     {2, 256}, {3, 768},
                              {512, 1}, {1023, 1023}, {6, 384}};
  for (const auto& [k, expected] : reversals) EXPECT_EQ(reversal[k], expected) << k;
  // Twiddles: cos and sin of i x 2 pi / 1024 rounded once to float.
  const int twiddles[] = {0, 1, 128, 256, 300, 511};
  for (int i : twiddles) {
    EXPECT_EQ(spectrum.Cosines()[i], static_cast<float>(std::cos(i * 0.006135923151542565))) << i;
    EXPECT_EQ(spectrum.Sines()[i], static_cast<float>(std::sin(i * 0.006135923151542565))) << i;
  }
  EXPECT_EQ(spectrum.Cosines()[0], 1.0f);
  EXPECT_EQ(spectrum.Sines()[0], 0.0f);
  EXPECT_EQ(spectrum.Cosines()[128], 0.70710677f);
}

// Constant blocks: only bin 0 is non-zero, holding 1024 x 256 x value shifted
// right by 12, wrapped to 8 bits without saturation, then divided by 4.
TEST(SpectrumTest, ConstantBlocksFillOnlyBinZero) {
  struct Case {
    int8_t value;
    uint8_t binZero;
  };
  const Case cases[] = {
      {0, 0},     // silence
      {1, 16},    // 64 / 4
      {2, 32},    // 128 / 4
      {3, 48},    // 192 / 4
      {-1, 16},   // magnitudes lose the sign
      {4, 0},     // 256 wraps to 0
      {5, 16},    // 320 wraps to 64
      {-128, 0},  // 8192 wraps to 0
  };
  Spectrum spectrum;
  for (const Case& c : cases) {
    Block block;
    std::memset(block, c.value, sizeof(block));
    Bins bins;
    spectrum.Compute(block, bins);
    EXPECT_EQ(bins[0], c.binZero) << int{c.value};
    for (int k = 1; k < Spectrum::kBins; ++k) ASSERT_EQ(bins[k], 0) << int{c.value} << " bin " << k;
  }
}

// A sampled sine or cosine of a whole number of cycles peaks in the bin of
// that number; amplitudes stay small enough that the byte does not wrap.
TEST(SpectrumTest, KnownSignalsPeakInTheirBin) {
  struct Case {
    int cycles;
    double amplitude;
    bool cosine;
  };
  const Case cases[] = {
      {1, 7, false}, {50, 7, false}, {100, 5, true}, {255, 6, true}, {511, 7, false}};
  Spectrum spectrum;
  for (const Case& c : cases) {
    Block block;
    for (int n = 0; n < Spectrum::kPoints; ++n) {
      const double phase = 2.0 * M_PI * c.cycles * n / Spectrum::kPoints;
      block[n] = static_cast<int8_t>(
          std::lround(c.amplitude * (c.cosine ? std::cos(phase) : std::sin(phase))));
    }
    Bins bins;
    spectrum.Compute(block, bins);
    const int peak = static_cast<int>(std::max_element(bins, bins + Spectrum::kBins) - bins);
    EXPECT_EQ(peak, c.cycles) << "cycles " << c.cycles;
    EXPECT_GT(bins[peak], 100) << "cycles " << c.cycles;
  }
}

// Every vector build of the transform gives every byte of the one-at-a-time
// reference, on noise, on full-scale patterns and on blocks whose magnitudes
// wrap.
TEST(SpectrumTest, MatchesReferenceBitForBit) {
  Spectrum fast;
  Spectrum reference;
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> sample(-128, 127);
  for (int round = 0; round < 200; ++round) {
    Block block;
    if (round == 0) {
      std::memset(block, -128, sizeof(block));
    } else if (round == 1) {
      for (int n = 0; n < Spectrum::kPoints; ++n) block[n] = n % 2 ? 127 : -128;
    } else if (round == 2) {
      for (int n = 0; n < Spectrum::kPoints; ++n)
        block[n] = static_cast<int8_t>(std::lround(120 * std::sin(n * 0.3)));
    } else {
      for (int8_t& s : block) s = static_cast<int8_t>(sample(random));
    }
    Bins expected;
    reference.ComputeReference(block, expected);
    for (const Spectrum::Path path : {Spectrum::Path::kSse2, Spectrum::Path::kAvx2}) {
      if (path == Spectrum::Path::kAvx2 && Spectrum::BestPath() != Spectrum::Path::kAvx2) continue;
      Bins got;
      fast.Compute(block, got, path);
      ASSERT_EQ(std::memcmp(got, expected, sizeof(got)), 0)
          << "round " << round << " path " << static_cast<int>(path);
    }
  }
}

}  // namespace
}  // namespace sondrel

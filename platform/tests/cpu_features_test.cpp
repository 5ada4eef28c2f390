#include "platform/cpu_features.h"

#include <gtest/gtest.h>

namespace sondrel {
namespace {

TEST(CpuFeatures, OverrideKeepsToANarrowerSetAndNeverWidens) {
  using L = SimdLevel;
  struct Case {
    L widest;
    const char* override;
    L chosen;
  };
  const Case cases[] = {
      // No override, or one that names no set: the processor's widest.
      {L::kAvx512, nullptr, L::kAvx512},
      {L::kAvx2, "", L::kAvx2},
      {L::kAvx2, "SSE2", L::kAvx2},  // names are lower case
      {L::kAvx2, "fast", L::kAvx2},
      // A narrower set is taken as asked.
      {L::kAvx512, "avx2", L::kAvx2},
      {L::kAvx512, "sse2", L::kSse2},
      {L::kAvx2, "scalar", L::kScalar},
      {L::kSse2, "scalar", L::kScalar},
      // A wider one than the processor runs is not.
      {L::kSse2, "avx2", L::kSse2},
      {L::kAvx2, "avx512", L::kAvx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseSimd(c.widest, c.override), c.chosen)
        << "widest " << static_cast<int>(c.widest) << ", SONDREL_SIMD "
        << (c.override ? c.override : "(unset)");
  }
}

TEST(CpuFeatures, ThisProcessorRunsAtLeastSse2) {
  EXPECT_GE(WidestSimd(), SimdLevel::kSse2);
  EXPECT_LE(ChosenSimd(), WidestSimd());
  if (HasAvx512Vbmi()) {
    EXPECT_EQ(WidestSimd(), SimdLevel::kAvx512);
  }
}

}  // namespace
}  // namespace sondrel

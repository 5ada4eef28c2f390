// Run with SONDREL_SIMD set (see CMakeLists.txt): the compositing, the
// spectrum and the effect kernels all keep to the set it names.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/compositing.h"
#include "platform/cpu_features.h"
#include "playdata/spectrum.h"
#include "plugins/fxkit/simd.h"

namespace sondrel {
namespace {

TEST(SimdOverride, EveryUserKeepsToTheNamedSet) {
  const char* override = std::getenv("SONDREL_SIMD");
  ASSERT_NE(override, nullptr) << "run by CTest with SONDREL_SIMD set";
  const std::string_view name = override;
  if (name == "sse2") {
    EXPECT_EQ(ChosenSimd(), SimdLevel::kSse2);
    EXPECT_EQ(DefaultCompositePath(), CompositePath::kSse2);
    EXPECT_EQ(Spectrum::BestPath(), Spectrum::Path::kSse2);
    EXPECT_EQ(fx::BestSimd(), fx::Simd::kSse2);
    EXPECT_FALSE(fx::HasAvx512Bw());
  } else if (name == "scalar") {
    EXPECT_EQ(ChosenSimd(), SimdLevel::kScalar);
    EXPECT_EQ(DefaultCompositePath(), CompositePath::kScalar);
    EXPECT_EQ(Spectrum::BestPath(), Spectrum::Path::kScalar);
    EXPECT_EQ(fx::BestSimd(), fx::Simd::kScalar);
    EXPECT_FALSE(fx::HasAvx512Bw());
  } else {
    FAIL() << "no expectation for SONDREL_SIMD=" << name;
  }
}

// The paths a comparison asks for by name stay open to it: the override
// changes the defaults, not what the processor runs.
TEST(SimdOverride, NamedPathsStayAvailable) {
  EXPECT_TRUE(CompositePathSupported(CompositePath::kSse2));
  EXPECT_EQ(CompositePathSupported(CompositePath::kAvx2), WidestSimd() >= SimdLevel::kAvx2);
}

}  // namespace
}  // namespace sondrel

/*
 * Checks RenderSizeFor against a table of cases. Each case gives a window size, a quality level
 * and the render size expected, and any failure message names the window and level.
 */
#include "engine/display_quality.h"

#include <gtest/gtest.h>

namespace sondrel {
namespace {

TEST(DisplayQuality, RenderSizes) {
  struct Case {
    int32_t width, height, quality;
    int32_t renderWidth, renderHeight;
  };
  // At level 1 a 640 x 480 window renders at a third per side, truncated (640 / 3 = 213). A window
  // 241 wide already scales (241 / 3 = 80), while one 240 wide stays whole.
  const Case cases[] = {
      // 640 x 480 at every level.
      {640, 480, 1, 213, 160},
      {640, 480, 2, 320, 240},
      {640, 480, 3, 383, 287},
      {640, 480, 4, 480, 360},
      {640, 480, 5, 640, 480},
      // Small windows always render whole.
      {240, 180, 1, 240, 180},
      {241, 180, 1, 80, 60},
      // Levels outside 1..5 are clamped.
      {640, 480, 0, 213, 160},
      {640, 480, 9, 640, 480},
  };
  for (const Case& c : cases) {
    const RenderSize size = RenderSizeFor(c.width, c.height, c.quality);
    EXPECT_EQ(size.width, c.renderWidth) << c.width << "x" << c.height << " q" << c.quality;
    EXPECT_EQ(size.height, c.renderHeight) << c.width << "x" << c.height << " q" << c.quality;
  }
}

}  // namespace
}  // namespace sondrel

// Automatic quality on a fake clock, and the control's setting around it.
#include "host/auto_quality.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/display_settings.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"

namespace sondrel {
namespace {

// Feeds frames of `frameMs` every `stepMs` for `spanMs`, from `*now`.
int32_t Feed(AutoQuality& quality, uint32_t* now, uint32_t spanMs, double frameMs,
             double intervalMs = 16, uint32_t stepMs = 16) {
  // The clock moves before each frame, so a 1100 ms span at 16 ms steps feeds 69 frames (t = 0
  // through 1088).
  for (uint32_t t = 0; t < spanMs; t += stepMs) {
    *now += stepMs;
    quality.OnFrame(*now, frameMs, intervalMs);
  }
  return quality.Level();
}

TEST(AutoQuality, StepsDownAfterASlowSecondAndUpAfterFiveRoomyOnes) {
  const struct {
    const char* what;
    int32_t chosen;
    std::vector<std::pair<uint32_t, double>> spans;  // (ms, frame ms) against 16 ms
    int32_t level;
  } cases[] = {
      {"fast frames keep the chosen level", 3, {{5000, 4}}, 3},
      {"a slow second steps down one", 3, {{1100, 30}}, 2},
      {"a slow half second evened out by fast frames", 3, {{500, 30}, {600, 1}}, 3},
      {"slow seconds go down to 1 and no further", 3, {{6000, 30}}, 1},
      {"five roomy seconds climb one", 3, {{1100, 30}, {5100, 5}}, 3},
      {"four roomy seconds do not", 3, {{1100, 30}, {4000, 5}}, 2},
      {"frames inside the interval but without room stay", 3, {{1100, 30}, {9000, 12}}, 2},
      {"never above the chosen level", 2, {{20000, 1}}, 2},
      {"one slow second among fast ones", 5, {{3000, 2}, {1100, 40}, {3000, 2}}, 4},
  };
  // Each case starts a fresh AutoQuality at its chosen level and feeds its spans in order, always
  // against a 16 ms interval.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AutoQuality quality(c.chosen);
    // This is 4096 ms before the 32-bit count wraps, so only longer feeds, such as the 5000 ms
    // case, cross the wrap.
    uint32_t now = 0xFFFFF000u;  // the clock wraps on the way
    for (const auto& [span, frame] : c.spans) Feed(quality, &now, span, frame);
    EXPECT_EQ(quality.Level(), c.level);
  }
}

TEST(AutoQuality, ChoosingALevelStartsAgainFromIt) {
  AutoQuality quality(4);
  uint32_t now = 0;
  // Two slow seconds of 50 ms frames against 16 ms take the level from 4 down to 2.
  EXPECT_EQ(Feed(quality, &now, 2100, 50), 2);
  // Choosing resets both the level and the chosen level at once, with no roomy seconds needed.
  quality.Choose(5);
  EXPECT_EQ(quality.Level(), 5);
  EXPECT_EQ(quality.Chosen(), 5);
}

TEST(AutoQuality, TheControlsSettingNeverWritesTheChosenQuality) {
  testing::PrivateEnvironment environment;
  // Quality 4 is stored before Create, so the new control reads it as its chosen level.
  ASSERT_EQ(DisplaySettings::WriteNumber(DisplaySettings::kDisplayQuality, 4), ERROR_SUCCESS);
  testing::ControlPtr control(RAVevUdared::Create());
  EXPECT_EQ(control->AutoQualityOn(), 0);
  EXPECT_EQ(control->RenderQuality(), 4);
  // A post of 0 writes the setting without settling the render size again.
  control->SetAutoQuality(1, 0);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kAutoQuality, -1), 1);
  EXPECT_EQ(control->RenderQuality(), 4);  // starts at the chosen level
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kDisplayQuality, -1), 4);
  // A second control reads auto quality as on, which shows that the setting was stored.
  testing::ControlPtr again(RAVevUdared::Create());
  EXPECT_EQ(again->AutoQualityOn(), 1);
}

}  // namespace
}  // namespace sondrel

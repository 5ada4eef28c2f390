#include "playdata/audio_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sondrel {
namespace {

struct Blocks {
  int8_t first[1024];
  int8_t second[1024];
};

Blocks Constant(int8_t first, int8_t second) {
  Blocks blocks;
  std::memset(blocks.first, first, sizeof(blocks.first));
  std::memset(blocks.second, second, sizeof(blocks.second));
  return blocks;
}

// Level change over a sequence of frames: silence is level -100, v = first +
// second / 2 truncated toward zero, 35 per unit of 10 log10 RMS.
TEST(LevelChangeTest, FollowsTheLevelFrameToFrame) {
  struct Step {
    int8_t first;
    int8_t second;
    int32_t change;
  };
  const Step steps[] = {
      {0, 0, -3500},                 // first refresh: (-100 - 0) x 35
      {0, 0, 0},                     // silence stays silence
      {1, 1, 3500},                  // v = 1 + 1/2 = 1: level 0
      {2, -3, 0},                    // v = 2 + (-3)/2 = 1 again, not 0
      {0, 0, -3500}, {10, 0, 3850},  // RMS 10: level 10, 110 x 35
      {-10, 1, 0},                   // v = -10: the same RMS
      {0, 20, 0},                    // v = 10
      {0, 0, -3850},
  };
  AudioAnalysis analysis;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Blocks blocks = Constant(steps[i].first, steps[i].second);
    EXPECT_EQ(analysis.UpdateLevelChange(blocks.first, blocks.second), steps[i].change)
        << "step " << i;
  }
  EXPECT_DOUBLE_EQ(analysis.PreviousLevel(), -100.0);
}

// With no onsets and a refresh every 10 ms, the first refresh anchors the
// phase and beats come one period (600 ms at tempo 100) apart, each on the
// first refresh more than 50 ms past its predicted time.
TEST(BeatTest, FreeRunningMetronome) {
  constexpr uint32_t kStart = 100000;
  AudioAnalysis analysis;
  std::vector<uint32_t> beats;
  for (uint32_t now = kStart; now <= kStart + 3000; now += 10) {
    if (analysis.UpdateBeat(now) == 1) beats.push_back(now);
    if (now == kStart) {
      EXPECT_EQ(analysis.BeatPhase(), kStart);
    }
  }
  const std::vector<uint32_t> expected = {kStart + 660, kStart + 1260, kStart + 1860,
                                          kStart + 2460};
  EXPECT_EQ(beats, expected);
  EXPECT_EQ(analysis.Tempo(), 100);
}

// Drives frames of silence and loud blocks; loud after silence is an onset
// candidate (level change 3500).
class OnsetDriver {
 public:
  int32_t Quiet(uint32_t now) {
    const Blocks blocks = Constant(0, 0);
    analysis_.UpdateLevelChange(blocks.first, blocks.second);
    return analysis_.UpdateBeat(now);
  }
  int32_t Loud(uint32_t now) {
    const Blocks blocks = Constant(10, 0);
    analysis_.UpdateLevelChange(blocks.first, blocks.second);
    return analysis_.UpdateBeat(now);
  }
  AudioAnalysis& Analysis() { return analysis_; }

 private:
  AudioAnalysis analysis_;
};

// An onset within 50 ms of the predicted beat re-anchors the phase and fires;
// the tempo moves an eighth of the way toward the folded onset interval.
TEST(BeatTest, OnsetNearThePredictionReanchors) {
  OnsetDriver driver;
  EXPECT_EQ(driver.Quiet(100000), 0);
  EXPECT_EQ(driver.Loud(100590), 1);
  // d = 100590 folded below 1080 by 600s: 990; 100 + (60 - 100 + 4) / 8.
  EXPECT_EQ(driver.Analysis().Tempo(), 96);
  EXPECT_EQ(driver.Analysis().BeatPhase(), 100590u);
  EXPECT_EQ(driver.Analysis().LastOnset(), 100590u);
  // The next prediction is one period of the new tempo (625 ms) later.
  EXPECT_EQ(driver.Quiet(100600), 0);
  EXPECT_EQ(driver.Quiet(100590 + 625 + 50), 0);
  EXPECT_EQ(driver.Quiet(100590 + 625 + 51), 1);
}

// An onset far from the prediction moves the tempo but neither fires nor
// moves the phase; one too soon after the last is no onset at all.
TEST(BeatTest, OnsetAwayFromThePrediction) {
  OnsetDriver driver;
  driver.Quiet(100000);
  EXPECT_EQ(driver.Loud(100300), 0);
  EXPECT_EQ(driver.Analysis().BeatPhase(), 100000u);
  EXPECT_EQ(driver.Analysis().LastOnset(), 100300u);
  // d = 100300 folds to 700: 100 + (85 - 100 + 4) / 8 = 99.
  EXPECT_EQ(driver.Analysis().Tempo(), 99);

  driver.Quiet(100310);
  // 3/4 of the 606 ms period has not passed since the last onset.
  EXPECT_EQ(driver.Loud(100500), 0);
  EXPECT_EQ(driver.Analysis().LastOnset(), 100300u);
  EXPECT_EQ(driver.Analysis().Tempo(), 99);
}

// Tempos past 30000 beats per minute would give periods of 0 (endless
// folding) or 1 (a fold to 0, then a division by zero); the period stays at
// 2 ms instead, even when the onset interval spans the whole tick range.
TEST(BeatTest, PeriodNeverDropsBelowTwoMilliseconds) {
  // d = 0xFFFFFF10 folds by the 2 ms period below its limit 3, to 2;
  // tempo + (30000 - tempo + 4) / 8.
  const int32_t cases[][2] = {{60001, 56252}, {40000, 38751}, {30001, 30001}};
  for (const auto& [tempo, expected] : cases) {
    OnsetDriver fast;
    fast.Analysis().SetTempo(tempo);
    fast.Quiet(0xFFFFFF00u);
    fast.Loud(0xFFFFFF10u);
    EXPECT_EQ(fast.Analysis().Tempo(), expected) << tempo;
    EXPECT_EQ(fast.Analysis().LastOnset(), 0xFFFFFF10u) << tempo;
  }
}

// Frames per second: 20000 over the span of the 20-entry history. During the
// first 19 refreshes the oldest entry is 0; equal oldest and newest ticks give
// 0 instead of a division by zero.
TEST(FrameRateTest, UsesTheTwentyEntryHistory) {
  AudioAnalysis analysis;
  for (int i = 0; i < 25; ++i) {
    const uint32_t now = 1000 + 10 * static_cast<uint32_t>(i);
    const float fps = analysis.UpdateFrameRate(now);
    if (i < 19) {
      EXPECT_EQ(fps, 20000.0f / static_cast<float>(now)) << i;
    } else {
      EXPECT_EQ(fps, 20000.0f / 190.0f) << i;
    }
  }
  EXPECT_EQ(static_cast<int32_t>(analysis.FramesPerSecond() * 1000.0f), 105263);

  AudioAnalysis stalled;
  EXPECT_EQ(stalled.UpdateFrameRate(0), 0.0f);
  for (int i = 0; i < 19; ++i) stalled.UpdateFrameRate(5000);
  EXPECT_EQ(stalled.UpdateFrameRate(5000), 0.0f);

  AudioAnalysis wrapping;
  for (int i = 0; i < 20; ++i)
    wrapping.UpdateFrameRate(0xFFFFFFA0u + 10 * static_cast<uint32_t>(i));
  EXPECT_EQ(wrapping.UpdateFrameRate(0xFFFFFFA0u + 200), 20000.0f / 190.0f);
}

}  // namespace
}  // namespace sondrel

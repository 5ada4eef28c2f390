#include "playdata/audio_analysis.h"

#include <cmath>
#include <cstdlib>

namespace sondrel {
namespace {

constexpr int kBlockSamples = 1024;
constexpr double kInverseBlockSamples = 0.0009765625;
constexpr double kLevelFloor = 1e-10;
constexpr double kLevelChangeScale = 35.0;

constexpr int32_t kOnsetLevelChange = 50;
constexpr uint32_t kPhaseResyncMs = 1000;
constexpr int32_t kBeatWindowMs = 50;
constexpr uint32_t kMinutesMs = 60000;
constexpr uint32_t kFoldLimitPercent = 180;
constexpr int32_t kTempoRounding = 4;
constexpr int32_t kTempoDamping = 8;

constexpr float kFrameRateScale = 20000.0f;  // 19 intervals, scaled by 20 as the system does

}  // namespace

int32_t AudioAnalysis::UpdateLevelChange(const int8_t* first, const int8_t* second) {
  int32_t sum = 0;
  for (int i = 0; i < kBlockSamples; ++i) {
    const int32_t v = first[i] + second[i] / 2;
    sum += v * v;
  }
  const double level = 10.0 * std::log10(std::sqrt(sum * kInverseBlockSamples) + kLevelFloor);
  levelChange_ = static_cast<int32_t>((level - previousLevel_) * kLevelChangeScale);
  previousLevel_ = level;
  return levelChange_;
}

int32_t AudioAnalysis::UpdateBeat(uint32_t now) {
  if (now - beatPhase_ > kPhaseResyncMs) beatPhase_ = now;
  uint32_t period = kMinutesMs / static_cast<uint32_t>(tempo_);
  if (period < kMinBeatPeriodMs) period = kMinBeatPeriodMs;

  bool onset = false;
  if (levelChange_ >= kOnsetLevelChange && now - lastOnset_ > (3 * period) >> 2) {
    uint32_t d = now - lastOnset_;
    const uint32_t limit = period * kFoldLimitPercent / 100;
    // Subtracting the period while d >= limit, done in one step.
    if (d >= limit) d -= ((d - limit) / period + 1) * period;
    tempo_ =
        tempo_ + (static_cast<int32_t>(kMinutesMs / d) - tempo_ + kTempoRounding) / kTempoDamping;
    lastOnset_ = now;
    onset = true;
  }

  const int32_t diff = static_cast<int32_t>(now - (beatPhase_ + period));
  beat_ = 0;
  if (onset) {
    if (std::abs(diff) < kBeatWindowMs) {
      beatPhase_ = now;
      beat_ = 1;
    }
  } else if (diff > kBeatWindowMs) {
    beatPhase_ = beatPhase_ + period;
    beat_ = 1;
  }
  return beat_;
}

float AudioAnalysis::UpdateFrameRate(uint32_t now) {
  for (int i = 0; i + 1 < kTickHistory; ++i) tickHistory_[i] = tickHistory_[i + 1];
  tickHistory_[kTickHistory - 1] = now;
  const uint32_t elapsed = now - tickHistory_[0];
  framesPerSecond_ = elapsed == 0 ? 0.0f : kFrameRateScale / static_cast<float>(elapsed);
  return framesPerSecond_;
}

}  // namespace sondrel

// The figures computed from the play data on every refresh besides the
// spectrum: level change, the beat of a small tempo follower, frames per second.
#pragma once

#include <cstdint>

namespace sondrel {

// State of the analysis of one reader. Ticks are the system's wrapping
// millisecond counts and are passed in, so callers may run on simulated time.
// Allocates nothing; one owner, one thread.
class AudioAnalysis {
 public:
  static constexpr int kTickHistory = 20;
  static constexpr int32_t kInitialTempo = 100;  // beats per minute
  // The beat period never drops below this many milliseconds, so a tempo
  // driven past 30000 cannot stall the onset folding or divide by zero.
  static constexpr uint32_t kMinBeatPeriodMs = 2;

  // Level change from the two channel blocks of 1024 samples each; returns
  // and keeps it, and remembers this frame's level.
  int32_t UpdateLevelChange(const int8_t* first, const int8_t* second);

  // Beat of the frame at `now`, from the level change of the same frame.
  int32_t UpdateBeat(uint32_t now);

  // Records the frame at `now` and recomputes frames per second (0 when the
  // oldest recorded tick equals now).
  float UpdateFrameRate(uint32_t now);

  int32_t LevelChange() const { return levelChange_; }
  int32_t Beat() const { return beat_; }
  int32_t Tempo() const { return tempo_; }
  float FramesPerSecond() const { return framesPerSecond_; }
  double PreviousLevel() const { return previousLevel_; }
  uint32_t BeatPhase() const { return beatPhase_; }
  uint32_t LastOnset() const { return lastOnset_; }

  // For tests that start the follower at a given tempo.
  void SetTempo(int32_t tempo) { tempo_ = tempo; }

 private:
  double previousLevel_ = 0.0;
  int32_t levelChange_ = 0;
  int32_t beat_ = 0;
  float framesPerSecond_ = 0.0f;
  uint32_t tickHistory_[kTickHistory] = {};
  uint32_t lastOnset_ = 0;
  uint32_t beatPhase_ = 0;
  int32_t tempo_ = kInitialTempo;
};

}  // namespace sondrel

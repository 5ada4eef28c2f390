// The benchmarks' play data: a sine sweep that changes every frame, its fake
// spectrum and a beat every 30 frames.
#pragma once

#include <cmath>
#include <cstdint>

#include "sondrel/play_data_reader.h"

namespace sondrel::bench {

class SweepReader final : public ::PlayDataReader {
 public:
  void Destroy(uint32_t flags) override {
    if (flags & kDestroyFreesObject) delete this;
  }
  int32_t Refresh() override {
    ++frame_;
    for (int i = 0; i < kPlayBlockSamples; ++i) {
      const double v = std::sin((i + frame_ * 7) * (0.02 + 0.001 * (frame_ % 50)));
      audio_.first[i] = static_cast<int8_t>(v * 100);
      audio_.second[i] = static_cast<int8_t>(-v * 90);
    }
    for (int i = 0; i < kPlaySpectrumBins; ++i) {
      audio_.firstSpectrum[i] = static_cast<uint8_t>((frame_ * 3 + i * 5) % 256);
      audio_.secondSpectrum[i] = static_cast<uint8_t>((frame_ * 5 + i * 3) % 256);
    }
    return 0;
  }
  int32_t Close() override { return 0; }
  PlayAudioData* GetAudioData() override { return &audio_; }
  int32_t GetValue(int32_t index) override {
    if (index == kPlayValueBeat) return frame_ % 30 == 0;
    if (index == kPlayValueLevelChange) return frame_ % 30 == 0 ? 150 : 0;
    if (index == kPlayValueFramesPerSecond) return 60000;
    return 0;
  }
  PlayTrackInfo* GetTrackInfo() override { return &track_; }
  const char* GetTrackField(int32_t index) override { return index == 0 ? "Benchmark" : ""; }

 private:
  int frame_ = 0;
  PlayAudioData audio_{};
  PlayTrackInfo track_{};
};

}  // namespace sondrel::bench

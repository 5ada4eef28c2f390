// The benchmarks' play data: a sine sweep that changes every frame, its fake
// spectrum and a beat every 30 frames.
#pragma once

#include <cmath>
#include <cstdint>

#include "playdata/tests/fake_play_data_reader.h"

namespace sondrel::bench {

// Frame `frame` of the sweep into `reader`.
inline void Sweep(FakePlayDataReader& reader, int64_t frame) {
  for (int i = 0; i < kPlayBlockSamples; ++i) {
    const double v = std::sin(static_cast<double>(i + frame * 7) *
                              (0.02 + 0.001 * static_cast<double>(frame % 50)));
    reader.audio.first[i] = static_cast<int8_t>(v * 100);
    reader.audio.second[i] = static_cast<int8_t>(-v * 90);
  }
  for (int i = 0; i < kPlaySpectrumBins; ++i) {
    reader.audio.firstSpectrum[i] = static_cast<uint8_t>((frame * 3 + i * 5) % 256);
    reader.audio.secondSpectrum[i] = static_cast<uint8_t>((frame * 5 + i * 3) % 256);
  }
  reader.values[kPlayValueBeat] = frame % 30 == 0;
  reader.values[kPlayValueLevelChange] = frame % 30 == 0 ? 150 : 0;
  reader.values[kPlayValueFramesPerSecond] = 60000;
  reader.fields[0] = "Benchmark";
  for (int i = 1; i < kPlayTrackFieldCount; ++i) reader.fields[i] = "";
}

// A reader of the sweep for a Visualization's reader factory.
inline ::PlayDataReader* NewSweepReader() { return FakePlayDataReader::NewOwnedByEngine(Sweep); }

}  // namespace sondrel::bench

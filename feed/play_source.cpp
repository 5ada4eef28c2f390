#include "feed/play_source.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shared_memory.h"

namespace sondrel {

uint64_t FrameOffset(uint64_t k, uint64_t scale, double fps) {
  if (fps == std::floor(fps) && fps <= static_cast<double>(UINT32_MAX)) {
    return k * scale / static_cast<uint64_t>(fps);
  }
  return static_cast<uint64_t>(
      std::floor(static_cast<double>(k) * static_cast<double>(scale) / fps));
}

namespace {

class RawSource final : public PlaySource {
 public:
  explicit RawSource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  bool Publish(uint64_t k, PlayerLink& link) override {
    const uint64_t offset = k * sizeof(PlayDataPortal);
    if (offset + sizeof(PlayDataPortal) > data_.size()) return false;
    PlayDataPortal blocks;
    std::memcpy(&blocks, data_.data() + offset, sizeof(blocks));
    return link.WritePortal(blocks);
  }

 private:
  std::vector<uint8_t> data_;
};

class AudioSource final : public PlaySource {
 public:
  AudioSource(std::vector<int16_t> samples, int channels, int rate, double fps)
      : samples_(std::move(samples)),
        channels_(channels),
        rate_(static_cast<uint64_t>(rate)),
        fps_(fps),
        window_(static_cast<size_t>(kPlayBlockSamples) * static_cast<size_t>(channels)) {}
  bool Publish(uint64_t k, PlayerLink& link) override {
    const uint64_t frames = samples_.size() / static_cast<uint64_t>(channels_);
    const uint64_t end = FrameOffset(k, rate_, fps_);
    if (end > frames) return false;
    const size_t width = static_cast<size_t>(channels_);
    for (uint64_t i = 0; i < static_cast<uint64_t>(kPlayBlockSamples); ++i) {
      int16_t* target = window_.data() + i * width;
      const uint64_t source = end + i;  // frame index plus 1024, to stay unsigned
      if (source < static_cast<uint64_t>(kPlayBlockSamples)) {
        std::memset(target, 0, width * sizeof(int16_t));
      } else {
        std::memcpy(target, samples_.data() + (source - kPlayBlockSamples) * width,
                    width * sizeof(int16_t));
      }
    }
    return link.WriteSamples(window_.data(), channels_);
  }

 private:
  std::vector<int16_t> samples_;
  int channels_;
  uint64_t rate_;
  double fps_;
  std::vector<int16_t> window_;
};

}  // namespace

std::unique_ptr<PlaySource> MakeRawSource(std::vector<uint8_t> blocks) {
  return std::make_unique<RawSource>(std::move(blocks));
}

std::unique_ptr<PlaySource> MakeAudioSource(std::vector<int16_t> interleaved, int channels,
                                            int rate, double fps) {
  return std::make_unique<AudioSource>(std::move(interleaved), channels, rate, fps);
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeatsPerMinute = 120;
constexpr int kBeatsPerBar = 4;

// Root notes of the four bars, in hertz (A, F, C, G), and their triads.
constexpr double kBarRoots[4] = {55.0, 43.65, 65.41, 49.0};
constexpr double kTriad[3] = {1.0, 1.2599, 1.4983};  // root, major third, fifth

double Envelope(double t, double attack, double decay) {
  if (t < 0) return 0;
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / decay);
}

}  // namespace

void SynthesizeFrame(uint64_t i, int rate, int16_t* out) {
  const double beat = 60.0 / kBeatsPerMinute;
  const double t = static_cast<double>(i) / rate;
  const double inBeat = std::fmod(t, beat);
  const int beatIndex = static_cast<int>(t / beat);
  const int bar = (beatIndex / kBeatsPerBar) % 4;
  // Every fourth bar drops the kick for two beats: the level falls and the
  // next kick is an impact.
  const bool breakdown = bar == 3 && beatIndex % kBeatsPerBar >= 2;

  // Kick: a sine falling from 150 Hz to 45 Hz, sharp attack, 180 ms decay.
  double kick = 0;
  if (!breakdown) {
    const double phase = 2 * kPi * (45 * inBeat + 105 * 0.04 * (1 - std::exp(-inBeat / 0.04)));
    kick = std::sin(phase) * Envelope(inBeat, 0.002, 0.18);
  }
  // Bass: eighth notes on the bar's root, a softened square.
  const double eighth = std::fmod(t, beat / 2);
  const double root = kBarRoots[bar];
  const double bass =
      std::tanh(3 * std::sin(2 * kPi * root * t)) * 0.35 * Envelope(eighth, 0.005, 0.12);
  // Chords: the triad two octaves up, held through the bar, panned apart.
  double left = 0, right = 0;
  for (int n = 0; n < 3; ++n) {
    const double tone = std::sin(2 * kPi * root * 4 * kTriad[n] * t);
    left += tone * (n == 2 ? 0.05 : 0.09);
    right += tone * (n == 0 ? 0.05 : 0.09);
  }
  const double hat =
      (beatIndex % 2 == 1 && inBeat < 0.03)
          ? std::sin(2 * kPi * 7000 * t) * std::sin(2 * kPi * 9311 * t) * 0.15 * (1 - inBeat / 0.03)
          : 0;
  const double mono = 0.55 * kick + bass + hat;
  const double l = std::clamp(mono + left, -1.0, 1.0);
  const double r = std::clamp(mono + right, -1.0, 1.0);
  out[0] = static_cast<int16_t>(std::lround(l * 32000));
  out[1] = static_cast<int16_t>(std::lround(r * 32000));
}

std::vector<int16_t> SynthesizeTestSignal(double seconds, int rate) {
  const size_t frames = static_cast<size_t>(std::max(0.0, seconds) * rate);
  std::vector<int16_t> out(frames * kSynthChannels);
  for (size_t i = 0; i < frames; ++i) SynthesizeFrame(i, rate, out.data() + i * kSynthChannels);
  return out;
}

namespace {

// The test signal made as it is played, one window a frame: no length to
// build first, however many frames are asked for.
class SynthSource final : public PlaySource {
 public:
  SynthSource(int rate, double fps)
      : rate_(static_cast<uint64_t>(rate)),
        fps_(fps),
        window_(static_cast<size_t>(kPlayBlockSamples) * kSynthChannels) {}
  bool Publish(uint64_t k, PlayerLink& link) override {
    const uint64_t end = FrameOffset(k, rate_, fps_);
    for (uint64_t i = 0; i < static_cast<uint64_t>(kPlayBlockSamples); ++i) {
      int16_t* target = window_.data() + i * kSynthChannels;
      const uint64_t source = end + i;  // frame index plus 1024, to stay unsigned
      if (source < static_cast<uint64_t>(kPlayBlockSamples)) {
        std::memset(target, 0, kSynthChannels * sizeof(int16_t));
      } else {
        SynthesizeFrame(source - kPlayBlockSamples, static_cast<int>(rate_), target);
      }
    }
    return link.WriteSamples(window_.data(), kSynthChannels);
  }

 private:
  uint64_t rate_;
  double fps_;
  std::vector<int16_t> window_;
};

}  // namespace

std::unique_ptr<PlaySource> MakeSynthSource(int rate, double fps) {
  return std::make_unique<SynthSource>(rate, fps);
}

bool UsePrivateIpcNames() {
  // A run plays on simulated time and shares nothing with anyone: even runs
  // started side by side under one given prefix get names of their own,
  // below that prefix.
  const char* given = std::getenv("SONDREL_IPC_PREFIX");
  const std::string tag = std::string(given != nullptr ? given : "") + kPrivateIpcTag;
  const std::string own = "-" + std::to_string(::getpid()) + "-";
  if (given != nullptr && std::string_view(given).ends_with(kPrivateIpcTag + own)) return true;
  // Blocks of runs that were killed outright, and of an earlier process with
  // this process's id, go before this run makes its own.
  for (const std::string& stale : StaleSharedMemoryPrefixes(tag)) {
    UnlinkSharedMemoryWithPrefix(stale);
  }
  const std::string prefix = tag + own;
  UnlinkSharedMemoryWithPrefix(prefix);
  ::setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
  UnlinkSharedMemoryOnSignals(prefix);
  return true;
}

}  // namespace sondrel

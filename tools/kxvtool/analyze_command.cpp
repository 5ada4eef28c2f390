// kxvtool analyze: runs the engine's play-data reader over raw portal blocks
// or an audio file on simulated time and prints what it computes, frame by
// frame. External conformance tests read this output, so its form is fixed.
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "player/link/player_link.h"
#include "playdata/engine_play_data_reader.h"

namespace sondrel::kxvtool {
namespace {

constexpr const char* kCommand = "analyze";
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr double kDefaultFps = 60.0;
constexpr uint32_t kDefaultStartTick = 100000;
constexpr uint64_t kMillisecondsPerSecond = 1000;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: kxvtool analyze [--fps F] [--start T] [--spectrum] (--raw FILE | AUDIOFILE)\n"
               "\n"
               "Runs the play-data reader on simulated time: frame k (from 0) is refreshed\n"
               "at tick T + floor(k x 1000 / F) (F default 60, T default 100000).\n"
               "With --raw, FILE holds one 2048-byte portal block per frame. With an audio\n"
               "file, frame k publishes the 1024 sample frames that end at k / F seconds\n"
               "(zeros before the start), until the end of the audio.\n"
               "Each frame prints one line: k tick levelchange beat tempo fpsx1000; with\n"
               "--spectrum also the 512 spectrum bytes of each block in lowercase hex.\n"
               "The shared blocks use a private name prefix unless SONDREL_IPC_PREFIX is set.\n");
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "kxvtool: %s: %s (try kxvtool %s --help)\n", kCommand, why.c_str(), kCommand);
  return kExitUsage;
}

int Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "kxvtool: %s: %s\n", what.c_str(), why.c_str());
  return kExitFailure;
}

bool ParseStart(const char* text, uint32_t* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseFps(const char* text, double* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed <= 0.0) return false;
  *value = parsed;
  return true;
}

// floor(k x scale / fps), exactly in integers when fps is a whole number.
uint64_t FrameOffset(uint64_t k, uint64_t scale, double fps) {
  if (fps == std::floor(fps) && fps <= static_cast<double>(UINT32_MAX)) {
    return k * scale / static_cast<uint64_t>(fps);
  }
  const double offset = std::floor(static_cast<double>(k) * static_cast<double>(scale) / fps);
  // Only absurdly low rates reach 2^64 ms; keep the conversion defined.
  constexpr double kBeyondRange = 18446744073709551616.0;  // 2^64
  return offset >= kBeyondRange ? UINT64_MAX : static_cast<uint64_t>(offset);
}

// Where each frame's blocks come from.
class Source {
 public:
  virtual ~Source() = default;
  // Writes frame k into the portal; false after the last frame.
  virtual bool Publish(uint64_t k, PlayerLink& link) = 0;
};

class RawSource final : public Source {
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

class AudioSource final : public Source {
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
        std::memcpy(target, samples_.data() + (source - kPlayBlockSamples) * width, width * sizeof(int16_t));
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

// Reads a whole audio file as interleaved 16-bit PCM.
bool ReadAudio(const char* path, std::vector<int16_t>* samples, int* channels, int* rate,
               std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  bool ok = info.channels > 0 && info.samplerate > 0 && info.frames >= 0;
  if (!ok) *error = "no audio in this file";
  if (ok) {
    samples->resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_short(file, samples->data(), info.frames);
    samples->resize(static_cast<size_t>(read) * static_cast<size_t>(info.channels));
    *channels = info.channels;
    *rate = info.samplerate;
  }
  sf_close(file);
  return ok;
}

void AppendHex(std::string& line, const uint8_t* bytes, int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line += ' ';
  for (int i = 0; i < count; ++i) {
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0xF];
  }
}

}  // namespace

int RunAnalyze(int argc, char** argv) {
  double fps = kDefaultFps;
  uint32_t start = kDefaultStartTick;
  bool spectrum = false;
  const char* raw = nullptr;
  const char* audio = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      PrintHelp(stdout);
      return 0;
    }
    if (std::strcmp(argument, "--spectrum") == 0) {
      spectrum = true;
      continue;
    }
    const bool takesValue = std::strcmp(argument, "--fps") == 0 || std::strcmp(argument, "--start") == 0 ||
                            std::strcmp(argument, "--raw") == 0;
    if (takesValue) {
      if (i + 1 >= argc) return Usage(std::string(argument) + " needs a value");
      const char* value = argv[++i];
      if (std::strcmp(argument, "--fps") == 0) {
        if (!ParseFps(value, &fps)) {
          return Usage("--fps takes a positive number, not '" + std::string(value) + "'");
        }
      } else if (std::strcmp(argument, "--start") == 0) {
        if (!ParseStart(value, &start)) {
          return Usage("--start takes a tick from 0 to 4294967295, not '" + std::string(value) + "'");
        }
      } else {
        if (raw != nullptr || audio != nullptr) return Usage("more than one input");
        raw = value;
      }
      continue;
    }
    if (std::strncmp(argument, "--", 2) == 0) return Usage("unknown option " + std::string(argument));
    if (raw != nullptr || audio != nullptr) return Usage("more than one input");
    audio = argument;
  }
  if (raw == nullptr && audio == nullptr) return Usage("no input: give --raw FILE or an AUDIOFILE");

  std::unique_ptr<Source> source;
  if (raw != nullptr) {
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadWholeFile(raw, &data, &error)) {
      // The reason already starts with the path.
      std::fprintf(stderr, "kxvtool: %s\n", error.empty() ? raw : error.c_str());
      return kExitFailure;
    }
    if (data.size() % sizeof(PlayDataPortal) != 0) {
      return Fail(raw, "size " + std::to_string(data.size()) + " is not a multiple of 2048 bytes");
    }
    source = std::make_unique<RawSource>(std::move(data));
  } else {
    std::vector<int16_t> samples;
    int channels = 0;
    int rate = 0;
    std::string error;
    if (!ReadAudio(audio, &samples, &channels, &rate, &error)) return Fail(audio, "cannot read audio: " + error);
    source = std::make_unique<AudioSource>(std::move(samples), channels, rate, fps);
  }

  // A private prefix keeps a running player's blocks untouched.
  const bool privateNames = std::getenv("SONDREL_IPC_PREFIX") == nullptr;
  if (privateNames) {
    const std::string prefix = "kxvtool-" + std::to_string(::getpid()) + "-";
    ::setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
  }
  PlayerLink link;
  if (!link.Open()) return Fail(kCommand, "shared memory: " + link.Error());

  int result = 0;
  {
    uint32_t now = start;
    EnginePlayDataReader reader([&now] { return now; });
    std::string line;
    for (uint64_t k = 0;; ++k) {
      if (!source->Publish(k, link)) break;
      now = start + static_cast<uint32_t>(FrameOffset(k, kMillisecondsPerSecond, fps));
      try {
        reader.Refresh();
      } catch (const AutomationError& error) {
        result = Fail(kCommand, error.what());
        break;
      }
      char fields[96];
      std::snprintf(fields, sizeof(fields), "%llu %lu %ld %ld %ld %ld", static_cast<unsigned long long>(k),
                    static_cast<unsigned long>(now), static_cast<long>(reader.GetValue(kPlayValueLevelChange)),
                    static_cast<long>(reader.GetValue(kPlayValueBeat)),
                    static_cast<long>(reader.Analysis().Tempo()),
                    static_cast<long>(reader.GetValue(kPlayValueFramesPerSecond)));
      line = fields;
      if (spectrum) {
        AppendHex(line, reader.GetAudioData()->firstSpectrum, kPlaySpectrumBins);
        AppendHex(line, reader.GetAudioData()->secondSpectrum, kPlaySpectrumBins);
      }
      line += '\n';
      if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
        result = Fail(kCommand, "cannot write the output");
        break;
      }
    }
    if (privateNames) {
      link.Unlink();
    }
  }
  if (result == 0 && std::fflush(stdout) != 0) result = Fail(kCommand, "cannot write the output");
  return result;
}

}  // namespace sondrel::kxvtool

// kxvtool analyze: runs the engine's play-data reader over raw portal blocks
// or an audio file on simulated time and prints what it computes, frame by
// frame. External conformance tests read this output, so its form is fixed.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "feed/audio_file.h"
#include "feed/play_source.h"
#include "feed/player_link.h"
#include "platform/file.h"
#include "playdata/engine_play_data_reader.h"
#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "tools/kxvtool/frame_driver.h"

namespace sondrel::kxvtool {
namespace {

constexpr const char* kCommand = "analyze";
constexpr double kDefaultFps = 60.0;
constexpr uint32_t kDefaultStartTick = 100000;
constexpr uint64_t kMillisecondsPerSecond = 1000;

void PrintHelp(FILE* out) {
  std::fprintf(
      out,
      "usage: kxvtool analyze [--fps F] [--start T] [--spectrum] (--raw FILE | AUDIOFILE)\n"
      "\n"
      "Runs the play-data reader on simulated time: frame k (from 0) is refreshed\n"
      "at tick T + floor(k x 1000 / F) (F from 1 to 1000, default 60; T default\n"
      "100000).\n"
      "With --raw, FILE holds one 2048-byte portal block per frame. With an audio\n"
      "file, frame k publishes the 1024 sample frames that end at k / F seconds\n"
      "(zeros before the start), until the end of the audio.\n"
      "Each frame prints one line: k tick levelchange beat tempo fpsx1000; with\n"
      "--spectrum also the 512 spectrum bytes of each block in lowercase hex.\n"
      "The shared blocks use a private name prefix unless SONDREL_IPC_PREFIX is set.\n");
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
    const bool takesValue = std::strcmp(argument, "--fps") == 0 ||
                            std::strcmp(argument, "--start") == 0 ||
                            std::strcmp(argument, "--raw") == 0;
    if (takesValue) {
      if (i + 1 >= argc) return UsageError(kCommand, std::string(argument) + " needs a value");
      const char* value = argv[++i];
      if (std::strcmp(argument, "--fps") == 0) {
        if (!ParseNumber(value, kMinFps, kMaxFps, &fps)) {
          return UsageError(kCommand,
                            "--fps takes a rate from 1 to 1000, not '" + std::string(value) + "'");
        }
      } else if (std::strcmp(argument, "--start") == 0) {
        uint64_t tick = 0;
        if (!ParseUnsigned(value, 10, UINT32_MAX, &tick)) {
          return UsageError(kCommand, "--start takes a tick from 0 to 4294967295, not '" +
                                          std::string(value) + "'");
        }
        start = static_cast<uint32_t>(tick);
      } else {
        if (raw != nullptr || audio != nullptr) return UsageError(kCommand, "more than one input");
        raw = value;
      }
      continue;
    }
    if (std::strncmp(argument, "--", 2) == 0)
      return UsageError(kCommand, "unknown option " + std::string(argument));
    if (raw != nullptr || audio != nullptr) return UsageError(kCommand, "more than one input");
    audio = argument;
  }
  if (raw == nullptr && audio == nullptr)
    return UsageError(kCommand, "no input: give --raw FILE or an AUDIOFILE");

  std::unique_ptr<PlaySource> source;
  if (raw != nullptr) {
    std::vector<uint8_t> data;
    std::string error;
    if (!CheckInputFile(raw, &error)) return Failure(raw, error);
    if (!ReadWholeFile(raw, &data, &error)) {
      // The reason already starts with the path.
      std::fprintf(stderr, "kxvtool: %s\n", error.empty() ? raw : error.c_str());
      return kExitFailure;
    }
    if (data.size() % sizeof(PlayDataPortal) != 0) {
      return Failure(raw,
                     "size " + std::to_string(data.size()) + " is not a multiple of 2048 bytes");
    }
    source = MakeRawSource(std::move(data));
  } else {
    std::vector<int16_t> samples;
    int channels = 0;
    int rate = 0;
    std::string error;
    if (!ReadAudio(audio, &samples, &channels, &rate, &error))
      return Failure(audio, "cannot read audio: " + error);
    source = MakeAudioSource(std::move(samples), channels, rate, fps);
  }

  RunLink run;
  std::string why;
  if (!run.Open(&why)) return Failure(kCommand, "shared memory: " + why);
  PlayerLink& link = run.Link();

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
        result = Failure(kCommand, error.what());
        break;
      }
      char fields[96];
      std::snprintf(fields, sizeof(fields), "%llu %lu %ld %ld %ld %ld",
                    static_cast<unsigned long long>(k), static_cast<unsigned long>(now),
                    static_cast<long>(reader.GetValue(kPlayValueLevelChange)),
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
        result = Failure(kCommand, "cannot write the output");
        break;
      }
    }
  }
  if (result == 0 && std::fflush(stdout) != 0)
    result = Failure(kCommand, "cannot write the output");
  return result;
}

}  // namespace sondrel::kxvtool

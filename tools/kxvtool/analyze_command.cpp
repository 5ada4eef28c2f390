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

// Passed to UsageError and Failure so that every message names this command.
constexpr const char* kCommand = "analyze";
constexpr double kDefaultFps = 60.0;
constexpr uint32_t kDefaultStartTick = 100000;
// Ticks are milliseconds: per the help text, frame 3 at the default 60 fps is refreshed at 100000
// + floor(3 x 1000 / 60) = 100050.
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

// Adds one space, then two lowercase digits per byte with the high nibble first; byte 0xA7 becomes
// "a7".
void AppendHex(std::string& line, const uint8_t* bytes, int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line += ' ';
  for (int i = 0; i < count; ++i) {
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0xF];
  }
}

// The parser sets `raw` or `audio` but never both. Both point into argv.
struct AnalyzeOptions {
  double fps = kDefaultFps;
  uint32_t start = kDefaultStartTick;
  bool spectrum = false;
  const char* raw = nullptr;
  const char* audio = nullptr;
};

// Reads the command line into `o`; false when the command ends here, with
// its exit code in `*exitCode` (0 after --help).
bool ParseAnalyzeOptions(int argc, char** argv, AnalyzeOptions& o, int* exitCode) {
  // Index 0 is read as an argument like the rest, so argv here holds only what follows the command
  // name.
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      PrintHelp(stdout);
      *exitCode = 0;
      return false;
    }
    if (std::strcmp(argument, "--spectrum") == 0) {
      o.spectrum = true;
      continue;
    }
    // The next entry is taken as the value even when it starts with "--", so "--raw --spectrum"
    // reads a file named --spectrum.
    const bool takesValue = std::strcmp(argument, "--fps") == 0 ||
                            std::strcmp(argument, "--start") == 0 ||
                            std::strcmp(argument, "--raw") == 0;
    if (takesValue) {
      if (i + 1 >= argc) {
        *exitCode = UsageError(kCommand, std::string(argument) + " needs a value");
        return false;
      }
      const char* value = argv[++i];
      if (std::strcmp(argument, "--fps") == 0) {
        if (!ParseNumber(value, kMinFps, kMaxFps, &o.fps)) {
          *exitCode = UsageError(
              kCommand, "--fps takes a rate from 1 to 1000, not '" + std::string(value) + "'");
          return false;
        }
      } else if (std::strcmp(argument, "--start") == 0) {
        uint64_t tick = 0;
        // Base 10 with no sign or blank allowed. The UINT32_MAX bound makes the cast below exact.
        if (!ParseUnsigned(value, 10, UINT32_MAX, &tick)) {
          *exitCode = UsageError(kCommand, "--start takes a tick from 0 to 4294967295, not '" +
                                               std::string(value) + "'");
          return false;
        }
        o.start = static_cast<uint32_t>(tick);
      } else {
        // A --raw after an audio file, or a second --raw, counts as a second input.
        if (o.raw != nullptr || o.audio != nullptr) {
          *exitCode = UsageError(kCommand, "more than one input");
          return false;
        }
        o.raw = value;
      }
      continue;
    }
    // A lone "-" or a short option other than -h does not match this test and is taken as an audio
    // path below.
    if (std::strncmp(argument, "--", 2) == 0) {
      *exitCode = UsageError(kCommand, "unknown option " + std::string(argument));
      return false;
    }
    if (o.raw != nullptr || o.audio != nullptr) {
      *exitCode = UsageError(kCommand, "more than one input");
      return false;
    }
    o.audio = argument;
  }
  if (o.raw == nullptr && o.audio == nullptr) {
    *exitCode = UsageError(kCommand, "no input: give --raw FILE or an AUDIOFILE");
    return false;
  }
  return true;
}

// The blocks to publish; null, with the failure reported in `*failure`,
// when the input cannot be read.
std::unique_ptr<PlaySource> OpenAnalyzeSource(const AnalyzeOptions& o, int* failure) {
  std::string error;
  if (o.raw != nullptr) {
    std::vector<uint8_t> data;
    // A missing path passes this check and is reported by ReadWholeFile just below.
    if (!CheckInputFile(o.raw, &error)) {
      *failure = Failure(o.raw, error);
      return nullptr;
    }
    if (!ReadWholeFile(o.raw, &data, &error)) {
      // The reason already starts with the path.
      std::fprintf(stderr, "kxvtool: %s\n", error.empty() ? o.raw : error.c_str());
      *failure = kExitFailure;
      return nullptr;
    }
    // Each frame consumes one whole portal block, so a partial block at the end is refused.
    if (data.size() % sizeof(PlayDataPortal) != 0) {
      *failure = Failure(
          o.raw, "size " + std::to_string(data.size()) + " is not a multiple of 2048 bytes");
      return nullptr;
    }
    return MakeRawSource(std::move(data));
  }
  std::vector<int16_t> samples;
  int channels = 0;
  int rate = 0;
  if (!ReadAudio(o.audio, &samples, &channels, &rate, &error)) {
    *failure = Failure(o.audio, "cannot read audio: " + error);
    return nullptr;
  }
  // The frame rate lets the audio source place each frame's window of samples.
  return MakeAudioSource(std::move(samples), channels, rate, o.fps);
}

// Publishes each block of `source` on simulated time and prints a line of
// what the reader made of it, until the source ends. The exit code.
int PrintFrames(PlaySource& source, PlayerLink& link, const AnalyzeOptions& o) {
  uint32_t now = o.start;
  // The reader's clock returns `now` by reference, so each Refresh sees the tick set just before
  // it.
  EnginePlayDataReader reader([&now] { return now; });
  std::string line;
  for (uint64_t k = 0;; ++k) {
    // Publishes block k before the clock advances and the reader refreshes; a false return means
    // the source has ended.
    if (!source.Publish(k, link)) break;
    // The sum wraps in 32 bits: a start of 4294967295 puts frame 1 at 60 fps at tick 15.
    now = o.start + static_cast<uint32_t>(FrameOffset(k, kMillisecondsPerSecond, o.fps));
    // Only an AutomationError becomes a failure exit; any other exception passes out of this
    // function.
    try {
      reader.Refresh();
    } catch (const AutomationError& error) {
      return Failure(kCommand, error.what());
    }
    char fields[96];
    // Tempo comes from the reader's analysis; the other three fields come from GetValue. The last
    // field is the frame rate times 1000, as the help describes.
    std::snprintf(fields, sizeof(fields), "%llu %lu %ld %ld %ld %ld",
                  static_cast<unsigned long long>(k), static_cast<unsigned long>(now),
                  static_cast<long>(reader.GetValue(kPlayValueLevelChange)),
                  static_cast<long>(reader.GetValue(kPlayValueBeat)),
                  static_cast<long>(reader.Analysis().Tempo()),
                  static_cast<long>(reader.GetValue(kPlayValueFramesPerSecond)));
    line = fields;
    if (o.spectrum) {
      // Each spectrum adds a space and kPlaySpectrumBins bytes as hex.
      AppendHex(line, reader.GetAudioData()->firstSpectrum, kPlaySpectrumBins);
      AppendHex(line, reader.GetAudioData()->secondSpectrum, kPlaySpectrumBins);
    }
    line += '\n';
    // A short write ends the run at this frame with a failure.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
      return Failure(kCommand, "cannot write the output");
  }
  return 0;
}

}  // namespace

// Options are parsed and the input is opened before shared memory, so bad arguments or an
// unreadable file fail without opening it.
int RunAnalyze(int argc, char** argv) {
  AnalyzeOptions options;
  int result = 0;
  if (!ParseAnalyzeOptions(argc, argv, options, &result)) return result;
  std::unique_ptr<PlaySource> source = OpenAnalyzeSource(options, &result);
  if (source == nullptr) return result;

  RunLink run;
  std::string why;
  // RunLink holds the shared blocks that the source publishes into. Per the help, their names use
  // a private prefix unless SONDREL_IPC_PREFIX is set.
  if (!run.Open(&why)) return Failure(kCommand, "shared memory: " + why);
  result = PrintFrames(*source, run.Link(), options);
  // The flush catches buffered output that fwrite did not report. It runs only after a clean run,
  // so an earlier failure keeps its own code.
  if (result == 0 && std::fflush(stdout) != 0)
    result = Failure(kCommand, "cannot write the output");
  return result;
}

}  // namespace sondrel::kxvtool

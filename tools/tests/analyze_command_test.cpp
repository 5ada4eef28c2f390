#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;
using testing::ToolRun;

const std::string kZeroSpectrum(1024, '0');

class AnalyzeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = "kxvtool-analyze-test-" + std::to_string(::getpid()) + "-";
    ::setenv("SONDREL_IPC_PREFIX", prefix_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SONDREL_IPC_PREFIX");
    for (const char* name :
         {"KXVisDataPortal", "KXCurPlayingInfo", "Sondrel Visualization Refresh Event"}) {
      const std::string shm = "/" + prefix_ + name + "." + std::to_string(::geteuid());
      ::shm_unlink(shm.c_str());
    }
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    return temp_.Write(name, bytes);
  }

  // A 16-bit PCM WAV file of interleaved `samples`.
  std::string WriteWav(const std::string& name, int channels, int rate,
                       const std::vector<int16_t>& samples) {
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    bytes += "RIFF";
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * channels * 2), 4);
    put(static_cast<uint32_t>(channels * 2), 2);
    put(16, 2);
    bytes += "data";
    put(dataBytes, 4);
    for (int16_t sample : samples) put(static_cast<uint16_t>(sample), 2);
    return Write(name, bytes);
  }

  testing::TempFolder temp_{"sondrel-kxvtool-analyze"};
  const std::string folder_ = temp_.Path();
  std::string prefix_;
};

std::vector<std::string> NewlineEndedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a newline";
  return lines;
}

// Raw portal blocks of silence: the first refresh's level change is -3500,
// the frame rate starts tiny (the history holds zeros) or at 0 when the tick
// is 0, and frame k runs at T + floor(k x 1000 / F).
TEST_F(AnalyzeCommandTest, RawBlocksLineByLine) {
  const std::string raw = Write("silence.raw", std::string(3 * 2048, '\0'));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"--raw", raw},
       {"0 100000 -3500 0 100 200", "1 100016 0 0 100 199", "2 100033 0 0 100 199"}},
      {{"--fps", "50", "--start", "0", "--raw", raw},
       {"0 0 -3500 0 100 0", "1 20 0 0 100 1000000", "2 40 0 0 100 500000"}},
      {{"--start", "4294967290", "--fps", "200", "--raw", raw},
       {"0 4294967290 -3500 0 100 0", "1 4294967295 0 0 100 0", "2 4 0 0 100 5000000"}},
      {{"--fps", "7.5", "--raw", raw},
       {"0 100000 -3500 0 100 200", "1 100133 0 0 100 199", "2 100266 0 0 100 199"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunKxvtool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(NewlineEndedLines(run.out), c.lines) << c.args[1];
    EXPECT_EQ(run.err, "");
  }
  const ToolRun run = RunKxvtool({"analyze", "--spectrum", "--raw", raw});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = NewlineEndedLines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0 100000 -3500 0 100 200 " + kZeroSpectrum + " " + kZeroSpectrum);
}

// An audio file: frame k publishes the 1024 sample frames ending at k / F
// seconds, zeros before the start, until the end of the audio; the high byte
// of the first channel goes to the first block, of the second (or the first
// again for mono) to the second.
TEST_F(AnalyzeCommandTest, AudioFileFrameByFrame) {
  constexpr int kRate = 48000;
  std::vector<int16_t> stereo;
  for (int i = 0; i < 2048; ++i) {
    stereo.push_back(0x0100);  // high byte 1
    stereo.push_back(0x0300);  // high byte 3
  }
  const std::string stereoWav = WriteWav("stereo.wav", 2, kRate, stereo);
  ToolRun run = RunKxvtool({"analyze", "--spectrum", stereoWav});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> lines = NewlineEndedLines(run.out);
  // Ends at 0, 800 and 1600 sample frames; 2400 would pass the 2048 there are.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0 100000 -3500 0 100 200 " + kZeroSpectrum + " " + kZeroSpectrum);
  // 800 samples of v = 1 + 3/2 = 2 after 224 zeros: an onset that moves the
  // tempo without a beat.
  EXPECT_EQ(lines[1].substr(0, lines[1].find(' ', 20)), "1 100016 3586 0 96 199");
  EXPECT_EQ(lines[2],
            "2 100033 18 0 96 199 10" + kZeroSpectrum.substr(2) + " 30" + kZeroSpectrum.substr(2));

  std::vector<int16_t> mono(2048, 0x0100);
  const std::string monoWav = WriteWav("mono.wav", 1, kRate, mono);
  run = RunKxvtool({"analyze", "--spectrum", monoWav});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  lines = NewlineEndedLines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "2 100033 18 0 96 199 10" + kZeroSpectrum.substr(2) + " 10" + kZeroSpectrum.substr(2));
}

// Without SONDREL_IPC_PREFIX the tool picks a private prefix of its own.
TEST_F(AnalyzeCommandTest, RunsWithItsOwnPrefix) {
  const std::string raw = Write("one.raw", std::string(2048, '\0'));
  ::unsetenv("SONDREL_IPC_PREFIX");
  const ToolRun run = RunKxvtool({"analyze", "--raw", raw});
  ::setenv("SONDREL_IPC_PREFIX", prefix_.c_str(), 1);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "0 100000 -3500 0 100 200\n");
}

// Usage errors exit with 2, input that cannot be read with 1; both say why.
TEST_F(AnalyzeCommandTest, RefusesBadArguments) {
  const std::string raw = Write("ok.raw", std::string(2048, '\0'));
  const std::string partial = Write("partial.raw", std::string(3000, '\0'));
  const std::string text = Write("notes.txt", "not audio\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"analyze"}, 2, "no input"},
      {{"analyze", "--raw", raw, raw}, 2, "more than one input"},
      {{"analyze", "--fps", "0", "--raw", raw}, 2, "--fps"},
      {{"analyze", "--fps", "-5", "--raw", raw}, 2, "--fps"},
      {{"analyze", "--fps", "sixty", "--raw", raw}, 2, "--fps"},
      {{"analyze", "--start", "-1", "--raw", raw}, 2, "--start"},
      {{"analyze", "--start", "4294967296", "--raw", raw}, 2, "--start"},
      {{"analyze", "--raw"}, 2, "needs a value"},
      {{"analyze", "--loud", "--raw", raw}, 2, "unknown option"},
      {{"analyze", "--raw", folder_ + "/missing.raw"}, 1, "missing.raw"},
      {{"analyze", "--raw", partial}, 1, "not a multiple of 2048"},
      {{"analyze", text}, 1, "notes.txt"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunKxvtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
    EXPECT_EQ(run.err.rfind("kxvtool: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.message;
  }
}

}  // namespace
}  // namespace sondrel

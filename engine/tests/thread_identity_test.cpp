// Every shipped visualization draws the same pixels, frame by frame, with 1,
// 2 and 8 render threads. Small frames are cut into bands of a few rows, so
// that the pack's effects and the engine's passes split as a 4K frame does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/visualization.h"
#include "playdata/tests/fake_play_data_reader.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Under ThreadSanitizer, which checks the hand-offs rather than the pixels
// and runs each frame about thirty times slower, a dozen frames a file
// reach every band of every effect: the other trees compare sixty.
#if defined(__SANITIZE_THREAD__)
constexpr int32_t kFrames = 12;
#else
constexpr int32_t kFrames = 60;
#endif
constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;
constexpr int32_t kBandRows = 3;
constexpr int32_t kBeatEvery = 8;

// Music that depends only on the frame: two tones, a spectrum that follows
// them, a beat every kBeatEvery frames and a track's text.
void Synthetic(FakePlayDataReader& reader, int64_t frame) {
  for (int32_t i = 0; i < kPlayBlockSamples; ++i) {
    const double t = (frame * kPlayBlockSamples + i) / 44100.0;
    reader.audio.first[i] = static_cast<int8_t>(100 * std::sin(2 * M_PI * 220 * t));
    reader.audio.second[i] = static_cast<int8_t>(80 * std::sin(2 * M_PI * 330 * t + frame));
  }
  for (int32_t bin = 0; bin < kPlaySpectrumBins; ++bin) {
    const auto value = static_cast<uint8_t>((bin * 7 + frame * 13) % 256 / (1 + bin / 32));
    reader.audio.firstSpectrum[bin] = value;
    reader.audio.secondSpectrum[bin] = value;
  }
  reader.values[kPlayValueBeat] = frame % kBeatEvery == 0 ? 1 : 0;
  reader.values[kPlayValueLevelChange] = frame % kBeatEvery == 0 ? 40 : 0;
  reader.fields[0] = "Band Test";
  for (int32_t i = 1; i < kPlayTrackFieldCount; ++i) reader.fields[i] = "Rows";
}

std::vector<std::string> ShippedFiles() {
  std::vector<std::string> files;
  const fs::path root = fs::path(SONDREL_TEST_SOURCE_DIR) / "visualizations";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".kxv") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// FNV-1a of each of kFrames frames of `visualization`, drawn with `threads`
// render threads.
std::vector<uint64_t> DrawHashes(Visualization& visualization, int32_t threads) {
  visualization.SetRenderThreads(threads);
  visualization.Threads().SetMinRowsOverride(kBandRows);
  std::vector<uint64_t> hashes;
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    visualization.RenderFrame({0, 0, kWidth, kHeight}, 0);
    const auto* bits = static_cast<const uint32_t*>(visualization.RootBuffer().GetBits(0));
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; bits != nullptr && i < size_t{kWidth} * kHeight; ++i) {
      hash = (hash ^ bits[i]) * 1099511628211ull;
    }
    hashes.push_back(hash);
  }
  return hashes;
}

// The frame hashes of `file` for each count of `threads`, each drawn by a
// process of its own forked from one that loaded the file: every equation
// seeds its library's random generator from the clock when it is made, so
// the runs must share one load to draw the same numbers. The pipe carries
// the hashes back; a run that fails to answer gives no hashes.
std::vector<std::vector<uint64_t>> FrameHashes(const std::string& file,
                                               std::initializer_list<int32_t> threads) {
  Visualization::Options options;
  options.componentFolder = SONDREL_MODULE_DIR;
  options.readerFactory = []() -> ::PlayDataReader* {
    return FakePlayDataReader::NewOwnedByEngine(Synthetic);
  };
  Visualization visualization(std::move(options));
  EXPECT_EQ(visualization.Load(file), 0) << visualization.LoadError();
  std::vector<std::vector<uint64_t>> runs;
  for (const int32_t count : threads) {
    int ends[2];
    if (::pipe(ends) != 0) return runs;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      const std::vector<uint64_t> hashes = DrawHashes(visualization, count);
      const auto* bytes = reinterpret_cast<const char*>(hashes.data());
      size_t left = hashes.size() * sizeof(uint64_t);
      while (left > 0) {
        const ssize_t wrote = ::write(ends[1], bytes, left);
        if (wrote <= 0) break;
        bytes += wrote;
        left -= static_cast<size_t>(wrote);
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    std::vector<uint64_t> hashes(static_cast<size_t>(kFrames));
    const size_t wanted = hashes.size() * sizeof(uint64_t);
    auto* bytes = reinterpret_cast<char*>(hashes.data());
    size_t got = 0;
    while (child > 0 && got < wanted) {
      const ssize_t read = ::read(ends[0], bytes + got, wanted - got);
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
    ::close(ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (got != wanted) hashes.clear();
    runs.push_back(std::move(hashes));
  }
  return runs;
}

class ThreadIdentityTest : public ::testing::TestWithParam<int32_t> {};

TEST(ThreadIdentityFiles, EveryShippedFileIsCovered) {
  // The slots below must reach every file.
  EXPECT_LE(ShippedFiles().size(), 64u);
  EXPECT_GE(ShippedFiles().size(), 40u);
}

TEST_P(ThreadIdentityTest, SamePixelsWithOneTwoAndEightThreads) {
  const std::vector<std::string> files = ShippedFiles();
  const auto index = static_cast<size_t>(GetParam());
  if (index >= files.size()) GTEST_SKIP() << "fewer files than test slots";
  SCOPED_TRACE(files[index]);
  const std::vector<std::vector<uint64_t>> runs = FrameHashes(files[index], {1, 2, 8});
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_EQ(runs[0].size(), static_cast<size_t>(kFrames)) << "the run with 1 thread failed";
  const int32_t counts[] = {1, 2, 8};
  for (size_t run = 1; run < runs.size(); ++run) {
    ASSERT_EQ(runs[run].size(), runs[0].size())
        << "the run with " << counts[run] << " threads failed";
    for (size_t frame = 0; frame < runs[0].size(); ++frame) {
      ASSERT_EQ(runs[run][frame], runs[0][frame]) << counts[run] << " threads, frame " << frame;
    }
  }
}

// One test per file slot, so that the files run side by side.
INSTANTIATE_TEST_SUITE_P(Files, ThreadIdentityTest, ::testing::Range(0, 64));

}  // namespace
}  // namespace sondrel

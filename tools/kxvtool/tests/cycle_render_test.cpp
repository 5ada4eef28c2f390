// kxvtool render --cycle: one run through a folder's visualizations, each for
// its period of simulated time, with the display's transitions between them,
// read back frame by frame.
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;
using testing::ToolRun;
using Rgb = std::array<int, 3>;

// A visualization that clears the whole frame to `rgb` (0xRRGGBB).
std::string SolidKxv(const char* rgb) {
  return std::string(
             "<KXV Version=\"1.0\">\r\n<Layer>\r\n<Properties>\r\n<OnEquation>on=1</OnEquation>\r\n"
             "<ClearEachFrame>1</ClearEachFrame>\r\n<OutputMode>0</OutputMode>\r\n"
             "<Rectangle>0,0,1,1</Rectangle>\r\n</Properties>\r\n"
             "<Component GUID=\"{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}\" Name=\"Clear Screen\">\r\n"
             "<Properties>\r\n<OnEquation>on=1</OnEquation>\r\n<Color>") +
         rgb + "</Color>\r\n</Properties>\r\n</Component>\r\n</Layer>\r\n</KXV>\r\n";
}

// The RGB pixels of a PNG frame, rows top-down; empty when it cannot be read.
std::vector<uint8_t> ReadPng(const std::string& path, int* width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = static_cast<int>(image.width);
  return pixels;
}

class CycleRenderTest : public ::testing::Test {
 protected:
  CycleRenderTest() {
    fs::create_directories(temp_.File("folder/deeper"));
    // In the order of their paths: red, green, then blue from the folder below.
    temp_.Write("folder/a-red.kxv", SolidKxv("0xFF0000"));
    temp_.Write("folder/b-green.kxv", SolidKxv("0x00FF00"));
    temp_.Write("folder/deeper/c-blue.kxv", SolidKxv("0x0000FF"));
    temp_.Write("folder/notes.txt", "not a visualization");
  }

  // Renders the folder at 8x8 and 10 fps, as drawn (the flash guard would
  // soften the cuts this test looks for).
  ToolRun Render(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "render", "--cycle", temp_.File("folder"), "--size", "8x8", "--fps", "10",
        "--out",  frames_,   "--no-flash-guard"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKxvtool(args);
  }

  // Frame `number` (from 1) at column x, row y.
  Rgb Pixel(int number, int x = 0, int y = 0) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05d.png", number);
    int width = 0;
    const std::vector<uint8_t> pixels = ReadPng(frames_ + name, &width);
    if (pixels.empty()) {
      ADD_FAILURE() << "cannot read " << name;
      return {-1, -1, -1};
    }
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
  }

  testing::TempFolder temp_{"kxvtool-cycle"};
  const std::string frames_ = temp_.File("frames");
};

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

// Half a second each at 10 fps: five frames of each file, then the first
// again; a cut changes on the frame whose time reaches the file's turn.
TEST_F(CycleRenderTest, ChangesFileOnTheFrameItsTurnComes) {
  const ToolRun run = Render({"--every", "0.5", "--frames", "17", "--transition", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("cycling 3 visualizations"), std::string::npos) << run.out;
  const Rgb expected[] = {kRed,   kRed,  kRed,  kRed,  kRed,  kGreen, kGreen, kGreen, kGreen,
                          kGreen, kBlue, kBlue, kBlue, kBlue, kBlue,  kRed,   kRed};
  for (int frame = 1; frame <= 17; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(Pixel(frame), expected[frame - 1]);
  }
}

// A 400 ms transition from red to green starting on frame 11 (1 s): the
// old picture whole at its start, half way on frame 13, the new one alone
// from frame 15; a fade mixes every pixel, a wipe brings the new one in
// from the left edge.
TEST_F(CycleRenderTest, TransitionBlendsTheLastFrameIntoTheNext) {
  struct Case {
    const char* style;
    Rgb halfLeft;
    Rgb halfRight;
  };
  const Case cases[] = {
      {"fade", {127, 127, 0}, {127, 127, 0}},
      {"wipe", kGreen, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const ToolRun run = Render({"--every", "1", "--frames", "16", "--transition", "400",
                                "--transition-style", c.style, "--clean"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Pixel(10), kRed);
    EXPECT_EQ(Pixel(11, 7), kRed);
    EXPECT_EQ(Pixel(13, 0), c.halfLeft);
    EXPECT_EQ(Pixel(13, 7), c.halfRight);
    EXPECT_EQ(Pixel(15, 7), kGreen);
    EXPECT_EQ(Pixel(16, 7), kGreen);
  }
}

// Random styles come from a fixed seed: two runs give the same frames,
// though loading a visualization seeds the shared generator from the clock.
TEST_F(CycleRenderTest, RandomTransitionsRepeatFromRunToRun) {
  std::vector<std::vector<uint8_t>> runs;
  for (int i = 0; i < 2; ++i) {
    const ToolRun run = Render({"--every", "0.2", "--frames", "30", "--transition", "100",
                                "--transition-style", "random", "--clean"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint8_t> all;
    for (int frame = 1; frame <= 30; ++frame) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%05d.png", frame);
      int width = 0;
      const std::vector<uint8_t> pixels = ReadPng(frames_ + name, &width);
      ASSERT_FALSE(pixels.empty()) << name;
      all.insert(all.end(), pixels.begin(), pixels.end());
    }
    runs.push_back(std::move(all));
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// One video through the folder, of the length asked for.
TEST_F(CycleRenderTest, WritesOneVideoThroughTheFolder) {
  const std::string out = temp_.File("cycle.mp4");
  const ToolRun run =
      RunKxvtool({"render", "--cycle", temp_.File("folder"), "--every", "0.25", "--transition",
                  "100", "--video", out, "--size", "64x48", "--fps", "10", "--seconds", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("10 frames of 64x48"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_regular_file(out));
}

// What --cycle cannot do is refused before anything is written.
TEST_F(CycleRenderTest, RefusesWhatCannotCycle) {
  fs::create_directories(temp_.File("nothing/below"));
  temp_.Write("nothing/below/song.wav", "RIFF");
  const std::string folder = temp_.File("folder");
  const std::string out = temp_.File("refused.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--cycle", temp_.File("nothing"), "--every", "1"}, "no visualization files"},
      {{"--cycle", temp_.File("missing"), "--every", "1"}, "not a folder"},
      {{"--cycle", folder, "--every", "0"}, "--every takes seconds above 0"},
      {{"--cycle", folder, "--every", "-2"}, "--every takes seconds above 0"},
      {{temp_.File("folder/a-red.kxv"), "--cycle", folder, "--every", "1"},
       "give one or the other"},
      {{temp_.File("folder/a-red.kxv"), "--every", "1"}, "--every goes with --cycle"},
      {{"--cycle", folder, "--transition-style", "spin"}, "--transition-style takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"render", "--video", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunKxvtool(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace sondrel

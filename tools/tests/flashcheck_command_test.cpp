// kxvtool flashcheck, and render with and without the flash guard, on two
// fixtures: a strobe that inverts the screen on every sixteenth note of a
// 150-bpm beat (every 100 ms, five flashes a second at 60 frames a second)
// and a slow fade from white every four seconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;

const std::string kFixtures = std::string(SONDREL_TEST_SOURCE_DIR) + "/tools/tests/fixtures/";
const std::string kStrobe = kFixtures + "strobe-150.kxv";
const std::string kSlowFade = kFixtures + "slow-fade.kxv";

struct Flashes {
  double offMost = -1, offMean = -1, onMost = -1, onMean = -1;
};

// The two lines exactly: "off MAX MEAN" and "on MAX MEAN", one decimal each.
bool ParseFlashes(const std::string& out, Flashes* f) {
  if (std::sscanf(out.c_str(), "off %lf %lf\non %lf %lf", &f->offMost, &f->offMean, &f->onMost,
                  &f->onMean) != 4) {
    return false;
  }
  char again[128];
  std::snprintf(again, sizeof again, "off %.1f %.1f\non %.1f %.1f\n", f->offMost, f->offMean,
                f->onMost, f->onMean);
  return out == again;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every frame file of a render, in order.
std::vector<std::string> Frames(const fs::path& folder, int count) {
  std::vector<std::string> frames;
  for (int k = 1; k <= count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.bmp", k);
    frames.push_back(Bytes(folder / name));
  }
  return frames;
}

TEST(FlashcheckCommandTest, TheStrobeFlashesOverTheLimitAndTheGuardHoldsItToThree) {
  const auto run =
      RunKxvtool({"flashcheck", kStrobe, "--seconds", "4", "--size", "64x48", "--fps", "60"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Flashes flashes;
  ASSERT_TRUE(ParseFlashes(run.out, &flashes)) << run.out;
  EXPECT_GT(flashes.offMost, 3.0) << run.out;
  EXPECT_GT(flashes.offMean, 3.0) << run.out;
  EXPECT_LE(flashes.onMost, 3.0) << run.out;
  EXPECT_GT(flashes.onMost, 0.0) << run.out;
}

TEST(FlashcheckCommandTest, TheSlowFadeIsNoFlashing) {
  const auto run = RunKxvtool({"flashcheck", kSlowFade, "--seconds", "8", "--size", "64x48"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Flashes flashes;
  ASSERT_TRUE(ParseFlashes(run.out, &flashes)) << run.out;
  EXPECT_LE(flashes.offMost, 3.0);
  EXPECT_EQ(flashes.onMost, flashes.offMost);
  EXPECT_EQ(flashes.onMean, flashes.offMean);
}

TEST(FlashcheckCommandTest, PrintsTwoLinesAndRefusesBadArguments) {
  // A visualization that draws nothing: no flashes at all.
  testing::TempFolder temp("kxvtool-flashcheck");
  const std::string empty = temp.Write("empty.kxv", "<KXV Version=\"1.0\"></KXV>");
  auto run = RunKxvtool({"flashcheck", empty, "--seconds", "0.5", "--size", "16x16"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "off 0.0 0.0\non 0.0 0.0\n");

  run = RunKxvtool({"flashcheck", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("off MAX MEAN"), std::string::npos) << run.out;

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"flashcheck"},
                                             {"flashcheck", kStrobe, kSlowFade},
                                             {"flashcheck", kStrobe, "--size", "0x10"},
                                             {"flashcheck", kStrobe, "--fps", "0"},
                                             {"flashcheck", kStrobe, "--seconds", "-1"},
                                             {"flashcheck", kStrobe, "--seconds"},
                                             {"flashcheck", kStrobe, "--frames", "3"}}) {
    run = RunKxvtool(args);
    EXPECT_EQ(run.exitCode, 2) << args.back();
    EXPECT_TRUE(run.out.empty()) << args.back();
  }
  run = RunKxvtool({"flashcheck", temp.Path() + "/none.kxv"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("none.kxv"), std::string::npos) << run.err;
}

// render writes the frames the display shows: the slow fade untouched, pixel
// for pixel, and the strobe changed only from its seventh change on.
TEST(FlashcheckCommandTest, RenderWritesTheGuardedFrames) {
  testing::TempFolder temp("kxvtool-flash-render");
  const fs::path folder = temp.Path();
  constexpr int kFrames = 150;
  const std::string count = std::to_string(kFrames);
  for (const std::string& fixture : {kSlowFade, kStrobe}) {
    const std::vector<std::string> common = {"render", fixture,    "--frames", count,   "--size",
                                             "48x32",  "--format", "bmp",      "--fps", "60"};
    std::vector<std::string> guarded = common, plain = common;
    guarded.insert(guarded.end(), {"--out", (folder / "on").string(), "--clean"});
    plain.insert(plain.end(), {"--out", (folder / "off").string(), "--clean", "--no-flash-guard"});
    auto run = RunKxvtool(guarded);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunKxvtool(plain);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto on = Frames(folder / "on", kFrames);
    const auto off = Frames(folder / "off", kFrames);
    if (fixture == kSlowFade) {
      EXPECT_EQ(on, off) << "the guard changed a fade";
      continue;
    }
    // The strobe changes every sixth frame: the first six changes pass.
    for (int k = 0; k <= 6 * 6; ++k) EXPECT_EQ(on[k], off[k]) << "frame " << k + 1;
    int changed = 0;
    for (int k = 0; k < kFrames; ++k) changed += on[k] != off[k] ? 1 : 0;
    EXPECT_GT(changed, 0);
  }
}

}  // namespace
}  // namespace sondrel

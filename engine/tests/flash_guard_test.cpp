// FlashGuard on synthetic frames: what it must leave alone pixel for pixel,
// what it must hold to three flashes a second, and that it never writes the
// frame it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/flash_guard.h"

namespace sondrel {
namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr uint32_t kFrameMs = 16;  // about 60 frames a second
constexpr uint32_t kStartMs = 100000;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;

using Frame = std::vector<uint32_t>;
// The frame for frame number k.
using Scene = std::function<Frame(int32_t k)>;

Frame Solid(uint32_t colour) { return Frame(kWidth * kHeight, colour); }

// `colour` over the first `percent` of the rows, `background` elsewhere.
Frame Part(uint32_t colour, uint32_t background, int32_t percent) {
  Frame frame = Solid(background);
  const int32_t rows = kHeight * percent / 100;
  for (int32_t i = 0; i < rows * kWidth; ++i) frame[static_cast<size_t>(i)] = colour;
  return frame;
}

// A grey of `level` in every channel.
uint32_t Grey(int32_t level) {
  const auto v = static_cast<uint32_t>(level);
  return v << 16 | v << 8 | v;
}

struct GuardRun {
  std::vector<Frame> shown;
  int32_t generalTransitions = 0;
  int32_t redTransitions = 0;
  int32_t blended = 0;
  // Most transitions of either kind within any 1000 ms.
  int32_t mostInOneSecond = 0;
};

GuardRun Play(const Scene& scene, int32_t frames, bool limit = true) {
  FlashGuard guard(limit);
  GuardRun run;
  std::vector<uint32_t> general, red;
  for (int32_t k = 0; k < frames; ++k) {
    const Frame frame = scene(k);
    const Frame before = frame;
    const uint32_t now = kStartMs + static_cast<uint32_t>(k) * kFrameMs;
    const uint32_t* out = guard.Filter(frame.data(), kWidth, kHeight, now);
    EXPECT_EQ(frame, before) << "the guard wrote the rendered frame " << k;
    run.shown.emplace_back(out, out + frame.size());
    if (guard.LastFrame().general) general.push_back(now);
    if (guard.LastFrame().red) red.push_back(now);
    if (guard.LastFrame().blended) ++run.blended;
  }
  run.generalTransitions = static_cast<int32_t>(general.size());
  run.redTransitions = static_cast<int32_t>(red.size());
  for (const auto* times : {&general, &red}) {
    for (size_t i = 0; i < times->size(); ++i) {
      int32_t count = 0;
      for (size_t j = i; j < times->size() && (*times)[j] - (*times)[i] < 1000; ++j) ++count;
      run.mostInOneSecond = std::max(run.mostInOneSecond, count);
    }
  }
  return run;
}

std::vector<Frame> Rendered(const Scene& scene, int32_t frames) {
  std::vector<Frame> out;
  for (int32_t k = 0; k < frames; ++k) out.push_back(scene(k));
  return out;
}

// Scenes that do not flash reach the screen exactly as rendered.
TEST(FlashGuardTest, LeavesScenesThatDoNotFlashUntouched) {
  const struct {
    const char* name;
    Scene scene;
  } cases[] = {
      // A single cut, each way, and cuts far apart.
      {"cut to white", [](int32_t k) { return Solid(k < 10 ? kBlack : kWhite); }},
      {"cut to black", [](int32_t k) { return Solid(k < 10 ? kWhite : kBlack); }},
      {"a cut every second", [](int32_t k) { return Solid((k / 63) % 2 ? kWhite : kBlack); }},
      // A fade from black to white and back over two seconds, in 60 steps.
      {"slow fade",
       [](int32_t k) { return Solid(Grey(k < 60 ? k * 255 / 59 : (119 - k) * 255 / 59)); }},
      // Black and white at 10 Hz over only a fifth of the frame.
      {"small flashing area",
       [](int32_t k) { return Part(k / 3 % 2 ? kWhite : kBlack, kBlack, 20); }},
      // Flashing between two light greys: the darker state is above 0.8.
      {"light flicker", [](int32_t k) { return Solid(k / 3 % 2 ? kWhite : Grey(235)); }},
      // Flicker of less than a tenth in luminance.
      {"faint flicker", [](int32_t k) { return Solid(k / 3 % 2 ? Grey(40) : Grey(20)); }},
      // Three flashes a second, the most allowed.
      {"3 Hz", [](int32_t k) { return Solid(k * 6 / 63 % 2 ? kWhite : kBlack); }},
  };
  for (const auto& c : cases) {
    const GuardRun run = Play(c.scene, 120);
    EXPECT_EQ(run.blended, 0) << c.name;
    EXPECT_EQ(run.shown, Rendered(c.scene, 120)) << c.name;
  }
}

// A cut is one transition, half a flash; a fade adds up to one transition.
TEST(FlashGuardTest, CountsTransitionsNotFrames) {
  EXPECT_EQ(Play([](int32_t k) { return Solid(k < 10 ? kBlack : kWhite); }, 30).generalTransitions,
            1);
  EXPECT_EQ(
      Play([](int32_t k) { return Solid(Grey(std::min(255, k * 4))); }, 90).generalTransitions, 1);
  // Up and back down within a second: one flash, two transitions.
  EXPECT_EQ(Play([](int32_t k) { return Solid(k == 10 ? kWhite : kBlack); }, 30).generalTransitions,
            2);
}

// Flashing over the limit is held to six transitions (three flashes) in any
// second, by blends toward the previous shown frame.
TEST(FlashGuardTest, HoldsFlashingToThreeFlashesASecond) {
  const struct {
    const char* name;
    Scene scene;
  } cases[] = {
      {"black and white at 10 Hz", [](int32_t k) { return Solid(k / 3 % 2 ? kWhite : kBlack); }},
      {"white every other frame", [](int32_t k) { return Solid(k % 2 ? kWhite : kBlack); }},
      {"half the frame at 10 Hz",
       [](int32_t k) { return Part(k / 3 % 2 ? kWhite : kBlack, kBlack, 50); }},
      {"red and black at 10 Hz", [](int32_t k) { return Solid(k / 3 % 2 ? kRed : kBlack); }},
      // Two halves in opposite phase: as much gets lighter as darker.
      {"halves swapping",
       [](int32_t k) { return k / 3 % 2 ? Part(kWhite, kBlack, 50) : Part(kBlack, kWhite, 50); }},
  };
  for (const auto& c : cases) {
    const GuardRun off = Play(c.scene, 180, false);
    EXPECT_GT(off.mostInOneSecond, FlashGuard::kMaxTransitionsPerSecond) << c.name;
    EXPECT_EQ(off.blended, 0) << c.name;
    EXPECT_EQ(off.shown, Rendered(c.scene, 180)) << c.name << ": measuring alone changed frames";
    const GuardRun on = Play(c.scene, 180);
    EXPECT_LE(on.mostInOneSecond, FlashGuard::kMaxTransitionsPerSecond) << c.name;
    EXPECT_GT(on.blended, 0) << c.name;
    // The first six transitions pass untouched (every scene changes at the
    // latest every third frame).
    for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(on.shown[k], c.scene(k)) << c.name << " frame " << k;
  }
}

// Red flashes count on their own: a saturated red against a dark red of
// nearly the same luminance is no general flash but is a red flash.
TEST(FlashGuardTest, CountsRedFlashesOnTheirOwn) {
  const Scene scene = [](int32_t k) { return Solid(k / 3 % 2 ? kRed : 0x800000); };
  const GuardRun off = Play(scene, 120, false);
  EXPECT_GT(off.redTransitions, 2 * FlashGuard::kMaxTransitionsPerSecond);
  const GuardRun on = Play(scene, 120);
  EXPECT_LE(on.mostInOneSecond, FlashGuard::kMaxTransitionsPerSecond);
  EXPECT_GT(on.blended, 0);
  // A blue flicker of the same size is no red flash.
  const GuardRun blue =
      Play([](int32_t k) { return Solid(k / 3 % 2 ? 0x0000FF : 0x000080); }, 120, false);
  EXPECT_EQ(blue.redTransitions, 0);
}

// A blended frame lies between the previous shown frame and the new one, and
// once the flashing stops the picture reaches the rendered frame again.
TEST(FlashGuardTest, BlendsTowardThePreviousShownFrameAndRecovers) {
  const Scene scene = [](int32_t k) {
    return Solid(k < 120 ? (k / 3 % 2 ? kWhite : kBlack) : kBlack);
  };
  const GuardRun on = Play(scene, 240);
  for (int32_t k = 1; k < 240; ++k) {
    const uint32_t shown = on.shown[k][0] & 0xFF;
    const uint32_t previous = on.shown[k - 1][0] & 0xFF;
    const uint32_t rendered = scene(k)[0] & 0xFF;
    EXPECT_GE(shown, std::min(previous, rendered)) << k;
    EXPECT_LE(shown, std::max(previous, rendered)) << k;
  }
  EXPECT_EQ(on.shown.back(), Solid(kBlack));
}

TEST(FlashGuardTest, StartsAfreshOnANewSizeAndIgnoresEmptyFrames) {
  FlashGuard guard;
  EXPECT_EQ(guard.Filter(nullptr, kWidth, kHeight, kStartMs), nullptr);
  const Frame white = Solid(kWhite);
  EXPECT_EQ(guard.Filter(white.data(), 0, kHeight, kStartMs), white.data());
  // Flash until the guard blends, then a frame of another size passes.
  uint32_t now = kStartMs;
  bool blended = false;
  for (int32_t k = 0; k < 30 && !blended; ++k, now += kFrameMs) {
    const Frame frame = Solid(k % 2 ? kWhite : kBlack);
    guard.Filter(frame.data(), kWidth, kHeight, now);
    blended = guard.LastFrame().blended;
  }
  ASSERT_TRUE(blended);
  const Frame small(16 * 16, kWhite);
  EXPECT_EQ(guard.Filter(small.data(), 16, 16, now), small.data());
}

}  // namespace
}  // namespace sondrel

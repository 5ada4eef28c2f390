#include "tools/kxvtool/picture_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/flash_guard.h"
#include "tools/kxvtool/frame_driver.h"

namespace sondrel::kxvtool {
namespace {

constexpr uint32_t kColourMask = 0x00FFFFFFu;
constexpr double kFullScale = 255;
// A flash is a pair of opposing transitions, as flashcheck counts them.
constexpr double kTransitionsPerFlash = 2;

bool IsLit(uint32_t pixel) {
  return (pixel >> 16 & 0xFF) > kLitAbove || (pixel >> 8 & 0xFF) > kLitAbove ||
         (pixel & 0xFF) > kLitAbove;
}

// The largest share of the frame one lit colour covers, exact whenever it is
// above a third: two counters of the frequent-items count find every colour
// that covers more than a third, and a second pass counts them.
double LargestLitColourShare(const uint32_t* pixels, size_t count) {
  uint32_t candidate[2] = {0, 0};
  size_t weight[2] = {0, 0};
  for (size_t i = 0; i < count; ++i) {
    const uint32_t colour = pixels[i] & kColourMask;
    if (!IsLit(colour)) continue;
    if (weight[0] > 0 && candidate[0] == colour) {
      ++weight[0];
    } else if (weight[1] > 0 && candidate[1] == colour) {
      ++weight[1];
    } else if (weight[0] == 0) {
      candidate[0] = colour;
      weight[0] = 1;
    } else if (weight[1] == 0) {
      candidate[1] = colour;
      weight[1] = 1;
    } else {
      --weight[0];
      --weight[1];
    }
  }
  size_t found[2] = {0, 0};
  for (size_t i = 0; i < count; ++i) {
    const uint32_t colour = pixels[i] & kColourMask;
    for (int c = 0; c < 2; ++c) found[c] += weight[c] > 0 && colour == candidate[c] ? 1 : 0;
  }
  return static_cast<double>(std::max(found[0], found[1])) / static_cast<double>(count);
}

// The most flashes within any one window of the guard, from the ticks of one
// kind's transitions.
double MostFlashesPerWindow(const std::vector<uint32_t>& ticks) {
  size_t first = 0, most = 0;
  for (size_t last = 0; last < ticks.size(); ++last) {
    while (ticks[last] - ticks[first] >= FlashGuard::kWindowMs) ++first;
    most = std::max(most, last - first + 1);
  }
  return static_cast<double>(most) / kTransitionsPerFlash;
}

// One frame's sums: its lit pixels, all its channels, and the change of
// every channel from `previous` (a frame of the same size, or null).
struct FrameSums {
  size_t lit = 0;
  uint64_t channels = 0;
  uint64_t change = 0;
};

FrameSums SumFrame(const uint32_t* pixels, size_t count, const uint32_t* previous) {
  FrameSums sums;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const int32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
    sums.lit += IsLit(p) ? 1 : 0;
    sums.channels += static_cast<uint64_t>(r + g + b);
    if (previous != nullptr) {
      const uint32_t q = previous[i];
      sums.change += static_cast<uint64_t>(std::abs(r - static_cast<int32_t>(q >> 16 & 0xFF)) +
                                           std::abs(g - static_cast<int32_t>(q >> 8 & 0xFF)) +
                                           std::abs(b - static_cast<int32_t>(q & 0xFF)));
    }
  }
  return sums;
}

// How far the mean brightness of the beat's phases (those with frames)
// swings from the darkest to the brightest, as a share of their mean.
double BeatSwing(const std::vector<double>& phaseBrightness,
                 const std::vector<int32_t>& phaseFrames) {
  double low = 1e300, high = -1e300, sum = 0;
  int32_t used = 0;
  for (size_t at = 0; at < phaseFrames.size(); ++at) {
    if (phaseFrames[at] == 0) continue;
    const double mean = phaseBrightness[at] / phaseFrames[at];
    low = std::min(low, mean);
    high = std::max(high, mean);
    sum += mean;
    ++used;
  }
  const double mean = used > 0 ? sum / used : 0;
  return mean > 0 ? (high - low) / mean : 0;
}

}  // namespace

bool MeasurePicture(const char* file, const MeasureRun& run, PictureFigures* figures,
                    std::string* what, std::string* why) {
  FrameDriver driver;
  if (!driver.Open(file, nullptr, run.fps, what, why)) return false;
  const auto firstFrame = static_cast<uint64_t>(std::llround(run.firstSecond * run.fps));
  const auto endFrame =
      std::max(firstFrame + 1, static_cast<uint64_t>(std::llround(run.lastSecond * run.fps)));
  // The beat's period in frames: each frame is judged at its phase within it.
  const int32_t phases =
      std::max(1, static_cast<int32_t>(std::lround(kTestSignalBeatSeconds * run.fps)));
  std::vector<double> phaseBrightness(static_cast<size_t>(phases), 0);
  std::vector<int32_t> phaseFrames(static_cast<size_t>(phases), 0);
  std::vector<uint32_t> previous;
  std::vector<uint32_t> generalTicks, redTicks;
  FlashGuard guard(false);
  double lit = 0, motion = 0;
  uint64_t judged = 0, compared = 0;
  *figures = PictureFigures{};
  const PixelRect rect{0, 0, run.width, run.height};
  for (uint64_t k = 0; k < endFrame; ++k) {
    driver.Render(k, rect);
    const uint32_t tick = driver.Now();
    int32_t w = 0, h = 0;
    const uint32_t* pixels = driver.Pixels(&w, &h);
    if (pixels == nullptr) continue;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    guard.Filter(pixels, w, h, tick);
    if (k < firstFrame) {
      if (k + 1 == firstFrame) previous.assign(pixels, pixels + count);
      continue;
    }
    if (guard.LastFrame().general) generalTicks.push_back(tick);
    if (guard.LastFrame().red) redTicks.push_back(tick);

    const bool hasPrevious = previous.size() == count;
    const FrameSums sums = SumFrame(pixels, count, hasPrevious ? previous.data() : nullptr);
    const double pixelCount = static_cast<double>(count);
    lit += static_cast<double>(sums.lit) / pixelCount;
    if (hasPrevious) {
      motion += static_cast<double>(sums.change) / (pixelCount * 3 * kFullScale);
      ++compared;
    }
    const double t = static_cast<double>(k) / run.fps;
    const auto phase =
        std::min<int32_t>(phases - 1, static_cast<int32_t>(std::fmod(t, kTestSignalBeatSeconds) /
                                                           kTestSignalBeatSeconds * phases));
    phaseBrightness[static_cast<size_t>(phase)] +=
        static_cast<double>(sums.channels) / (pixelCount * 3 * kFullScale);
    ++phaseFrames[static_cast<size_t>(phase)];
    figures->flatField = std::max(figures->flatField, LargestLitColourShare(pixels, count));
    previous.assign(pixels, pixels + count);
    ++judged;
  }
  if (judged == 0) return true;
  figures->lit = lit / static_cast<double>(judged);
  figures->motion = compared > 0 ? motion / static_cast<double>(compared) : 0;
  figures->beat = BeatSwing(phaseBrightness, phaseFrames);
  figures->flashes = std::max(MostFlashesPerWindow(generalTicks), MostFlashesPerWindow(redTicks));
  return true;
}

RuleResults JudgePicture(const PictureFigures& figures) {
  RuleResults rules;
  rules.lit = figures.lit >= kMinLit;
  rules.motion = figures.motion >= kMinMotion;
  rules.beat = figures.beat >= kMinBeat;
  rules.flatField = figures.flatField <= kMaxFlatField;
  rules.flashes = figures.flashes <= kMaxFlashesPerSecond;
  return rules;
}

bool FillsWithMovingColour(const PictureFigures& figures) {
  return figures.lit >= kFilledLit && figures.motion >= kFilledMotion;
}

std::string DescribeFigures(const PictureFigures& figures) {
  const RuleResults rules = JudgePicture(figures);
  const auto verdict = [](bool kept) { return kept ? "PASS" : "FAIL"; };
  char text[200];
  std::snprintf(text, sizeof text,
                "lit %.3f %s  motion %.4f %s  beat %.3f %s  flat %.3f %s  flashes %.1f %s",
                figures.lit, verdict(rules.lit), figures.motion, verdict(rules.motion),
                figures.beat, verdict(rules.beat), figures.flatField, verdict(rules.flatField),
                figures.flashes, verdict(rules.flashes));
  return text;
}

}  // namespace sondrel::kxvtool

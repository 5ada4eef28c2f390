// kxvtool flashcheck: draws a visualization on simulated time and counts its
// flashes as the display's photosensitivity guard judges them, with the
// guard off and on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/flash_guard.h"
#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "tools/kxvtool/frame_driver.h"

namespace sondrel::kxvtool {
namespace {

constexpr const char* kCommand = "flashcheck";
constexpr double kDefaultSeconds = 10;
// These bounds are the range that the --seconds error names.
constexpr double kMinSeconds = 0.001;
constexpr double kMaxSeconds = 100000;
// A flash is a pair of opposing transitions.
constexpr double kTransitionsPerFlash = 2;

void PrintHelp() {
  std::printf(
      "usage: kxvtool flashcheck FILE [--audio SONG] [--seconds N] [--size WxH] [--fps F]\n"
      "\n"
      "Renders FILE on simulated time, as render does (the built-in test signal unless\n"
      "--audio is given; defaults: --seconds 10, --size 320x240, --fps 60), and counts\n"
      "its flashes as the display's photosensitivity guard judges them: general flashes\n"
      "(a change of a tenth of the relative luminance over more than a quarter of the\n"
      "frame, the darker state below 0.8) and red flashes (saturated red). A flash is a\n"
      "pair of opposing changes, so one change counts half. Prints two lines,\n"
      "  off MAX MEAN\n"
      "  on MAX MEAN\n"
      "with the guard off and on: the most flashes within any one second and the mean\n"
      "per second, of whichever kind flashes more. The guard allows at most 3.0.\n");
}

// Flash figures of one kind from the ticks of its transitions.
struct Figures {
  double most = 0;
  double mean = 0;
};

// Slides a window over the ticks, which arrive in frame order. first moves on while the span
// reaches kWindowMs, so a window holds only ticks less than kWindowMs apart. With a 1000 ms
// window, ticks 0, 500, 999, 1000 give at most three transitions, which is 1.5 flashes. No ticks
// give 0 and 0.
Figures Measure(const std::vector<uint32_t>& ticks, double seconds) {
  Figures figures;
  size_t first = 0;
  size_t most = 0;
  for (size_t last = 0; last < ticks.size(); ++last) {
    while (ticks[last] - ticks[first] >= FlashGuard::kWindowMs) ++first;
    most = std::max(most, last - first + 1);
  }
  figures.most = static_cast<double>(most) / kTransitionsPerFlash;
  // The mean spreads all transitions over the run: 12 transitions over 10 s give 0.6 flashes per
  // second.
  figures.mean = static_cast<double>(ticks.size()) / kTransitionsPerFlash / seconds;
  return figures;
}

// What one guard saw over the run.
struct Watch {
  // limit is passed to the guard, so "off" and "on" differ only in that flag.
  explicit Watch(bool limit) : guard(limit) {}
  FlashGuard guard;
  std::vector<uint32_t> general;
  std::vector<uint32_t> red;

  // Each frame adds at most one tick per kind, taken from the guard's judgement of that frame.
  void Feed(const uint32_t* pixels, int32_t width, int32_t height, uint32_t tick) {
    guard.Filter(pixels, width, height, tick);
    if (guard.LastFrame().general) general.push_back(tick);
    if (guard.LastFrame().red) red.push_back(tick);
  }
  void Print(const char* label, double seconds) const {
    const Figures g = Measure(general, seconds);
    const Figures r = Measure(red, seconds);
    // Each figure is the larger of the two kinds on its own, so the most and the mean may come
    // from different kinds.
    std::printf("%s %.1f %.1f\n", label, std::max(g.most, r.most), std::max(g.mean, r.mean));
  }
};

}  // namespace

int RunFlashcheck(int argc, char** argv) {
  const char* file = nullptr;
  const char* audio = nullptr;
  double seconds = kDefaultSeconds;
  int32_t width = 320, height = 240;
  double fps = 60;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    // Any argument that starts with "--" takes the next one as its value; anything else, even
    // "-x", is FILE.
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return UsageError(kCommand, arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--audio") {
        audio = value;
      } else if (arg == "--seconds") {
        if (!ParseNumber(value, kMinSeconds, kMaxSeconds, &seconds)) {
          return UsageError(kCommand, "--seconds takes a time from 0.001 to 100000");
        }
      } else if (arg == "--size") {
        if (!ParseFrameSize(value, &width, &height)) {
          return UsageError(kCommand, "--size takes WxH, for example 320x240");
        }
      } else if (arg == "--fps") {
        if (!ParseNumber(value, kMinFps, kMaxFps, &fps)) {
          return UsageError(kCommand, "--fps takes a rate from 1 to 1000");
        }
      } else {
        return UsageError(kCommand, "unknown option " + arg);
      }
      continue;
    }
    if (file) return UsageError(kCommand, "more than one FILE");
    file = argv[i];
  }
  if (!file) return UsageError(kCommand, "no FILE to check");
  std::string what, why;
  if (!CheckInputFile(file, &why)) return Failure(file, why);
  // The audio file is checked the same way before anything is rendered.
  if (audio && !CheckInputFile(audio, &why)) return Failure(audio, why);

  FrameDriver driver;
  if (!driver.Open(file, audio, fps, &what, &why)) return Failure(what, why);
  // The guard never writes the frame it judges, so one rendering serves both.
  Watch off(false), on(true);
  // The frame count is seconds times fps, rounded, but at least one: 10 s at 60 fps gives 600
  // frames, while 0.001 s at 60 fps rounds to 0 and gives 1.
  const auto frames = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(seconds * fps)));
  const PixelRect rect{0, 0, width, height};
  for (uint64_t k = 0; k < frames; ++k) {
    driver.Render(k, rect);
    const uint32_t tick = driver.Now();
    int32_t w = 0, h = 0;
    const uint32_t* pixels = driver.Pixels(&w, &h);
    // A root buffer with no size gives no pixels; the frame is skipped but still counts in the
    // duration.
    if (pixels == nullptr) continue;
    off.Feed(pixels, w, h, tick);
    on.Feed(pixels, w, h, tick);
  }
  // The duration comes from the frame count, not from --seconds, so the rounding carries into the
  // means: one frame at 60 fps is 1/60 s.
  const double simulated = static_cast<double>(frames) / fps;
  off.Print("off", simulated);
  on.Print("on", simulated);
  return 0;
}

}  // namespace sondrel::kxvtool

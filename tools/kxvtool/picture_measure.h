// How a visualization fills the picture (MeasurePicture, JudgePicture),
// judged over frames drawn on simulated time with the built-in test signal.
// Shared by `kxvtool measure` and the test over every shipped visualization.
#pragma once

#include <cstdint>
#include <string>

namespace sondrel::kxvtool {

// What a measure draws: width x height, frames from firstSecond (inclusive)
// to lastSecond (exclusive) at fps. Earlier frames are drawn but not judged.
struct MeasureRun {
  int32_t width = 480;
  int32_t height = 270;
  double fps = 60;
  double firstSecond = 2;
  double lastSecond = 8;
};

// The figures of one run. Shares are fractions of the picture's pixels;
// changes are fractions of a channel's full scale (255).
struct PictureFigures {
  double lit = 0;        // mean share of pixels with a channel above kLitAbove
  double motion = 0;     // mean absolute change per channel, frame to frame
  double beat = 0;       // (max - min) / mean of the brightness folded on the beat
  double flatField = 0;  // largest share one lit colour covers in any frame
  double flashes = 0;    // most flashes within any one second, guard off
};

// The rules a shipped visualization keeps.
inline constexpr uint32_t kLitAbove = 24;  // a channel above this is lit
inline constexpr double kMinLit = 0.08;
inline constexpr double kMinMotion = 0.004;
inline constexpr double kMinBeat = 0.05;
inline constexpr double kMaxFlatField = 0.40;
inline constexpr double kMaxFlashesPerSecond = 3;
// A visualization fills the screen with moving colour at these.
inline constexpr double kFilledLit = 0.30;
inline constexpr double kFilledMotion = 0.01;
// The built-in test signal's beat: 120 a minute.
inline constexpr double kTestSignalBeatSeconds = 0.5;

// Draws `file` through FrameDriver with the built-in test signal and judges
// the frames of `run`. False with *what and *why for `kxvtool: WHAT: WHY`
// when the file cannot be loaded.
bool MeasurePicture(const char* file, const MeasureRun& run, PictureFigures* figures,
                    std::string* what, std::string* why);

// Which rules `figures` keeps.
struct RuleResults {
  bool lit = false;
  bool motion = false;
  bool beat = false;
  bool flatField = false;
  bool flashes = false;
  bool All() const { return lit && motion && beat && flatField && flashes; }
};
RuleResults JudgePicture(const PictureFigures& figures);
bool FillsWithMovingColour(const PictureFigures& figures);

// "lit 0.412 PASS  motion 0.0213 PASS  beat 0.083 PASS  flat 0.012 PASS
// flashes 0.5 PASS" on one line: each figure and whether its rule is kept.
std::string DescribeFigures(const PictureFigures& figures);

}  // namespace sondrel::kxvtool

// kxvtool measure: judges how visualizations fill the picture with the
// built-in test signal, one line per file.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "tools/kxvtool/picture_measure.h"

namespace sondrel::kxvtool {
namespace {

constexpr const char* kCommand = "measure";

void PrintHelp() {
  std::printf(
      "usage: kxvtool measure [--size WxH] FILE...\n"
      "\n"
      "Renders each FILE with the built-in test signal at 60 frames a second\n"
      "(default --size 480x270) and judges the frames from 2 s to 8 s. Prints one\n"
      "line per file,\n"
      "  FILE lit L PASS|FAIL  motion M ...  beat B ...  flat F ...  flashes X ...\n"
      "  L  mean share of pixels with a channel above 24 (at least 0.08)\n"
      "  M  mean absolute change per channel between frames, of full scale (0.004)\n"
      "  B  the mean brightness folded onto the signal's beat, (max - min) / mean\n"
      "     (at least 0.05)\n"
      "  F  the largest share of one frame that one colour other than black covers\n"
      "     (at most 0.40; exact above a third)\n"
      "  X  the most flashes within one second, as flashcheck counts them with the\n"
      "     guard off (at most 3.0)\n"
      "and \"filled\" after a file that fills the screen with moving colour (lit at\n"
      "least 0.30 and motion at least 0.01). Exits 1 when any file fails a rule.\n");
}

}  // namespace

int RunMeasure(int argc, char** argv) {
  MeasureRun run;
  std::vector<const char*> files;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return UsageError(kCommand, arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--size") {
        if (!ParseFrameSize(value, &run.width, &run.height)) {
          return UsageError(kCommand, "--size takes WxH, for example 480x270");
        }
      } else {
        return UsageError(kCommand, "unknown option " + arg);
      }
      continue;
    }
    files.push_back(argv[i]);
  }
  if (files.empty()) return UsageError(kCommand, "no FILE to measure");
  bool allKept = true;
  for (const char* file : files) {
    std::string what, why;
    if (!CheckInputFile(file, &why)) return Failure(file, why);
    PictureFigures figures;
    if (!MeasurePicture(file, run, &figures, &what, &why)) return Failure(what, why);
    allKept = allKept && JudgePicture(figures).All();
    std::printf("%s %s%s\n", Printable(file).c_str(), DescribeFigures(figures).c_str(),
                FillsWithMovingColour(figures) ? " filled" : "");
    std::fflush(stdout);
  }
  return allKept ? 0 : kExitFailure;
}

}  // namespace sondrel::kxvtool

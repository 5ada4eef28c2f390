// kxvtool milkcheck: every .milk preset under a folder loaded, its equation
// blocks compiled and 3 s of the built-in test signal drawn at 160 x 120; one
// line per preset that fails, then a summary line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/layer.h"
#include "engine/visualization.h"
#include "engine/visualization_milk.h"
#include "expr/milk_program.h"
#include "feed/play_source.h"
#include "platform/file.h"
#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "tools/kxvtool/frame_driver.h"
#include "tools/kxvtool/picture_measure.h"

namespace sondrel::kxvtool {
namespace {

constexpr const char* kCommand = "milkcheck";
constexpr double kSeconds = 3;
constexpr double kFps = 60;
constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;
// A preset is lit when a frame of its last second has this share of its
// pixels with a channel above kLitAbove.
constexpr double kLitShare = 0.01;

void PrintHelp() {
  std::printf(
      "usage: kxvtool milkcheck DIR\n"
      "\n"
      "Checks every .milk preset in DIR and the folders below it: loads it, compiles\n"
      "each equation block, and draws 3 s of the built-in test signal at 160x120 at\n"
      "60 frames a second. Prints one line for each preset that fails,\n"
      "  PATH: load: WHY\n"
      "  PATH: compile: BLOCK: line L column C: WHY\n"
      "  PATH: throws: WHY\n"
      "  PATH: black\n"
      "(black: no frame of the last second has 1%% of its pixels lit), then\n"
      "  milkcheck: N presets, N load, N compile, N lit, N with shaders\n"
      "where compile counts the presets whose blocks all compiled and lit those drawn\n"
      "lit; pixel shaders are left out, as the engine leaves them out.\n");
}

// Line and column (1-based) of a byte column in a block's text, whose lines
// are joined by "\n".
std::string Position(const std::string& code, int column) {
  if (column <= 0) return "";
  int line = 1;
  size_t lineStart = 0;
  const size_t at = std::min(code.size(), static_cast<size_t>(column - 1));
  for (size_t i = 0; i < at; ++i) {
    if (code[i] == '\n') ++line, lineStart = i + 1;
  }
  return "line " + std::to_string(line) + " column " + std::to_string(at - lineStart + 1) + ": ";
}

// Prints a line for each equation block that does not compile; true when all do.
bool CompileBlocks(const std::string& file, const MilkPropertyPairs& pairs) {
  bool all = true;
  for (const auto& [name, code] : pairs) {
    if (!IsMilkBlockName(name) || IsMilkShaderName(name)) continue;
    milk::Scope scope;
    milk::Program program;
    if (!program.Compile(code, scope)) {
      all = false;
      std::printf("%s: compile: %s: %s%s\n", Printable(file).c_str(), name.c_str(),
                  Position(code, program.Error().column).c_str(),
                  Printable(program.Error().reason).c_str());
    }
  }
  return all;
}

double LitShare(Visualization& visualization) {
  FrameBuffer& buffer = visualization.RootBuffer();
  SondrelSize size{};
  buffer.GetSize(&size);
  const auto* pixels = static_cast<const uint32_t*>(buffer.GetBits(0));
  if (pixels == nullptr || size.cx <= 0 || size.cy <= 0) return 0;
  const size_t count = static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy);
  size_t lit = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    if (((p >> 16) & 0xFF) > kLitAbove || ((p >> 8) & 0xFF) > kLitAbove || (p & 0xFF) > kLitAbove) {
      ++lit;
    }
  }
  return static_cast<double>(lit) / static_cast<double>(count);
}

struct Totals {
  long presets = 0, load = 0, compile = 0, lit = 0, shaders = 0;
};

}  // namespace

int RunMilkcheck(int argc, char** argv) {
  const char* folder = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg.rfind("--", 0) == 0) return UsageError(kCommand, "unknown option " + arg);
    if (folder) return UsageError(kCommand, "more than one DIR");
    folder = argv[i];
  }
  if (!folder) return UsageError(kCommand, "no DIR to check");
  FileInfo info;
  if (!FindFile(folder, &info) || !info.isFolder) return Failure(folder, "no such folder");
  std::vector<std::string> files = ListFilesRecursive(folder, "*.milk");
  std::sort(files.begin(), files.end());

  FrameDriver driver;
  std::string why;
  if (!driver.Start(MakeSynthSource(kSynthRate, kFps), kFps, TestSignalInfo(), &why)) {
    return Failure(kCommand, "shared memory: " + why);
  }
  Visualization& visualization = driver.GetVisualization();
  std::string threw;
  visualization.SetIsolationObserver([&threw](Layer& layer) { threw = layer.IsolationReason(); });

  const auto frames = static_cast<uint64_t>(kSeconds * kFps);
  const auto firstJudged = static_cast<uint64_t>((kSeconds - 1) * kFps);
  const PixelRect rect{0, 0, kWidth, kHeight};
  Totals totals;
  for (const std::string& file : files) {
    ++totals.presets;
    const std::string shown = Printable(file);
    if (visualization.Load(file) != 0) {
      std::printf("%s: load: %s\n", shown.c_str(), Printable(visualization.LoadError()).c_str());
      continue;
    }
    ++totals.load;
    Layer* layer = FindMilkLayer(visualization.RootList());
    const MilkPropertyPairs pairs = layer ? MilkPairsOf(*layer) : MilkPropertyPairs{};
    if (MilkHasShaders(pairs)) ++totals.shaders;
    if (CompileBlocks(file, pairs)) ++totals.compile;

    threw.clear();
    double mostLit = 0;
    try {
      for (uint64_t k = 0; k < frames; ++k) {
        driver.Render(k, rect);
        if (k >= firstJudged) mostLit = std::max(mostLit, LitShare(visualization));
      }
    } catch (const std::exception& error) {
      threw = error.what();
    }
    if (!threw.empty()) std::printf("%s: throws: %s\n", shown.c_str(), Printable(threw).c_str());
    if (mostLit >= kLitShare) {
      ++totals.lit;
    } else {
      std::printf("%s: black\n", shown.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("milkcheck: %ld presets, %ld load, %ld compile, %ld lit, %ld with shaders\n",
              totals.presets, totals.load, totals.compile, totals.lit, totals.shaders);
  return 0;
}

}  // namespace sondrel::kxvtool

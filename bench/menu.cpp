// Building the display's visualization menu over a module folder of 10,000
// files in 1,000 folders, beside the standard library's own recursive walk
// of the same tree (what any menu over these files must at least do), and
// the ratio of the two; then the same menu with a preset folder of 3,450
// presets, listed anew (the folder changed) and as kept from the last menu.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/time.h>

#include "host/display_settings.h"
#include "host/preset_menu.h"
#include "host/ravevudared.h"
#include "host/text_menu_builder.h"

namespace {

// These give 1,000 leaf folders of 10 files each, so the tree holds 10,000 .kxv files; kPresets
// sets how many .milk files the separate preset folder gets.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 10;
constexpr int kPresets = 3450;

// The tree, made once: 100 folders of 10 subfolders, each holding 10 files.
struct Tree {
  Tree() {
    char pattern[] = "/tmp/sondrel-menu-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX of the array in place and returns it; the trailing slash lets
    // each later path be made by plain concatenation.
    root = std::string(::mkdtemp(pattern)) + "/";
    ::setenv("SONDREL_REGISTRY", (root + "registry").c_str(), 1);
    for (int folder = 0; folder < kFolders; ++folder) {
      // Folder 37, for example, becomes "Group 3/Set 7/", giving 100 groups of 10 sets.
      const std::string path = root + "Group " + std::to_string(folder / 10) + "/Set " +
                               std::to_string(folder % 10) + "/";
      std::filesystem::create_directories(path);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        // The temporary stream writes and closes at the end of the statement, so every file is
        // complete before any benchmark reads the tree.
        std::ofstream(path + "Visual " + std::to_string(file) + ".kxv") << "<KXV Version=\"1.0\"/>";
      }
    }
    // The presets get their own temporary folder outside the root, so the recursive walk and the
    // plain menu never see them; the pattern is a member array because mkdtemp rewrites it in
    // place.
    presets = std::string(::mkdtemp(presetPattern)) + "/";
    for (int preset = 0; preset < kPresets; ++preset) {
      // The modulo spreads the presets over 97 author names: preset 100 becomes "Author 3 - Preset
      // 100.milk".
      std::ofstream(presets + "Author " + std::to_string(preset % 97) + " - Preset " +
                    std::to_string(preset) + ".milk")
          << "[preset00]\nzoom=1\n";
    }
    sondrel::RegistryKey display;
    display.Create(sondrel::HKEY_CURRENT_USER, sondrel::DisplaySettings::kKey);
  }
  ~Tree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::remove_all(presets, ignored);
  }
  std::string root;
  char presetPattern[40] = "/tmp/sondrel-menu-presets-XXXXXX";
  std::string presets;
};

// The function-local static builds the tree on first call and removes it at program exit, after
// every benchmark has finished.
Tree& TheTree() {
  static Tree tree;
  return tree;
}

// RatioReporter sets these and main reads them; a value left at 0 means that benchmark did not
// run, and main then prints no ratio for it.
double menuSeconds = 0;
double walkSeconds = 0;
double presetsListedSeconds = 0;
double presetsKeptSeconds = 0;

void BM_BuildMenu(benchmark::State& state) {
  // An empty preset setting gives the menu without presets, whatever an earlier benchmark left
  // behind.
  sondrel::DisplaySettings::WriteText(sondrel::kPresetFoldersSetting, "");
  sondrel::RAVevUdared* control = sondrel::RAVevUdared::Create();
  control->SetVisualizationRoot(TheTree().root);
  size_t lines = 0;
  for (auto _ : state) {
    sondrel::TextMenuBuilder menu;
    control->BuildMenu(&menu);
    lines = menu.Text().size();
    benchmark::DoNotOptimize(lines);
  }
  control->Release();
  state.counters["files"] = kFolders * kFilesPerFolder;
}

// The menu with the preset folder; `changed` touches the folder before each
// menu, so that its presets are listed and sorted again.
void BuildMenuWithPresets(benchmark::State& state, bool changed) {
  TheTree();
  sondrel::DisplaySettings::WriteText(sondrel::kPresetFoldersSetting, TheTree().presets);
  sondrel::RAVevUdared* control = sondrel::RAVevUdared::Create();
  control->SetVisualizationRoot(TheTree().root);
  size_t lines = 0;
  long touch = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      // Each iteration sets both times to one second later than the last (1, 2, 3, …), so the
      // folder always looks changed; timing is paused so that utimes itself is not counted.
      const timeval times[2] = {{++touch, 0}, {touch, 0}};
      ::utimes(TheTree().presets.c_str(), times);
      state.ResumeTiming();
    }
    sondrel::TextMenuBuilder menu;
    control->BuildMenu(&menu);
    lines = menu.Text().size();
    benchmark::DoNotOptimize(lines);
  }
  control->Release();
  // The setting is cleared again so that a benchmark run afterwards builds its menu without
  // presets.
  sondrel::DisplaySettings::WriteText(sondrel::kPresetFoldersSetting, "");
  state.counters["presets"] = kPresets;
}
void BM_BuildMenuPresetsListed(benchmark::State& state) { BuildMenuWithPresets(state, true); }
void BM_BuildMenuPresetsKept(benchmark::State& state) { BuildMenuWithPresets(state, false); }

void BM_RecursiveWalk(benchmark::State& state) {
  for (auto _ : state) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TheTree().root)) {
      if (entry.is_regular_file() && entry.path().extension() == ".kxv") ++files;
    }
    benchmark::DoNotOptimize(files);
  }
}

// Remembers each benchmark's seconds per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The adjusted time comes in the run's unit, milliseconds here, so 12.5 ms divided by 1000
      // gives 0.0125 s.
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // This is an exact match because find would also match the two BM_BuildMenuPresets names;
      // for the others any name containing the text counts, and the last run reported wins.
      if (run.benchmark_name() == "BM_BuildMenu") menuSeconds = seconds;
      if (run.benchmark_name().find("RecursiveWalk") != std::string::npos) walkSeconds = seconds;
      if (run.benchmark_name().find("PresetsListed") != std::string::npos)
        presetsListedSeconds = seconds;
      if (run.benchmark_name().find("PresetsKept") != std::string::npos)
        presetsKeptSeconds = seconds;
    }
  }
};

}  // namespace

BENCHMARK(BM_BuildMenu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecursiveWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildMenuPresetsListed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildMenuPresetsKept)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Building the tree before any benchmark keeps its creation out of every measurement.
  TheTree();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both are checked so that no division by zero happens when a filter skipped one of them.
  if (menuSeconds > 0 && walkSeconds > 0) {
    std::printf("\nmenu of %d files: %.1f ms, %.2f x the recursive walk\n",
                kFolders * kFilesPerFolder, menuSeconds * 1e3, menuSeconds / walkSeconds);
  }
  if (menuSeconds > 0 && presetsListedSeconds > 0 && presetsKeptSeconds > 0) {
    std::printf("with %d presets: %.1f ms listed anew, %.1f ms kept (%.2f x the menu without)\n",
                kPresets, presetsListedSeconds * 1e3, presetsKeptSeconds * 1e3,
                presetsKeptSeconds / menuSeconds);
  }
  benchmark::Shutdown();
  return 0;
}

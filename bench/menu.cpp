// Building the display's visualization menu over a module folder of 10,000
// files in 1,000 folders, beside the standard library's own recursive walk
// of the same tree (what any menu over these files must at least do), and
// the ratio of the two.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/display_settings.h"
#include "host/ravevudared.h"
#include "host/text_menu_builder.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 10;

// The tree, made once: 100 folders of 10 subfolders, each holding 10 files.
struct Tree {
  Tree() {
    char pattern[] = "/tmp/sondrel-menu-bench-XXXXXX";
    root = std::string(::mkdtemp(pattern)) + "/";
    ::setenv("SONDREL_REGISTRY", (root + "registry").c_str(), 1);
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string path =
          root + "Group " + std::to_string(folder / 10) + "/Set " + std::to_string(folder % 10) + "/";
      std::filesystem::create_directories(path);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        std::ofstream(path + "Visual " + std::to_string(file) + ".kxv") << "<KXV Version=\"1.0\"/>";
      }
    }
  }
  ~Tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

double menuSeconds = 0;
double walkSeconds = 0;

void BM_BuildMenu(benchmark::State& state) {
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
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.benchmark_name().find("BuildMenu") != std::string::npos) menuSeconds = seconds;
      if (run.benchmark_name().find("RecursiveWalk") != std::string::npos) walkSeconds = seconds;
    }
  }
};

}  // namespace

BENCHMARK(BM_BuildMenu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecursiveWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TheTree();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (menuSeconds > 0 && walkSeconds > 0) {
    std::printf("\nmenu of %d files: %.1f ms, %.2f x the recursive walk\n", kFolders * kFilesPerFolder,
                menuSeconds * 1e3, menuSeconds / walkSeconds);
  }
  benchmark::Shutdown();
  return 0;
}

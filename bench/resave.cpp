// Saving a visualization, per megabyte of the file written: the engine's Save
// of N identical layers (a zfx_basic component, or a plug-in this machine
// lacks, kept as read) from 1 to 64 MB, beside the same file built by one
// document edit per element, as saving used to be. Time per MB ("ms_per_MB")
// should stay flat as the file grows; the edits' grows with it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/visualization.h"
#include "format/write_at_path.h"
#include "format/xml_document.h"
#include "platform/file.h"

namespace {

constexpr char kClearScreen[] = "{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}";
constexpr char kAbsent[] = "{00000000-0000-4000-8000-0000000000AB}";
constexpr double kBytesPerMB = 1024.0 * 1024.0;

std::string Layer(const char* guid) {
  return std::string("<Component GUID=\"") + guid +
         "\" Name=\"Clear Screen\">\r\n<Properties>\r\n<OnEquation>on=1</OnEquation>\r\n"
         "<Color>0x000000</Color>\r\n</Properties>\r\n</Component>\r\n";
}

std::string TempPath(const char* what) {
  return "/tmp/bench-resave-" + std::to_string(::getpid()) + "-" + what + ".kxv";
}

// A file of about `megabytes` MB of identical layers.
std::string FileOf(const char* guid, double megabytes) {
  const std::string layer = Layer(guid);
  const size_t count = static_cast<size_t>(megabytes * kBytesPerMB) / layer.size();
  std::string text = "<KXV Version=\"1.0\">\r\n";
  text.reserve(count * layer.size() + 32);
  for (size_t i = 0; i < count; ++i) text += layer;
  return text + "</KXV>\r\n";
}

void Resave(benchmark::State& state, const char* guid) {
  const std::string in = TempPath("in");
  const std::string out = TempPath("out");
  if (!sondrel::WriteFileAtomically(in, FileOf(guid, static_cast<double>(state.range(0))))) {
    state.SkipWithError("cannot write the input");
    return;
  }
  sondrel::Visualization visualization;
  if (visualization.Load(in) != 0) {
    state.SkipWithError("cannot load the input");
    return;
  }
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (visualization.Save(out) != 0) state.SkipWithError("cannot save");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sondrel::FileInfo info;
    sondrel::FindFile(out, &info);
    bytes = info.size;
  }
  state.counters["MB"] = static_cast<double>(bytes) / kBytesPerMB;
  state.counters["ms_per_MB"] = seconds * 1000 / static_cast<double>(state.iterations()) /
                                (static_cast<double>(bytes) / kBytesPerMB);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

void BM_ResaveComponents(benchmark::State& state) { Resave(state, kClearScreen); }
void BM_ResaveKeptLayers(benchmark::State& state) { Resave(state, kAbsent); }

// The same text built as saving built it before: one edit of the growing
// document per element, each moving the rest of the text and every offset.
void BM_BuildByEdits(benchmark::State& state) {
  const size_t count =
      static_cast<size_t>(static_cast<double>(state.range(0)) * kBytesPerMB / 1024) /
      Layer(kClearScreen).size();
  size_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    sondrel::XmlDocument document;
    document.AddSibling("KXV", "");
    document.SetAttribute("Version", "1.0");
    for (size_t i = 0; i < count; ++i) {
      document.ResetChild();
      document.AddChild("Component", "");
      document.Enter();
      document.SetAttribute("GUID", kClearScreen);
      document.SetAttribute("Name", "Clear Screen");
      sondrel::WriteAtPath(&document, "Properties\\OnEquation", "on=1", true);
      sondrel::WriteAtPath(&document, "Properties\\Color", "0x000000", true);
      document.Leave();
    }
    bytes = document.Text().size();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  state.counters["MB"] = static_cast<double>(bytes) / kBytesPerMB;
  state.counters["ms_per_MB"] = seconds * 1000 / static_cast<double>(state.iterations()) /
                                (static_cast<double>(bytes) / kBytesPerMB);
}

}  // namespace

// Sizes in MB; the component trees take about 9 KB of memory per layer
// loaded, so they stop at 16 MB.
// clang-format off
BENCHMARK(BM_ResaveComponents)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResaveKeptLayers)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
// Sizes in KB: 256 KB to 1 MB already shows the growth.
BENCHMARK(BM_BuildByEdits)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
// clang-format on

BENCHMARK_MAIN();

// Parse of visualization files by the XML engine beside pugixml parsing the
// same text, in MB/s; the ratio table at the end is ours over pugixml's. Each
// iteration makes a fresh document on both sides, as loading a file does.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <map>
#include <string>

#include <pugixml.hpp>

#include "format/xml_document.h"

namespace {

constexpr size_t kSmallBytes = 20 * 1024;
constexpr size_t kLargeBytes = 2 * 1024 * 1024;

// A file shaped like the ones the editor saves: CRLF lines, no indentation,
// component layers with a few properties and nested groups, escaped equations.
std::string MakeVisualization(size_t bytes) {
  std::string text = "<KXV Version=\"1.0\">\r\n";
  int layer = 0;
  int open = 0;
  while (text.size() < bytes) {
    const std::string n = std::to_string(layer);
    text += "<Component GUID=\"{8F4C2A1E-3B7D-4E91-A6C5-" + std::to_string(100000000000 + layer) +
            "}\" Name=\"Spectrum Bars " + n + "\">\r\n";
    text += "<Properties>\r\n";
    text += "<OnEquation>on=if(t&lt;" + n + ",1,0);t=(t+1)%7;</OnEquation>\r\n";
    text += "<Color>0x00FF8040</Color>\r\n";
    text += "<Speed>" + std::to_string(layer % 17) + ".5</Speed>\r\n";
    text += "<Caption>Bass &amp; treble</Caption>\r\n";
    text += "</Properties>\r\n";
    text += "</Component>\r\n";
    if (layer % 5 == 0) {
      text += "<Layer>\r\n<Properties>\r\n";
      text += "<OnEquation>on=if(beat,rand(50),on-1)</OnEquation>\r\n";
      text += "<ClearEachFrame>1</ClearEachFrame>\r\n";
      text += "<OutputMode>1</OutputMode>\r\n";
      text += "<Rectangle>0,0.5,1,1</Rectangle>\r\n";
      text += "<TransparentColor>0xFFFFFFFF</TransparentColor>\r\n";
      text += "</Properties>\r\n";
      ++open;
    }
    if (layer % 7 == 6) {
      for (; open > 0; --open) text += "</Layer>\r\n";
    }
    ++layer;
  }
  for (; open > 0; --open) text += "</Layer>\r\n";
  text += "</KXV>\r\n";
  return text;
}

const std::string& Text(size_t bytes) {
  static std::map<size_t, std::string> texts;
  std::string& text = texts[bytes];
  if (text.empty()) text = MakeVisualization(bytes);
  return text;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Rates in processor time (user and system, page faults included), so that
// other work on a shared machine does not tilt the ratio.
void Record(benchmark::State& state, const std::string& name, size_t bytes, std::clock_t start) {
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(total));
  if (seconds > 0) Rates()[name] = total / seconds / 1e6;
}

void Ours(benchmark::State& state, size_t bytes, const char* name) {
  const std::string& text = Text(bytes);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    sondrel::XmlDocument doc;
    const bool parsed = doc.Parse(text);
    benchmark::DoNotOptimize(parsed);
    if (!parsed) state.SkipWithError(doc.Error().c_str());
  }
  Record(state, name, text.size(), start);
}

void Pugixml(benchmark::State& state, size_t bytes, const char* name) {
  const std::string& text = Text(bytes);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
    benchmark::DoNotOptimize(result.status);
    if (!result) state.SkipWithError(result.description());
  }
  Record(state, name, text.size(), start);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, Small, kSmallBytes, "ours 20 KB")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pugixml, Small, kSmallBytes, "pugixml 20 KB")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, Large, kLargeBytes, "ours 2 MB")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pugixml, Large, kLargeBytes, "pugixml 2 MB")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-8s %12s %12s %10s\n", "size", "ours MB/s", "pugixml MB/s", "ratio");
  for (const char* size : {"20 KB", "2 MB"}) {
    const double ours = Rates()[std::string("ours ") + size];
    const double peer = Rates()[std::string("pugixml ") + size];
    if (ours <= 0 || peer <= 0) continue;
    std::printf("%-8s %12.1f %12.1f %10.2f\n", size, ours, peer, ours / peer);
  }
  return 0;
}

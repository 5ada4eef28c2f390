// Loads arbitrary bytes as a visualization file with the bundle's component
// plug-ins, draws a frame, saves, and loads what was saved: nothing may crash,
// hang or read out of bounds, and a saved file must load again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/visualization.h"

namespace {

std::string TempPath(const char* what) {
  return "/tmp/fuzz-kxv-" + std::to_string(getpid()) + "-" + what + ".kxv";
}

sondrel::Visualization& TheVisualization() {
  static auto* visualization = [] {
    sondrel::Visualization::Options options;
    options.readerFactory = []() -> ::PlayDataReader* { return nullptr; };
    return new sondrel::Visualization(std::move(options));
  }();
  return *visualization;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = TempPath("in");
  static const std::string out = TempPath("out");
  FILE* file = std::fopen(in.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  sondrel::Visualization& visualization = TheVisualization();
  if (visualization.Load(in) != 0) return 0;
  visualization.RenderFrame(sondrel::PixelRect{0, 0, 48, 32}, 1);
  if (visualization.Save(out) != 0) std::abort();
  if (visualization.Load(out) != 0) std::abort();
  return 0;
}

// A music video against rendering alone: the same 120 frames (2 s at 60 fps)
// of a shipped visualization, a light one (a spectrum of bars) and one of
// typical cost (a nebula), drawn only (the peer: render --format none),
// and drawn and handed to the video writer, which encodes them to H.264 with
// the test signal as AAC on its own thread into a file. Figures are wall time
// of the whole job, the writer's opening and closing included, since the
// encoder works beside the drawing thread. A table of the ratios closes the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/sweep_reader.h"
#include "engine/visualization.h"
#include "tools/kxvtool/video_writer.h"

namespace {

// 120 frames at the 60 fps of kFps make the 2 s job; at kRate that is 120 / 60 × 44100 = 88200
// sound frames.
constexpr int kFrames = 120;
constexpr double kFps = 60;
constexpr int kRate = 44100;
// Paths are relative to SONDREL_VISUALIZATIONS_DIR, which Load puts in front of them.
constexpr const char* kFiles[] = {"Classic/spectrum-bars.kxv", "Space/nebula.kxv"};

using sondrel::bench::NewSweepReader;

// Gives the visualization a sweep reader through its factory, so each frame it draws sees changing
// play data. On a failed load it marks the benchmark skipped and returns null, and the callers
// return at once.
std::unique_ptr<sondrel::Visualization> Load(benchmark::State& state, const char* file) {
  sondrel::Visualization::Options options;
  options.readerFactory = []() -> ::PlayDataReader* { return NewSweepReader(); };
  auto vis = std::make_unique<sondrel::Visualization>(std::move(options));
  const std::string path = std::string(SONDREL_VISUALIZATIONS_DIR) + "/" + file;
  if (vis->Load(path) != 0) {
    state.SkipWithError(("cannot load " + path + ": " + vis->LoadError()).c_str());
    return nullptr;
  }
  return vis;
}

// Seconds per job by file and size, then kind ("render", "video"), for the
// closing table.
using Key = std::pair<std::string, std::pair<int64_t, int64_t>>;
// Keyed by file and (width, height) so that the render and video runs of one case land in one
// inner map, whose keys are the kinds.
std::map<Key, std::map<std::string, double>>& Results() {
  static std::map<Key, std::map<std::string, double>> results;
  return results;
}

// The fps counter divides frames × iterations by the benchmark's measured time, which is real time
// here. The max keeps the stored seconds per job defined when no iteration ran.
void Record(benchmark::State& state, const char* file, const char* kind, double seconds) {
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  Results()[{file, {state.range(0), state.range(1)}}][kind] =
      seconds / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Draws the same 120 frames as RenderAndEncode with no writer at all. It is the denominator of the
// closing ratio.
void RenderOnly(benchmark::State& state, const char* file) {
  auto vis = Load(state, file);
  if (!vis) return;
  const sondrel::PixelRect rect{0, 0, static_cast<int32_t>(state.range(0)),
                                static_cast<int32_t>(state.range(1))};
  double seconds = 0;
  for (auto _ : state) {
    const double start = Now();
    for (int k = 0; k < kFrames; ++k) vis->RenderFrame(rect, 0);
    seconds += Now() - start;
  }
  Record(state, file, "render", seconds);
}

void RenderAndEncode(benchmark::State& state, const char* file) {
  auto vis = Load(state, file);
  if (!vis) return;
  const int32_t width = static_cast<int32_t>(state.range(0));
  const int32_t height = static_cast<int32_t>(state.range(1));
  const sondrel::PixelRect rect{0, 0, width, height};
  // One file per process, rewritten by every iteration and removed after the loop.
  const std::string path = "/tmp/sondrel-bench-video-" + std::to_string(::getpid()) + ".mp4";
  double seconds = 0;
  for (auto _ : state) {
    // The clock starts before Open and stops after Finish, so the writer's setup and its wait for
    // the encoder count.
    const double start = Now();
    sondrel::kxvtool::VideoSettings settings;
    settings.path = path;
    settings.width = width;
    settings.height = height;
    settings.fps = kFps;
    settings.rate = kRate;
    settings.channels = 2;
    settings.soundFrames = static_cast<uint64_t>(kFrames / kFps * kRate);
    // first is the absolute sound frame, so the 220 Hz tone stays continuous across calls. Each
    // value is written to both interleaved channels at amplitude 8000.
    settings.sound = [](uint64_t first, size_t count, int16_t* out) {
      for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<int16_t>(
            8000 * std::sin(2 * M_PI * 220 * static_cast<double>(first + i) / kRate));
        out[2 * i] = out[2 * i + 1] = v;
      }
    };
    sondrel::kxvtool::VideoWriter writer;
    std::string error;
    if (!writer.Open(std::move(settings), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int k = 0; k < kFrames; ++k) {
      vis->RenderFrame(rect, 0);
      SondrelSize size{};
      sondrel::FrameBuffer& buffer = vis->RootBuffer();
      buffer.GetSize(&size);
      const auto* bits = static_cast<const uint32_t*>(buffer.GetBits(0));
      // The frame's size.cx × size.cy pixels are copied out of the root buffer into the vector the
      // writer hands out, and that vector is then moved into Push.
      std::vector<uint32_t> pixels = writer.TakeBuffer();
      pixels.assign(bits, bits + static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy));
      // A false Push ends the frame loop early, and the loop goes on to Finish.
      if (!writer.Push(std::move(pixels), size.cx, size.cy)) break;
    }
    if (!writer.Finish(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    seconds += Now() - start;
  }
  ::unlink(path.c_str());
  Record(state, file, "video", seconds);
}

// Returns an int so that it can initialize kRegistered. The benchmarks are then registered during
// static initialization, before main runs Initialize.
int Register() {
  for (const char* file : kFiles) {
    const std::string name = std::string("Video/") + file;
    for (auto* bench :
         {benchmark::RegisterBenchmark((name + "/render only (peer)").c_str(), RenderOnly, file),
          benchmark::RegisterBenchmark((name + "/render and encode").c_str(), RenderAndEncode,
                                       file)}) {
      // Each file gets both kinds at two sizes. Real time is used because the encoder works on its
      // own thread, beside the drawing thread.
      bench->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%d frames, wall time of the job\n", kFrames);
  std::printf("%-28s %-10s %10s %16s %8s\n", "visualization", "size", "render ms",
              "render+video ms", "ratio");
  // Only cases where both kinds recorded a result get a row. The ratio is video over render, for
  // example 300 ms against 200 ms gives 1.50.
  for (const auto& [key, kinds] : Results()) {
    const auto& [file, size] = key;
    const auto render = kinds.find("render");
    const auto video = kinds.find("video");
    if (render == kinds.end() || video == kinds.end()) continue;
    const std::string name = std::to_string(size.first) + "x" + std::to_string(size.second);
    std::printf("%-28s %-10s %10.1f %16.1f %8.2f\n", file.c_str(), name.c_str(),
                render->second * 1e3, video->second * 1e3, video->second / render->second);
  }
  return 0;
}

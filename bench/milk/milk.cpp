// The "MilkDrop Preset" component drawing 1920 x 1080 frames of a fixed sample
// of 50 shaderless presets from the preset collection (every 69th of the
// sorted list of shaderless files, 48 x 36 mesh), each a benchmark of its own
// in CPU time of the drawing thread, then a summary: the median and the worst
// of the presets' median frames, the slowest single frame, each beside memcpy
// of a frame, and the bytes the renderer holds at that size.
//
// milk4k/... draws the same sample at 3840 x 2160 over two render threads:
// wall-clock time per frame (the frame is drawn by more than one thread),
// with the CPU time of both threads together and the drawing thread's beside
// it, and a second summary against the wall-clock memcpy of a 4K frame. On a machine shared with other
// work the wall-clock figures move with its load.
//
// Without the collection it says so and measures nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/cpu_clock.h"
#include "bitmap/frame_buffer.h"
#include "engine/layer_list.h"
#include "engine/render_threads.h"
#include "format/milk_preset.h"
#include "plugins/milk/milk_component.h"

namespace sondrel {
namespace {

constexpr char kCollection[] = "/usr/share/projectM/presets/";
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t k4KWidth = 3840;
constexpr int32_t k4KHeight = 2160;
constexpr int32_t k4KThreads = 2;
// Frames drawn before measuring: the pictures' first touch and the music's
// running averages settle.
constexpr int32_t kWarmUpFrames = 15;
// Frames measured per preset, in one run (each run draws its warm-up again).
constexpr int32_t kMeasuredFrames = 24;

const char* const kSample[] = {
    "presets_bltc201/3dRaGoNs & Unchained - Dragon Science.milk",
    "presets_bltc201/EoS - repeater 13 - definitive.milk",
    "presets_bltc201/Phat_EoS - our own personal demon.milk",
    "presets_bltc201/Rovastar - Mosaics Of Ages.milk",
    "presets_bltc201/Unchained - Quine.milk",
    "presets_bltc201/shifter - brain coral (left brained).milk",
    "presets_milkdrop/Aderrasi - Arise! (Padded Mix).milk",
    "presets_milkdrop/Geiss - Bipolar 3.milk",
    "presets_milkdrop/Geiss - Nautilus.milk",
    "presets_milkdrop/Idiot - Cortex (Spiritual Visions Mix).milk",
    "presets_milkdrop/Rocke - Answer-42.milk",
    "presets_milkdrop/Rovastar - Altars Of Madness 2 (Frozen Time Mix).milk",
    "presets_milkdrop/Rovastar - Shadows Portal.milk",
    "presets_milkdrop/Telek - Spiral Tabletop (New and Improved!).milk",
    "presets_milkdrop/Zylot & Mstress - Celebrate.milk",
    "presets_milkdrop/nil - Tim Leary's Amazing Waterslide.milk",
    "presets_milkdrop_104/EoS - repeater 08 - rave on a lot of acid and some K.milk",
    "presets_milkdrop_104/Geiss - Festive.milk",
    "presets_milkdrop_104/Krash & Rovastar - Cerebral Demons - Phat + EoS Moire Remix.milk",
    "presets_milkdrop_104/Redi Jedi - triptacular to the max(maxtacular to the trip remix).milk",
    "presets_milkdrop_104/Rovastar - Omnipresence Resurrection (Raw Mix)_Phat_Plazma_Soul_2.milk",
    "presets_milkdrop_104/Unchained - Perverted Dialect.milk",
    "presets_milkdrop_104/idiot - Random Water Colours (Justify my stupidity).milk",
    "presets_milkdrop_200/Aderrasi - Ghast (Quarter Past Ghast Mix).milk",
    "presets_milkdrop_200/Krash - Swelling Spiral 2.milk",
    "presets_milkdrop_200/Unchained - Housed In A Childish Mind.milk",
    "presets_projectM/Aderrasi - Causeway Of Dreams (REMix).milk",
    "presets_projectM/Idiot - Texture Boxes (Remix 2).milk",
    "presets_projectM/Rovastar - Altars Of Madness (A Million Miles From Earth Mi.milk",
    "presets_projectM/StudioMusic & Unchained - State Of Discretion.milk",
    "presets_stock/Aderrasi - Airhandler (Menagerie Mix).milk",
    "presets_stock/Fvese - The Tunnel (Final Stage Mix).milk",
    "presets_stock/Geiss - Julia Fractal 1.milk",
    "presets_stock/Geiss - Warp Of Dali 2.milk",
    "presets_stock/Rovastar & Fvese - Dark Subconscious.milk",
    "presets_stock/Rovastar - Forgotten Moon.milk",
    "presets_stock/Rozzor and Zylot - Associative Order.milk",
    "presets_stock/Unchained - Jaded Emotion.milk",
    "presets_stock/shifter - escape the worm - EoS + Phat - Before_It_Eats_Your_Brain_Mix_v2.milk",
    "presets_tryptonaut/CrystalHigh - mad ravetriping.milk",
    "presets_tryptonaut/Fvese - Zoom Effects (Remix 2).milk",
    "presets_tryptonaut/Geiss - Mega Swirl 1.milk",
    "presets_tryptonaut/Hexcollie - wings.milk",
    "presets_tryptonaut/ORB - Kalidescope.milk",
    "presets_tryptonaut/Rovastar & Rocke - Answer.42 (Trippy S. Mix).milk",
    "presets_tryptonaut/Rovastar - Hyperspace (Hyper Speed Mix).milk",
    "presets_tryptonaut/Shreyas - Carnival.milk",
    "presets_tryptonaut/Unchained - Fuzzy Sciences.milk",
    "presets_tryptonaut/Zylot - Rainbow Planet Under Attack.milk",
    "presets_tryptonaut/phat_2C-B6.milk",
};
static_assert(std::size(kSample) == 50);

// Two tones and a spectrum with a beat twice a second at 30 frames a second.
class BenchReader final : public PlayDataReader {
 public:
  BenchReader() : audio{}, track{} {}
  void Advance() {
    const double t = static_cast<double>(frame_++) / 30.0;
    const double beat = std::exp(-std::fmod(t, 0.5) * 8.0);
    for (int32_t i = 0; i < kPlayBlockSamples; ++i) {
      const double s = 45 * std::sin(i * 0.05 + t * 3) + 35 * beat * std::sin(i * 0.013) +
                       15 * std::sin(i * 0.31 + t * 7);
      audio.first[i] = static_cast<int8_t>(std::lround(std::clamp(s, -127.0, 127.0)));
      audio.second[i] = static_cast<int8_t>(
          std::lround(std::clamp(0.8 * s + 10 * std::sin(i * 0.11), -127.0, 127.0)));
    }
    for (int32_t i = 0; i < kPlaySpectrumBins; ++i) {
      const double v =
          160 * std::exp(-i / 60.0) * (0.6 + 0.4 * beat) + 20 * (0.5 + 0.5 * std::sin(i * 0.2 + t));
      audio.firstSpectrum[i] = audio.secondSpectrum[i] =
          static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  void Destroy(uint32_t) override {}
  int32_t Refresh() override { return 0; }
  int32_t Close() override { return 0; }
  PlayAudioData* GetAudioData() override { return &audio; }
  int32_t GetValue(int32_t index) override {
    return index == kPlayValueFramesPerSecond ? 30000 : 0;
  }
  PlayTrackInfo* GetTrackInfo() override { return &track; }
  const char* GetTrackField(int32_t) override { return nullptr; }

  PlayAudioData audio;
  PlayTrackInfo track;

 private:
  int64_t frame_ = 0;
};

struct ComponentDestroyer {
  void operator()(milk::MilkComponent* component) const { component->Destroy(kDestroyFreesObject); }
};

struct Result {
  std::string name;
  double medianSeconds = 0;
  double worstSeconds = 0;
  double medianCpuSeconds = 0;     // all threads together
  double medianThreadSeconds = 0;  // the drawing thread's share
};
// The presets' results at one frame size and thread count.
struct Run {
  int32_t width;
  int32_t height;
  int32_t threads;
  std::vector<Result> results;
};
Run& RunOf(int32_t width, int32_t threads) {
  static Run runs[2] = {{kWidth, kHeight, 1, {}}, {k4KWidth, k4KHeight, k4KThreads, {}}};
  return width == kWidth && threads == 1 ? runs[0] : runs[1];
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the whole process, every render thread included.
double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall-clock seconds of memcpy of one width x height frame, the median of a
// few rounds.
double MemcpyWallSeconds(int32_t width, int32_t height) {
  const size_t count = static_cast<size_t>(width) * height;
  std::vector<uint32_t> from(count, 1), to(count);
  std::vector<double> rounds;
  for (int32_t k = 0; k < 31; ++k) {
    const double start = WallSeconds();
    std::memcpy(to.data(), from.data(), count * sizeof(uint32_t));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    rounds.push_back(WallSeconds() - start);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}
size_t& RendererBytes() {
  static size_t bytes = 0;
  return bytes;
}

bool ReadPreset(const std::string& path, PropertySet* set) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<MilkProperty> properties;
  std::string error;
  if (!ReadMilkPreset(text.str(), &properties, &error)) return false;
  for (const MilkProperty& p : properties) {
    set->Add(p.name.c_str(), p.value.c_str(), p.block ? kPropertyTextButton : kPropertyText, "");
  }
  return true;
}

// One preset at width x height. One thread: the drawing thread's CPU time.
// More: wall-clock time, the frame drawn through the engine's render threads.
void BM_Preset(benchmark::State& state, std::string path, std::string name, int32_t width,
               int32_t height, int32_t threads) {
  auto set = std::make_unique<PropertySet>();
  if (!ReadPreset(path, set.get())) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  std::unique_ptr<milk::MilkComponent, ComponentDestroyer> component(new milk::MilkComponent());
  component->SetProperties(set.get());
  component->SetRect(SondrelRect{0, 0, width, height});
  FrameBuffer buffer;
  buffer.Create(width, height, 1);
  RenderThreads pool(threads);
  OfferingFrameBuffer offered(&buffer, threads > 1 ? pool.Service() : nullptr);
  BenchReader reader;
  for (int32_t i = 0; i < kWarmUpFrames; ++i) {
    reader.Advance();
    component->Render(&offered, &reader);
  }
  const bool wall = threads > 1;
  std::vector<double> frames, cpuFrames, threadFrames;
  for (auto _ : state) {
    reader.Advance();
    const double start = wall ? WallSeconds() : bench::ThreadSeconds();
    const double cpuStart = ProcessSeconds(), threadStart = bench::ThreadSeconds();
    component->Render(&offered, &reader);
    const double seconds = (wall ? WallSeconds() : bench::ThreadSeconds()) - start;
    cpuFrames.push_back(ProcessSeconds() - cpuStart);
    threadFrames.push_back(bench::ThreadSeconds() - threadStart);
    state.SetIterationTime(seconds);
    frames.push_back(seconds);
  }
  std::sort(frames.begin(), frames.end());
  std::sort(cpuFrames.begin(), cpuFrames.end());
  std::sort(threadFrames.begin(), threadFrames.end());
  const double memcpySeconds =
      wall ? MemcpyWallSeconds(width, height) : bench::MemcpySeconds(width, height);
  state.counters["x_memcpy"] = frames[frames.size() / 2] / memcpySeconds;
  state.counters["worst_ms"] = frames.back() * 1e3;
  if (wall) {
    state.counters["cpu_ms"] = cpuFrames[cpuFrames.size() / 2] * 1e3;
    state.counters["thread_ms"] = threadFrames[threadFrames.size() / 2] * 1e3;
  }
  // Should a run be repeated (--benchmark_repetitions), the last one counts.
  std::vector<Result>& results = RunOf(width, threads).results;
  const Result result{name, frames[frames.size() / 2], frames.back(),
                      cpuFrames[cpuFrames.size() / 2], threadFrames[threadFrames.size() / 2]};
  const auto same =
      std::find_if(results.begin(), results.end(), [&](const Result& r) { return r.name == name; });
  if (same != results.end()) {
    *same = result;
  } else {
    results.push_back(result);
  }
  if (width == kWidth)
    RendererBytes() = std::max(RendererBytes(), component->Renderer().MemoryBytes());
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 1), to(from.size());
  for (auto _ : state) {
    const double start = bench::ThreadSeconds();
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(to.data());
    state.SetIterationTime(bench::ThreadSeconds() - start);
  }
}

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  using namespace sondrel;
  std::ifstream probe(std::string(kCollection) + kSample[0]);
  if (!probe) {
    std::printf("bench_milk: the preset collection (%s) is not installed; nothing measured\n",
                kCollection);
    return 0;
  }
  benchmark::RegisterBenchmark("memcpy/1920x1080", BM_Memcpy)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const int32_t size : {kWidth, k4KWidth}) {
    for (const char* entry : kSample) {
      const std::string path = std::string(kCollection) + entry;
      std::string name = entry;
      name = name.substr(name.find('/') + 1);
      const bool large = size == k4KWidth;
      benchmark::RegisterBenchmark(((large ? "milk4k/" : "milk/") + name).c_str(), BM_Preset, path,
                                   name, large ? k4KWidth : kWidth, large ? k4KHeight : kHeight,
                                   large ? k4KThreads : 1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kMeasuredFrames);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const int32_t size : {kWidth, k4KWidth}) {
    Run& run = RunOf(size, size == kWidth ? 1 : k4KThreads);
    std::vector<Result>& results = run.results;
    if (results.empty()) continue;
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.medianSeconds < b.medianSeconds; });
    const bool wall = run.threads > 1;
    const double memcpySeconds = wall ? MemcpyWallSeconds(run.width, run.height)
                                      : bench::MemcpySeconds(run.width, run.height);
    const Result& median = results[results.size() / 2];
    const Result& slowest = results.back();
    const auto worstFrame = std::max_element(
        results.begin(), results.end(),
        [](const Result& a, const Result& b) { return a.worstSeconds < b.worstSeconds; });
    std::printf("\nmilk at %dx%d, %d thread%s, %s, over %zu presets (memcpy of a frame %.3f ms):\n",
                run.width, run.height, run.threads, run.threads > 1 ? "s" : "",
                wall ? "wall-clock" : "CPU time", results.size(), memcpySeconds * 1e3);
    std::printf("  median of the presets' median frames  %7.2f ms  %6.1f x memcpy  (%s)\n",
                median.medianSeconds * 1e3, median.medianSeconds / memcpySeconds,
                median.name.c_str());
    std::printf("  slowest preset's median frame         %7.2f ms  %6.1f x memcpy  (%s)\n",
                slowest.medianSeconds * 1e3, slowest.medianSeconds / memcpySeconds,
                slowest.name.c_str());
    std::printf("  slowest single frame                  %7.2f ms  %6.1f x memcpy  (%s)\n",
                worstFrame->worstSeconds * 1e3, worstFrame->worstSeconds / memcpySeconds,
                worstFrame->name.c_str());
    if (wall) {
      // On a loaded machine the wall clock measures the load; the drawing
      // thread's CPU time is what an idle machine's wall clock would show.
      std::vector<double> cpu, thread;
      for (const Result& r : results) {
        cpu.push_back(r.medianCpuSeconds);
        thread.push_back(r.medianThreadSeconds);
      }
      std::sort(cpu.begin(), cpu.end());
      std::sort(thread.begin(), thread.end());
      std::printf("  median of the presets' CPU time a frame, %d threads together: %.2f ms\n",
                  run.threads, cpu[cpu.size() / 2] * 1e3);
      std::printf(
          "  median of the presets' CPU time a frame, the drawing thread: %.2f ms (slowest %.2f "
          "ms)\n",
          thread[thread.size() / 2] * 1e3, thread.back() * 1e3);
    } else {
      std::printf("  presets whose median frame is over 16 ms: %td\n",
                  std::count_if(results.begin(), results.end(),
                                [](const Result& r) { return r.medianSeconds > 0.016; }));
      std::printf("  renderer memory at this size: %.1f MB\n",
                  static_cast<double>(RendererBytes()) / (1024.0 * 1024.0));
    }
  }
  return 0;
}

// The spectrum of one channel block and one whole Refresh of the play-data
// reader, beside KissFFT computing a 1024-point complex transform of the same
// block and its magnitudes, in one run. Prints µs per call and the ratios
// ours / KissFFT at the end.
#include <benchmark/benchmark.h>
#include <kiss_fft.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/shared_memory.h"
#include "playdata/engine_play_data_reader.h"
#include "playdata/spectrum.h"

namespace {

using sondrel::Spectrum;

struct Timings {
  double spectrum = 0, reference = 0, refresh = 0, kissfft = 0;  // µs per call
};
Timings timings;

// CPU time of the calling thread: the machine may be shared.
double ThreadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double UsPerIteration(const benchmark::State& state, double startUs) {
  return state.iterations() > 0
             ? (ThreadCpuUs() - startUs) / static_cast<double>(state.iterations())
             : 0;
}

// A block of music-like noise: a few tones and a little randomness.
const int8_t* TestBlock() {
  static int8_t block[Spectrum::kPoints];
  static bool filled = false;
  if (!filled) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-8, 8);
    for (int n = 0; n < Spectrum::kPoints; ++n) {
      const double value = 50 * std::sin(n * 0.05) + 30 * std::sin(n * 0.31) + noise(random);
      block[n] = static_cast<int8_t>(std::lround(value));
    }
    filled = true;
  }
  return block;
}

void SpectrumOfOneBlock(benchmark::State& state) {
  Spectrum spectrum;
  uint8_t bins[Spectrum::kBins];
  const int8_t* block = TestBlock();
  const double start = ThreadCpuUs();
  for (auto _ : state) {
    spectrum.Compute(block, bins);
    benchmark::DoNotOptimize(bins);
  }
  timings.spectrum = UsPerIteration(state, start);
}

void SpectrumReference(benchmark::State& state) {
  Spectrum spectrum;
  uint8_t bins[Spectrum::kBins];
  const int8_t* block = TestBlock();
  const double start = ThreadCpuUs();
  for (auto _ : state) {
    spectrum.ComputeReference(block, bins);
    benchmark::DoNotOptimize(bins);
  }
  timings.reference = UsPerIteration(state, start);
}

// Two block copies, two spectra, level, beat, frame rate and the track test.
void WholeRefresh(benchmark::State& state) {
  sondrel::SharedMemory portal;
  if (!portal.Open(kPlayDataPortalName, sizeof(PlayDataPortal))) {
    state.SkipWithError(portal.Error().c_str());
    return;
  }
  auto* blocks = static_cast<PlayDataPortal*>(portal.Data());
  std::memcpy(blocks->first, TestBlock(), sizeof(blocks->first));
  std::memcpy(blocks->second, TestBlock(), sizeof(blocks->second));
  uint32_t now = 100000;
  {
    sondrel::EnginePlayDataReader reader([&now] { return now; });
    const double start = ThreadCpuUs();
    for (auto _ : state) {
      now += 16;
      reader.Refresh();
      benchmark::DoNotOptimize(reader.GetAudioData());
    }
    timings.refresh = UsPerIteration(state, start);
  }
  portal.Unlink();
  shm_unlink(sondrel::SharedMemory::SystemName(kPlayTrackInfoName).c_str());
}

// The peer: the same block as complex input (x 256, imaginary 0), a
// 1024-point forward transform, and the same byte conversion of 512 bins.
void KissFftOfOneBlock(benchmark::State& state) {
  kiss_fft_cfg config = kiss_fft_alloc(Spectrum::kPoints, 0, nullptr, nullptr);
  kiss_fft_cpx in[Spectrum::kPoints];
  kiss_fft_cpx out[Spectrum::kPoints];
  uint8_t bins[Spectrum::kBins];
  const int8_t* block = TestBlock();
  const double start = ThreadCpuUs();
  for (auto _ : state) {
    for (int n = 0; n < Spectrum::kPoints; ++n) {
      in[n].r = static_cast<float>(block[n] * 256);
      in[n].i = 0.0f;
    }
    kiss_fft(config, in, out);
    for (int k = 0; k < Spectrum::kBins; ++k) {
      const float m = std::sqrt(out[k].r * out[k].r + out[k].i * out[k].i);
      bins[k] = static_cast<uint8_t>((static_cast<int32_t>(m) >> 12) & 0xFF);
    }
    bins[0] = static_cast<uint8_t>(bins[0] >> 2);
    benchmark::DoNotOptimize(bins);
  }
  timings.kissfft = UsPerIteration(state, start);
  kiss_fft_free(config);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = "bench-playdata-" + std::to_string(::getpid()) + "-";
  setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
  benchmark::RegisterBenchmark("spectrum/ours", SpectrumOfOneBlock);
  benchmark::RegisterBenchmark("spectrum/ours-scalar-reference", SpectrumReference);
  benchmark::RegisterBenchmark("spectrum/kissfft", KissFftOfOneBlock);
  benchmark::RegisterBenchmark("refresh/ours", WholeRefresh);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-34s %10s %10s\n", "µs per call (thread CPU time)", "µs", "/ kissfft");
  const auto row = [](const char* name, double us) {
    std::printf("%-34s %10.3f %10.2f\n", name, us,
                timings.kissfft > 0 ? us / timings.kissfft : 0.0);
  };
  row("spectrum of one block", timings.spectrum);
  row("spectrum, scalar reference", timings.reference);
  row("whole Refresh (two blocks)", timings.refresh);
  row("kissfft 1024 complex + magnitudes", timings.kissfft);
  return 0;
}

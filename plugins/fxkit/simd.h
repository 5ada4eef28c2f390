// The one run-time choice of vector instructions that the effect libraries
// share: every per-pixel kernel has an SSE2 and an AVX2 build, and both give
// the pixels of its plain scalar reference.
#pragma once

#include <cstdint>

// The attribute of a kernel's AVX2 build: the file is compiled for the
// baseline and the function for AVX2, taken only where BestSimd() says so.
#define SONDREL_FX_AVX2 __attribute__((target("avx2")))

namespace sondrel::fx {

enum class Simd : int32_t {
  kSse2 = 0,  // every x86-64 processor
  kAvx2 = 1,
  // The plain reference, for tests and comparisons; kernels whose SSE2 build
  // is their plain source compiled for the baseline run that build.
  kScalar = 2,
};

// The kernels' build for the process's one choice of instruction set
// (ChosenSimd in platform/cpu_features.h, which SONDREL_SIMD keeps narrower:
// "sse2" to SSE2, "scalar" to the references), found once per library.
Simd BestSimd();

// Wider builds that some kernels add beside their AVX2 one and take where
// BestSimd() chose AVX2: AVX-512 F, BW and VL, and those with VBMI, where
// the choice is AVX-512 (SONDREL_SIMD=avx2 keeps them off).
bool HasAvx512Bw();
bool HasAvx512Vbmi();

}  // namespace sondrel::fx

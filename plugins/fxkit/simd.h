// The one run-time choice of vector instructions that the effect libraries
// share: every per-pixel kernel has an SSE2 and an AVX2 build, and both give
// the pixels of its plain scalar reference.
#pragma once

#include <cstdint>

namespace sondrel::fx {

enum class Simd : int32_t {
  kSse2 = 0,  // every x86-64 processor
  kAvx2 = 1,
  // The plain reference, for tests and comparisons; kernels whose SSE2 build
  // is their plain source compiled for the baseline run that build.
  kScalar = 2,
};

// The widest set this processor runs, found once per library. The
// environment variable SONDREL_SIMD=sse2 keeps to SSE2, SONDREL_SIMD=scalar to
// the references (for comparisons).
Simd BestSimd();

// Wider builds that some kernels add beside their AVX2 one and take where
// BestSimd() chose AVX2 (so SONDREL_SIMD still keeps to a narrower set):
// AVX-512 F, BW and VL, and those with VBMI. Found once per library.
bool HasAvx512Bw();
bool HasAvx512Vbmi();

}  // namespace sondrel::fx

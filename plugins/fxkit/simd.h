// The one run-time choice of vector instructions that the effect libraries
// share: every per-pixel kernel has an SSE2 and an AVX2 build of the same
// source, and both give the same pixels.
#pragma once

#include <cstdint>

namespace sondrel::fx {

enum class Simd : int32_t {
  kSse2 = 0,  // every x86-64 processor
  kAvx2 = 1,
};

// The widest set this processor runs, found once per library. The
// environment variable SONDREL_SIMD=sse2 keeps to SSE2 (for comparisons).
Simd BestSimd();

}  // namespace sondrel::fx

// The one run-time choice of vector instructions: what this processor runs,
// asked once per library, and the SONDREL_SIMD override that keeps the
// compositing, the spectrum and the effect kernels to a narrower set alike
// (for comparisons and for telling a vector build's fault from the rest).
#pragma once

#include <cstdint>

namespace sondrel {

// Instruction sets in order of width. kSse2 is every x86-64 processor;
// kAvx512 is AVX-512 F, BW and VL together. kScalar is the plain reference
// code, which every path must match byte for byte.
enum class SimdLevel : int32_t { kScalar, kSse2, kAvx2, kAvx512 };

// The widest set this processor runs, whatever SONDREL_SIMD says.
SimdLevel WidestSimd();

// Whether the processor has AVX-512 VBMI besides kAvx512.
bool HasAvx512Vbmi();

// The set the default paths take: WidestSimd() kept to SONDREL_SIMD when
// that names a set ("scalar", "sse2", "avx2", "avx512"); an override never
// widens it, and any other value is ignored. Read once per library.
SimdLevel ChosenSimd();

// ChosenSimd's rule for a given processor and override (null: none).
SimdLevel ChooseSimd(SimdLevel widest, const char* override);

}  // namespace sondrel

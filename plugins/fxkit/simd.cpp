/*
 * Turns the platform's chosen instruction level into a kernel build once per library and reports
 * whether the wider AVX-512 extras may run.
 */
#include "plugins/fxkit/simd.h"

#include "platform/cpu_features.h"

namespace sondrel::fx {

Simd BestSimd() {
  static const Simd best = [] {
    switch (ChosenSimd()) {
      case SimdLevel::kScalar:
        return Simd::kScalar;
      case SimdLevel::kSse2:
        return Simd::kSse2;
      case SimdLevel::kAvx2:
      // AVX-512 still selects the AVX2 builds; their wider paths are asked for separately.
      case SimdLevel::kAvx512:
        return Simd::kAvx2;
    }
    return Simd::kSse2;
  }();
  return best;
}

bool HasAvx512Bw() { return ChosenSimd() == SimdLevel::kAvx512; }

bool HasAvx512Vbmi() { return HasAvx512Bw() && sondrel::HasAvx512Vbmi(); }

}  // namespace sondrel::fx

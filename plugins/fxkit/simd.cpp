#include "plugins/fxkit/simd.h"

#include <cstdlib>
#include <cstring>

namespace sondrel::fx {

Simd BestSimd() {
  static const Simd best = [] {
    const char* forced = std::getenv("SONDREL_SIMD");
    if (forced != nullptr && std::strcmp(forced, "sse2") == 0) {
      return Simd::kSse2;
    }
    if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
      return Simd::kScalar;
    }
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Simd::kAvx2 : Simd::kSse2;
  }();
  return best;
}

bool HasAvx512Bw() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
  }();
  return has;
}

bool HasAvx512Vbmi() {
  static const bool has = [] {
    __builtin_cpu_init();
    return HasAvx512Bw() && __builtin_cpu_supports("avx512vbmi");
  }();
  return has;
}

}  // namespace sondrel::fx

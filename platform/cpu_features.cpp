/*
 * Detects the widest vector instruction set through the compiler's CPU builtins and narrows it by
 * the SONDREL_SIMD environment variable. Each answer is a function-local static, computed on the
 * first call and reused after that.
 */
#include "platform/cpu_features.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace sondrel {

SimdLevel WidestSimd() {
  static const SimdLevel widest = [] {
    __builtin_cpu_init();
    // Without AVX2 the answer is kSse2 whatever the AVX-512 bits say. kAvx512 needs all three of
    // F, BW and VL.
    if (!__builtin_cpu_supports("avx2")) return SimdLevel::kSse2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
      return SimdLevel::kAvx512;
    }
    return SimdLevel::kAvx2;
  }();
  return widest;
}

bool HasAvx512Vbmi() {
  static const bool has = [] {
    __builtin_cpu_init();
    return WidestSimd() == SimdLevel::kAvx512 && __builtin_cpu_supports("avx512vbmi");
  }();
  return has;
}

SimdLevel ChooseSimd(SimdLevel widest, const char* override) {
  if (override == nullptr) return widest;
  const std::string_view name = override;
  SimdLevel asked = widest;
  if (name == "scalar") {
    asked = SimdLevel::kScalar;
  } else if (name == "sse2") {
    asked = SimdLevel::kSse2;
  } else if (name == "avx2") {
    asked = SimdLevel::kAvx2;
  } else if (name == "avx512") {
    asked = SimdLevel::kAvx512;
  }
  // min relies on the enum's width order, so an override can only narrow. "avx512" on an AVX2
  // processor gives kAvx2, and an unknown name leaves asked at widest.
  return std::min(asked, widest);
}

SimdLevel ChosenSimd() {
  static const SimdLevel chosen = ChooseSimd(WidestSimd(), std::getenv("SONDREL_SIMD"));
  return chosen;
}

}  // namespace sondrel

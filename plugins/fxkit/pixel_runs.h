// Whole-run pixel passes that the basic effects make over every frame: a
// fade and a fill. Each has a plain scalar reference and SSE2 and AVX2 builds
// that give its pixels exactly; each allocates nothing.
#pragma once

#include <cstdint>

#include "plugins/fxkit/simd.h"

namespace sondrel::fx {

// The largest `keep` of FadePixels: 256 keeps every channel whole.
constexpr int32_t kFadeKeepWhole = 256;

// Each channel c of `count` pixels becomes (c * keep) >> 8, keep from 0 to
// kFadeKeepWhole; the top byte becomes 0.
void FadePixels(uint32_t* run, int64_t count, uint32_t keep, Simd simd);

// Sets `count` pixels to `color`, all 32 bits of it.
void FillPixels(uint32_t* run, int64_t count, uint32_t color, Simd simd);

}  // namespace sondrel::fx

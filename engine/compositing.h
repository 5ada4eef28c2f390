// Compositing of a group layer's bitmap onto its parent's bitmap: the pixel
// arithmetic of the output modes and the row walk over a pixel rectangle.
//
// Pixels are 32-bit values 0x00RRGGBB in bottom-up bitmaps with no row padding.
// Every path (scalar, SSE2, AVX2, AVX-512) gives the same bytes; the default
// one is chosen once at start-up. Nothing here allocates.
#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace sondrel {

class RenderThreads;

// Output modes of a group layer; any other value composites nothing.
enum OutputMode : int32_t {
  kOutputReplace = 0,
  kOutputBlend = 1,
  kOutputAdd = 2,
};

// The transparent colour that means "none" for Replace: as a pixel value it
// is 0xFFFFFFFF, which Blend and Add still skip.
constexpr uint32_t kNoTransparentColor = 0xFFFFFFFFu;

// The paths are the instruction sets, in order of width. A path the
// processor lacks must not be asked for.
using CompositePath = SimdLevel;

// Whether this processor runs `path`.
bool CompositePathSupported(CompositePath path);

// The path the overloads without one take: AVX2 where the processor has it,
// else SSE2, never wider than SONDREL_SIMD asks (ChosenSimd). Compositing is
// bound by memory, and the AVX-512 loops win nothing over AVX2: with the
// paths taken frame about frame (bench_composite's last table), Blend ran at
// 0.91-0.95 of memcpy's speed by AVX2 and 0.86-0.87 by AVX-512, Add and keyed
// Replace alike by both. They stay for comparison.
CompositePath DefaultCompositePath();

// Lays `count` source pixels onto `dst` by `mode`, skipping source pixels equal
// to `transparent` (Replace with kNoTransparentColor copies the run whole).
void CompositeRun(int32_t mode, uint32_t* dst, const uint32_t* src, int count, uint32_t transparent,
                  CompositePath path);
void CompositeRun(int32_t mode, uint32_t* dst, const uint32_t* src, int count,
                  uint32_t transparent);

// A group's area inside its parent's bitmap, in pixels relative to the
// parent's origin (top-left), rows counted from the top of the picture.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Composites the group bitmap `source` (sw x sh) onto `target` (tw x th) at
// `rect`, picture rows rect.top to rect.bottom - 1. Rows and start columns
// are clamped into both bitmaps; each run is clipped at the right edge of
// both, so no pixel outside either bitmap is read or written. The result is
// that of compositing the rows in picture order, top first (rows clamped onto
// one destination row land on it in that order); the rows are walked in
// ascending address order. With `threads` the rows that land on distinct
// destination rows go in bands over the render threads, to the same bytes.
void CompositeGroup(uint32_t* target, int32_t tw, int32_t th, const uint32_t* source, int32_t sw,
                    int32_t sh, const PixelRect& rect, int32_t mode, uint32_t transparent,
                    CompositePath path, RenderThreads* threads);
void CompositeGroup(uint32_t* target, int32_t tw, int32_t th, const uint32_t* source, int32_t sw,
                    int32_t sh, const PixelRect& rect, int32_t mode, uint32_t transparent,
                    CompositePath path);
void CompositeGroup(uint32_t* target, int32_t tw, int32_t th, const uint32_t* source, int32_t sw,
                    int32_t sh, const PixelRect& rect, int32_t mode, uint32_t transparent,
                    RenderThreads* threads = nullptr);

}  // namespace sondrel

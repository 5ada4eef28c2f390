// The per-pixel inner loops of the effects, each in an SSE2 and an AVX2
// build of one source (simd.h). Every kernel works on one run of `count`
// 32-bit pixels 0x00RRGGBB in place, writes the top byte 0, allocates nothing
// and gives the same pixels whichever build runs.
#pragma once

#include <cstdint>

#include "plugins/fxkit/simd.h"

namespace sondrel::fx {

// Luminance (77 red + 150 green + 29 blue) >> 8, 0 to 255.
inline uint32_t Luminance(uint32_t pixel) {
  return ((pixel >> 16 & 0xFF) * 77 + (pixel >> 8 & 0xFF) * 150 + (pixel & 0xFF) * 29) >> 8;
}

// Each pixel becomes table[Luminance(pixel)]; `table` holds 256 colours.
// Where the processor has AVX-512 VBMI the AVX2 build runs 64 pixels at a
// time in 512-bit registers and the last few in its own AVX2 loop.
void MapLuminance(uint32_t* run, int32_t count, const uint32_t* table, Simd simd);

// Each out[i] becomes table[levels[i]], all 32 bits; `table` holds 256
// colours. Where the processor has AVX-512 VBMI (and `simd` is kAvx2) 64
// levels a step are looked up in registers.
void MapLevels(const uint8_t* levels, uint32_t* out, int32_t count, const uint32_t* table,
               Simd simd);

// Each channel through its own table of 256 bytes.
void MapChannels(uint32_t* run, int32_t count, const uint8_t* red, const uint8_t* green,
                 const uint8_t* blue, Simd simd);

// Each pixel's (red, green, blue) times a 3 x 3 matrix of 8.8 fixed-point
// factors (rows give red, green, blue), clamped to 0 to 255.
void MixChannels(uint32_t* run, int32_t count, const int16_t* matrix, Simd simd);

// Each pixel exclusive-or `mask` (0xFFFFFF inverts), top byte cleared.
void XorPixels(uint32_t* run, int32_t count, uint32_t mask, Simd simd);

// The channels rotated: red takes green's value, green blue's, blue red's
// (`turns` 1), or twice that (`turns` 2).
void RotateChannels(uint32_t* run, int32_t count, int32_t turns, Simd simd);

// Each channel of run[i] plus the same channel of other[i], saturating at
// 255 (AddColor).
void AddPixelsSaturated(uint32_t* run, const uint32_t* other, int32_t count, Simd simd);

// Each channel of run[i] becomes the mean of it and the same channel of
// other[i], rounded down (MixColor by 128).
void AveragePixels(uint32_t* run, const uint32_t* other, int32_t count, Simd simd);

// Film grain and shading: each channel times `scale` / 256 (0 to 256), then
// plus a noise of -grain to +grain drawn from the hash of `seed` and the
// pixel's index, clamped to 0 to 255.
void FilmPixels(uint32_t* run, int32_t count, uint32_t seed, int32_t grain, int32_t scale,
                Simd simd);

// Moves the source pixels by a grid of displacements, as movement, dynamic
// movement and zoom-rotate do. `grid` holds (columns + 1) x (rows + 1) source
// positions (x then y, in pixels of the source, rows of points from the top);
// between points the position is linear, and each target pixel is the
// bilinear mix of the four source pixels around it, with positions clamped to
// the source's edges. `source` and `target` are width x height runs of rows
// counted from the top, `sourceStride` and `targetStride` apart (in pixels,
// negative for bottom-up memory). The AVX2 build mixes eight target pixels
// at once in 16-bit channels, and where the processor has AVX-512 BW and VL
// the rounded-once mix takes sixteen at once; both give the scalar build's
// pixels, and SSE2 runs the scalar build.
//
// How the four source pixels are mixed. kStepwise: the position's fraction
// cut to 8 bits, two mixes along the rows and one between them, each rounded
// down (up to about 2 steps below the real-valued mix; the canvas of the
// MilkDrop component relies on these pixels). kRoundedOnce: 15-bit weights
// (the position's fraction halved), each mix kept to 1/64 step and one
// rounding to whole steps at the end: every channel within 1 step (in fact
// about 0.52) of the real-valued bilinear mix at the 16.16 position, and
// cheaper, as it shuffles no channels.
enum class WarpMixing : int32_t { kStepwise = 0, kRoundedOnce = 1 };
struct WarpGrid {
  const float* points;
  int32_t columns;
  int32_t rows;
  WarpMixing mixing = WarpMixing::kStepwise;
};
void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid, Simd simd);
void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid);
// The same, then each target pixel faded as FadePixels does with `keep` (0 to
// 255; 256 and above leave the pixels as warped), row by row while the rows
// are fresh in the cache.
void Warp(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
          int32_t width, int32_t height, const WarpGrid& grid, Simd simd, uint32_t keep);
// The same for target rows firstRow to endRow - 1 only, with the pixels that
// the whole Warp gives them, so that bands of rows may be warped at once.
void WarpBand(const uint32_t* source, int64_t sourceStride, uint32_t* target, int64_t targetStride,
              int32_t width, int32_t height, const WarpGrid& grid, Simd simd, uint32_t keep,
              int32_t firstRow, int32_t endRow);

}  // namespace sondrel::fx

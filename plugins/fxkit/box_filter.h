// The two passes of a box blur over 32-bit pixels 0x00RRGGBB: means along
// rows, a few rows at a time, and one step of running column sums down a
// frame. Every channel's mean is its sum divided by the number of pixels in
// the box, rounded down; the top byte of every mean is 0. Each pass has a
// plain scalar reference and SSE2 and AVX2 builds that give its values
// exactly; none allocates.
#pragma once

#include <cstdint>

#include "plugins/fxkit/simd.h"

namespace sondrel::fx {

// Pixels on each side of the centre that a box may take in.
constexpr int32_t kBoxMaxRadius = 32;
constexpr int32_t kBoxMaxSize = 2 * kBoxMaxRadius + 1;
// Rows that one BoxRows call averages.
constexpr int32_t kBoxStripRows = 4;
// Channel sums travel as four 16-bit lanes a pixel (blue, green, red, and the
// top byte, always 0), the order of its bytes in memory.
constexpr int32_t kBoxLanesPerPixel = 4;

// Scratch that BoxRows needs for a run of `count` pixels, in pixels.
constexpr int64_t BoxRowsScratch(int32_t count) { return 2 * int64_t{kBoxStripRows} * count; }

// Means along each of `rows` rows (1 to kBoxStripRows) of `count` pixels:
// target[r][i] is the mean of source[r][i - radius .. i + radius], the box
// cut to the run at either end. `radius` is 1 to kBoxMaxRadius; targets
// overlap no source; `scratch` holds BoxRowsScratch(count) pixels.
void BoxRows(const uint32_t* const* source, uint32_t* const* target, int32_t rows, int32_t count,
             int32_t radius, uint32_t* scratch, Simd simd);

// Adds a row of `count` means (top byte 0) to the column sums.
void BoxAddRow(uint16_t* sums, int32_t count, const uint32_t* row, Simd simd);

// One step of the column box for `count` columns: writes each column's sum
// divided by `boxSize` (1 to kBoxMaxSize) to `out`, then adds `entering` to
// the sums and takes `leaving` away (rows of means, top byte 0). `sums` holds
// kBoxLanesPerPixel lanes a column.
void BoxColumnsStep(uint16_t* sums, int32_t count, int32_t boxSize, const uint32_t* entering,
                    const uint32_t* leaving, uint32_t* out, Simd simd);

// Both passes over a whole area in one sweep, with no row stored between them
// that a later row does not need: an AVX-512 (F and BW) build that gives the
// pixels of the strips and steps above. Whether it runs where the kit chooses
// `simd`: it stands in for AVX2 on processors that have it, for areas of at
// least 2 x 2 pixels.
bool BoxBlurRuns(int32_t width, int32_t height, Simd simd);

// Scratch that BoxBlur needs, in pixels.
int64_t BoxBlurScratch(int32_t width, int32_t height, int32_t radius);

// Blurs a `width` x `height` area in place, rounding down in each pass as
// BoxRows and BoxColumnsStep do: the area's row k is rows + k * stride, and
// the box is cut to the area. Only where BoxBlurRuns says so; `scratch` holds
// BoxBlurScratch(width, height, radius) pixels.
void BoxBlur(uint32_t* rows, int64_t stride, int32_t width, int32_t height, int32_t radius,
             uint32_t* scratch);

}  // namespace sondrel::fx

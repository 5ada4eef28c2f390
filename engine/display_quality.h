// The display quality: the size at which frames are rendered for a window,
// before they are stretched to it.
#pragma once

#include <cstdint>

namespace sondrel {

constexpr int32_t kLowestQuality = 1;
constexpr int32_t kBestQuality = 5;
constexpr int32_t kDefaultQuality = 3;
// Windows of at most this many pixels always render at full size.
constexpr int64_t kFullSizeArea = 43200;

// The divisor of quality 1 to 5 (clamped into that range), in single
// precision: 3.0, 2.0, 1.667, 1.333, 1.0.
float QualityDivisor(int32_t quality);

struct RenderSize {
  int32_t width;
  int32_t height;
};

// The render size for a window of width x height at `quality`: the window
// size when its area is at most kFullSizeArea, else each side divided by the
// divisor and truncated toward zero.
RenderSize RenderSizeFor(int32_t width, int32_t height, int32_t quality);

}  // namespace sondrel

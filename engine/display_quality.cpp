#include "engine/display_quality.h"

#include <algorithm>

namespace sondrel {

float QualityDivisor(int32_t quality) {
  static constexpr float kDivisors[] = {3.0f, 2.0f, 1.667f, 1.333f, 1.0f};
  return kDivisors[std::clamp(quality, kLowestQuality, kBestQuality) - kLowestQuality];
}

RenderSize RenderSizeFor(int32_t width, int32_t height, int32_t quality) {
  if (int64_t{width} * height <= kFullSizeArea) return {width, height};
  const float divisor = QualityDivisor(quality);
  return {static_cast<int32_t>(static_cast<float>(width) / divisor),
          static_cast<int32_t>(static_cast<float>(height) / divisor)};
}

}  // namespace sondrel

// The stretches a window should show, worked out pixel by pixel in doubles:
// a frame of bottom-up 0x00RRGGBB rows, filtered bilinearly with pixel centres
// at half steps and edges clamped, and a synthetic frame to stretch.
#pragma once

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "bitmap/dib.h"

namespace sondrel::testing {

// A width × height frame of noise over a gradient: neighbours differ a lot,
// so nearest sampling and bilinear filtering give different pictures.
inline std::unique_ptr<CDib> NoiseFrame(int32_t width, int32_t height, uint32_t seed) {
  auto frame = std::make_unique<CDib>(width, height, 32);
  auto* pixels = static_cast<uint32_t*>(frame->CreateSection());
  uint32_t state = seed;
  for (int32_t i = 0; i < width * height; ++i) {
    state = state * 1664525u + 1013904223u;
    const uint32_t gradient =
        static_cast<uint32_t>(i % width) * 255u / static_cast<uint32_t>(width);
    pixels[i] = ((state >> 8) & 0xFFFF00u) | gradient;
  }
  return frame;
}

// The frame's pixel at (x, y) counted from the top left.
inline uint32_t TopDownPixel(const CDib& frame, int32_t x, int32_t y) {
  SondrelSize size{};
  frame.GetDimensions(&size);
  return static_cast<const uint32_t*>(frame.Bits())[(size.cy - 1 - y) * size.cx + x];
}

// Channel `shift` (0, 8 or 16) of window pixel (x, y) in a bilinear stretch
// of `frame` over width × height.
inline double BilinearChannel(const CDib& frame, int32_t x, int32_t y, int32_t width,
                              int32_t height, int shift) {
  SondrelSize size{};
  frame.GetDimensions(&size);
  const double sx = std::clamp((x + 0.5) * size.cx / width - 0.5, 0.0, size.cx - 1.0);
  const double sy = std::clamp((y + 0.5) * size.cy / height - 0.5, 0.0, size.cy - 1.0);
  const int32_t x0 = static_cast<int32_t>(sx);
  const int32_t y0 = static_cast<int32_t>(sy);
  const int32_t x1 = std::min(x0 + 1, size.cx - 1);
  const int32_t y1 = std::min(y0 + 1, size.cy - 1);
  const double fx = sx - x0;
  const double fy = sy - y0;
  auto at = [&](int32_t px, int32_t py) {
    return static_cast<double>((TopDownPixel(frame, px, py) >> shift) & 0xFFu);
  };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
         (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// The largest difference of any channel of `shown` from the bilinear
// stretch of `frame`.
inline double LargestBilinearError(const QImage& shown, const CDib& frame) {
  double largest = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const uint32_t pixel = shown.pixel(x, y);
      for (const int shift : {0, 8, 16}) {
        const double expected = BilinearChannel(frame, x, y, shown.width(), shown.height(), shift);
        largest = std::max(largest, std::abs(((pixel >> shift) & 0xFFu) - expected));
      }
    }
  }
  return largest;
}

// How many pixels of `shown` differ from the nearest-sampled stretch of
// `frame`; sampling points within 0.02 of a pixel boundary are skipped, as
// either neighbour is right there.
inline int NearestMismatches(const QImage& shown, const CDib& frame) {
  SondrelSize size{};
  frame.GetDimensions(&size);
  int mismatches = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const double sx = (x + 0.5) * size.cx / shown.width();
      const double sy = (y + 0.5) * size.cy / shown.height();
      if (std::abs(sx - std::round(sx)) < 0.02 || std::abs(sy - std::round(sy)) < 0.02) continue;
      const uint32_t expected =
          TopDownPixel(frame, static_cast<int32_t>(sx), static_cast<int32_t>(sy)) & 0xFFFFFFu;
      if ((shown.pixel(x, y) & 0xFFFFFFu) != expected) ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace sondrel::testing

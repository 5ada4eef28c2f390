// The effect kit's whole-frame passes: every SIMD build gives the pixels of
// its scalar reference, at lengths that end inside and outside a register.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "plugins/fxkit/box_filter.h"
#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/pixel_runs.h"

namespace sondrel {
namespace {

bool Available(fx::Simd simd) {
  __builtin_cpu_init();
  return simd != fx::Simd::kAvx2 || __builtin_cpu_supports("avx2");
}

const fx::Simd kVectorBuilds[] = {fx::Simd::kSse2, fx::Simd::kAvx2};

// Lengths around every register width (4 and 8 pixels), and one long run.
const int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1031};

// Random pixels, the top byte set in some, which every pass must drop or keep
// as its reference does.
std::vector<uint32_t> RandomPixels(std::mt19937& random, int64_t count) {
  std::vector<uint32_t> pixels(static_cast<size_t>(count));
  for (uint32_t& pixel : pixels) pixel = static_cast<uint32_t>(random());
  return pixels;
}

TEST(KitPassesTest, FadeAndFillMatchTheReference) {
  std::mt19937 random(5);
  for (const int32_t length : kLengths) {
    const std::vector<uint32_t> input = RandomPixels(random, length);
    // Keep 256 still clears the top byte; 0 leaves black.
    for (const uint32_t keep : {0u, 1u, 127u, 128u, 240u, 255u, 256u}) {
      std::vector<uint32_t> expected = input;
      fx::FadePixels(expected.data(), length, keep, fx::Simd::kScalar);
      for (const fx::Simd simd : kVectorBuilds) {
        if (!Available(simd)) continue;
        std::vector<uint32_t> got = input;
        fx::FadePixels(got.data(), length, keep, simd);
        ASSERT_EQ(got, expected) << "length " << length << " keep " << keep;
      }
    }
    // Equal bytes take the byte fill; the others the vector stores.
    for (const uint32_t color : {0x00000000u, 0xFFFFFFFFu, 0x00123456u, 0x7F7F7F7Fu}) {
      std::vector<uint32_t> expected = input;
      fx::FillPixels(expected.data(), length, color, fx::Simd::kScalar);
      ASSERT_EQ(expected, std::vector<uint32_t>(input.size(), color));
      for (const fx::Simd simd : kVectorBuilds) {
        if (!Available(simd)) continue;
        std::vector<uint32_t> got = input;
        fx::FillPixels(got.data(), length, color, simd);
        ASSERT_EQ(got, expected) << "length " << length << " colour " << color;
      }
    }
  }
}

// The plain definition of the scalar reference for one small case, so that
// the reference itself is pinned: a box of 1 + 2 at the left end, 3 inside.
TEST(KitPassesTest, BoxRowsReferenceAveragesTheCutBox) {
  const uint32_t row[] = {0xFF000030, 0x00000003, 0x00030000, 0x00000600};
  uint32_t means[4] = {};
  const uint32_t* sources[] = {row};
  uint32_t* targets[] = {means};
  std::vector<uint32_t> scratch(static_cast<size_t>(fx::BoxRowsScratch(4)));
  fx::BoxRows(sources, targets, 1, 4, 1, scratch.data(), fx::Simd::kScalar);
  // Blue (0x30 + 3) / 2, then (0x30 + 3) / 3, 3 / 3, 0; green 0, 0, 6 / 3, 6 / 2.
  EXPECT_EQ(means[0], 0x00000019u);
  EXPECT_EQ(means[1], 0x00010011u);
  EXPECT_EQ(means[2], 0x00010201u);
  EXPECT_EQ(means[3], 0x00010300u);
}

TEST(KitPassesTest, BoxRowsMatchTheReferenceForEveryStripAndRadius) {
  std::mt19937 random(17);
  for (const int32_t width : kLengths) {
    for (int32_t rows = 1; rows <= fx::kBoxStripRows; ++rows) {
      std::vector<std::vector<uint32_t>> input;
      for (int32_t r = 0; r < rows; ++r) input.push_back(RandomPixels(random, width));
      const uint32_t* sources[fx::kBoxStripRows] = {};
      for (int32_t r = 0; r < rows; ++r) sources[r] = input[r].data();
      std::vector<uint32_t> scratch(static_cast<size_t>(fx::BoxRowsScratch(width)));
      // Radii from a box of three to the largest, and boxes wider than the row.
      for (const int32_t radius : {1, 2, 3, 4, 7, 31, 32}) {
        const auto run = [&](fx::Simd simd) {
          // A sentinel past each row shows a write beyond the run.
          std::vector<std::vector<uint32_t>> out(rows, std::vector<uint32_t>(width + 1, 0xDEADBEEF));
          uint32_t* targets[fx::kBoxStripRows] = {};
          for (int32_t r = 0; r < rows; ++r) targets[r] = out[r].data();
          fx::BoxRows(sources, targets, rows, width, radius, scratch.data(), simd);
          return out;
        };
        const auto expected = run(fx::Simd::kScalar);
        for (const auto& row : expected) ASSERT_EQ(row.back(), 0xDEADBEEFu);
        for (const fx::Simd simd : kVectorBuilds) {
          if (!Available(simd)) continue;
          ASSERT_EQ(run(simd), expected)
              << "width " << width << " rows " << rows << " radius " << radius
              << " simd " << static_cast<int>(simd);
        }
      }
    }
  }
}

TEST(KitPassesTest, ColumnSumsMatchTheReference) {
  std::mt19937 random(23);
  for (const int32_t width : kLengths) {
    // Rows of means have top byte 0; a box of 65 such rows is the largest sum.
    const auto meanRow = [&] {
      std::vector<uint32_t> row = RandomPixels(random, width);
      for (uint32_t& pixel : row) pixel &= 0x00FFFFFF;
      return row;
    };
    std::vector<std::vector<uint32_t>> rows;
    for (int32_t k = 0; k < fx::kBoxMaxSize + 2; ++k) rows.push_back(meanRow());
    for (const int32_t boxSize : {1, 2, 3, 5, 33, fx::kBoxMaxSize}) {
      const auto run = [&](fx::Simd simd) {
        std::vector<uint16_t> sums(static_cast<size_t>(fx::kBoxLanesPerPixel) * width, 0);
        for (int32_t k = 0; k < boxSize; ++k) fx::BoxAddRow(sums.data(), width, rows[k].data(), simd);
        // Two steps: the means, then the sums moved on by one row.
        std::vector<uint32_t> out(static_cast<size_t>(width) * 2);
        fx::BoxColumnsStep(sums.data(), width, boxSize, rows[boxSize].data(), rows[0].data(),
                           out.data(), simd);
        fx::BoxColumnsStep(sums.data(), width, boxSize, rows[boxSize + 1].data(), rows[1].data(),
                           out.data() + width, simd);
        return std::make_pair(out, sums);
      };
      const auto expected = run(fx::Simd::kScalar);
      for (const fx::Simd simd : kVectorBuilds) {
        if (!Available(simd)) continue;
        ASSERT_EQ(run(simd), expected) << "width " << width << " box " << boxSize;
      }
    }
  }
}

// Grids that zoom, turn, pull from far outside the source and fold back on
// themselves, over areas narrower than a register and wider, with the target
// bottom-up as the effects lay it: the gathering build gives the scalar
// build's pixels.
TEST(KitPassesTest, WarpGathersTheScalarPixels) {
  std::mt19937 random(31);
  struct Case {
    int32_t width, height, columns, rows;
    float spread;  // how far points stray from the identity, in pixels
  };
  const Case cases[] = {
      {5, 3, 1, 1, 0.0f},        // the identity, shorter than a register
      {37, 23, 4, 3, 6.0f},      // gentle movement, odd sizes
      {64, 40, 8, 5, 200.0f},    // far outside on every side: clamped
      {19, 50, 19, 50, 30.0f},   // a cell a pixel
      {130, 9, 3, 2, 1e7f},      // past the fixed-point limit
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> source = RandomPixels(random, int64_t{c.width} * c.height);
    std::vector<float> points;
    std::uniform_real_distribution<float> stray(-c.spread, c.spread);
    for (int32_t row = 0; row <= c.rows; ++row) {
      for (int32_t column = 0; column <= c.columns; ++column) {
        points.push_back(static_cast<float>(c.width) * column / c.columns + stray(random));
        points.push_back(static_cast<float>(c.height) * row / c.rows + stray(random));
      }
    }
    const fx::WarpGrid grid{points.data(), c.columns, c.rows};
    const auto run = [&](fx::Simd simd) {
      std::vector<uint32_t> target(source.size(), 0);
      uint32_t* lastRow = target.data() + static_cast<int64_t>(c.height - 1) * c.width;
      fx::Warp(source.data(), c.width, lastRow, -c.width, c.width, c.height, grid, simd);
      return target;
    };
    const std::vector<uint32_t> expected = run(fx::Simd::kScalar);
    for (const fx::Simd simd : kVectorBuilds) {
      if (!Available(simd)) continue;
      ASSERT_EQ(run(simd), expected) << "size " << c.width << " x " << c.height;
    }
  }
}

}  // namespace
}  // namespace sondrel

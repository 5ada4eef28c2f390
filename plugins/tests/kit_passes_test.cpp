// The effect kit's whole-frame passes: every SIMD build gives the pixels of
// its scalar reference, at lengths that end inside and outside a register.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "plugins/fxkit/box_filter.h"
#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/pixel_runs.h"
#include "plugins/fxkit/surface_passes.h"

namespace sondrel {
namespace {

bool Available(fx::Simd simd) {
  __builtin_cpu_init();
  return simd != fx::Simd::kAvx2 || __builtin_cpu_supports("avx2");
}

const fx::Simd kVectorBuilds[] = {fx::Simd::kSse2, fx::Simd::kAvx2};

const fx::WarpMixing kMixings[] = {fx::WarpMixing::kStepwise, fx::WarpMixing::kRoundedOnce};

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

// Laying a saved picture back by adding or averaging: every build gives the
// kit's colour rules (AddColor, and MixColor by half) pixel by pixel, with the
// inputs' top bytes ignored and channels at 0 and 255 among the random ones.
TEST(KitPassesTest, AddAndAverageFollowTheColourRules) {
  std::mt19937 random(61);
  for (const int32_t length : kLengths) {
    std::vector<uint32_t> picture = RandomPixels(random, length);
    const std::vector<uint32_t> saved = RandomPixels(random, length);
    picture[0] = 0xFFFFFF - (saved[0] & 0x7F7F7F);  // sums of 255 and over
    if (length > 2) picture[2] = 0xFF000000;
    std::vector<uint32_t> added(picture.size()), averaged(picture.size());
    for (size_t i = 0; i < picture.size(); ++i) {
      added[i] = fx::AddColor(picture[i], saved[i]);
      averaged[i] = fx::MixColor(picture[i], saved[i], 128);
    }
    for (const fx::Simd simd : {fx::Simd::kScalar, fx::Simd::kSse2, fx::Simd::kAvx2}) {
      if (!Available(simd)) continue;
      std::vector<uint32_t> got = picture;
      fx::AddPixelsSaturated(got.data(), saved.data(), length, simd);
      ASSERT_EQ(got, added) << "length " << length << " build " << static_cast<int>(simd);
      got = picture;
      fx::AveragePixels(got.data(), saved.data(), length, simd);
      ASSERT_EQ(got, averaged) << "length " << length << " build " << static_cast<int>(simd);
    }
  }
}

// Levels through a table of 256 colours, top bytes set in some: the vector
// build gives the table's entries, at lengths around its 64 levels a step.
TEST(KitPassesTest, MapLevelsLooksEveryLevelUp) {
  std::mt19937 random(59);
  const std::vector<uint32_t> table = RandomPixels(random, 256);
  for (const int32_t length : {1, 63, 64, 65, 127, 128, 256, 1031}) {
    std::vector<uint8_t> levels(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) levels[i] = static_cast<uint8_t>(i < 256 ? i : random());
    std::vector<uint32_t> expected(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) expected[i] = table[levels[i]];
    for (const fx::Simd simd : {fx::Simd::kScalar, fx::Simd::kSse2, fx::Simd::kAvx2}) {
      if (!Available(simd)) continue;
      std::vector<uint32_t> got(levels.size() + 1, 0xDEADBEEF);  // a sentinel past the run
      fx::MapLevels(levels.data(), got.data(), length, table.data(), simd);
      ASSERT_EQ(got.back(), 0xDEADBEEFu) << "length " << length;
      got.pop_back();
      ASSERT_EQ(got, expected) << "length " << length << " build " << static_cast<int>(simd);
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
          std::vector<std::vector<uint32_t>> out(rows,
                                                 std::vector<uint32_t>(width + 1, 0xDEADBEEF));
          uint32_t* targets[fx::kBoxStripRows] = {};
          for (int32_t r = 0; r < rows; ++r) targets[r] = out[r].data();
          fx::BoxRows(sources, targets, rows, width, radius, scratch.data(), simd);
          return out;
        };
        const auto expected = run(fx::Simd::kScalar);
        for (const auto& row : expected) ASSERT_EQ(row.back(), 0xDEADBEEFu);
        for (const fx::Simd simd : kVectorBuilds) {
          if (!Available(simd)) continue;
          ASSERT_EQ(run(simd), expected) << "width " << width << " rows " << rows << " radius "
                                         << radius << " simd " << static_cast<int>(simd);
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
        for (int32_t k = 0; k < boxSize; ++k)
          fx::BoxAddRow(sums.data(), width, rows[k].data(), simd);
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

// The box filter the plain way, in place on `area` of a frame `stride` pixels
// a row: each channel's mean over the part of the box inside the area,
// rounded down, along the rows and then along the columns.
void PlainBlur(std::vector<uint32_t>& frame, int32_t stride, int32_t left, int32_t top,
               int32_t width, int32_t height, int32_t radius) {
  for (const bool alongRows : {true, false}) {
    const std::vector<uint32_t> before = frame;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        uint32_t sums[3] = {}, count = 0;
        for (int32_t d = -radius; d <= radius; ++d) {
          const int32_t bx = alongRows ? x + d : x, by = alongRows ? y : y + d;
          if (bx < 0 || bx >= width || by < 0 || by >= height) continue;
          const uint32_t pixel = before[(top + by) * stride + left + bx];
          for (int32_t c = 0; c < 3; ++c) sums[c] += pixel >> (8 * c) & 0xFF;
          ++count;
        }
        frame[(top + y) * stride + left + x] =
            (sums[2] / count) << 16 | (sums[1] / count) << 8 | sums[0] / count;
      }
    }
  }
}

// The one-sweep build against the plain filter: areas narrower and wider
// than a register, lower and higher than a strip and than the box, every
// radius class, inside a larger frame whose pixels around the area must stay.
TEST(KitPassesTest, BoxBlurSweepMatchesThePlainFilter) {
  if (!fx::BoxBlurRuns(2, 2, fx::Simd::kAvx2)) GTEST_SKIP() << "no AVX-512 build here";
  // Lower than two pixels the sweep leaves the area to the strips and steps.
  EXPECT_FALSE(fx::BoxBlurRuns(1, 5, fx::Simd::kAvx2));
  EXPECT_FALSE(fx::BoxBlurRuns(5, 1, fx::Simd::kAvx2));
  EXPECT_FALSE(fx::BoxBlurRuns(5, 5, fx::Simd::kSse2));
  EXPECT_FALSE(fx::BoxBlurRuns(5, 5, fx::Simd::kScalar));
  std::mt19937 random(41);
  constexpr int32_t kBorder = 3;
  for (const int32_t width : {2, 3, 15, 16, 17, 33, 70}) {
    for (const int32_t height : {2, 5, 16, 17, 33, 34, 66, 83}) {
      for (const int32_t radius : {1, 2, 3, 7, 15, 16, 17, 31, 32}) {
        const int32_t stride = width + 2 * kBorder;
        const std::vector<uint32_t> input =
            RandomPixels(random, int64_t{stride} * (height + 2 * kBorder));
        std::vector<uint32_t> expected = input;
        PlainBlur(expected, stride, kBorder, kBorder, width, height, radius);
        std::vector<uint32_t> got = input;
        std::vector<uint32_t> scratch(
            static_cast<size_t>(fx::BoxBlurScratch(width, height, radius)));
        fx::BoxBlur(got.data() + kBorder * stride + kBorder, stride, width, height, radius,
                    scratch.data());
        ASSERT_EQ(got, expected) << "width " << width << " height " << height << " radius "
                                 << radius;
      }
    }
  }
}

// Grids that zoom, turn, pull from far outside the source and fold back on
// themselves, over areas narrower than a register and wider, with the target
// bottom-up as the effects lay it: the gathering build gives the scalar
// build's pixels, by either mixing.
TEST(KitPassesTest, WarpGathersTheScalarPixels) {
  std::mt19937 random(31);
  struct Case {
    int32_t width, height, columns, rows;
    float spread;  // how far points stray from the identity, in pixels
  };
  const Case cases[] = {
      {5, 3, 1, 1, 0.0f},       // the identity, shorter than a register
      {37, 23, 4, 3, 6.0f},     // gentle movement, odd sizes
      {64, 40, 8, 5, 200.0f},   // far outside on every side: clamped
      {19, 50, 19, 50, 30.0f},  // a cell a pixel
      {130, 9, 3, 2, 1e7f},     // past the fixed-point limit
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
    for (const fx::WarpMixing mixing : kMixings) {
      const fx::WarpGrid grid{points.data(), c.columns, c.rows, mixing};
      const auto run = [&](fx::Simd simd) {
        std::vector<uint32_t> target(source.size(), 0);
        uint32_t* lastRow = target.data() + static_cast<int64_t>(c.height - 1) * c.width;
        fx::Warp(source.data(), c.width, lastRow, -c.width, c.width, c.height, grid, simd);
        return target;
      };
      const std::vector<uint32_t> expected = run(fx::Simd::kScalar);
      for (const fx::Simd simd : kVectorBuilds) {
        if (!Available(simd)) continue;
        ASSERT_EQ(run(simd), expected)
            << "size " << c.width << " x " << c.height << " mixing " << static_cast<int>(mixing);
      }
    }
  }
}

// Grids that only zoom (every lane of a step on one source row, or with a
// turn one row apart) and zooms out far enough that a step's lanes spread
// past a register, with cells of 1 to 40 pixels: the vector builds give the
// scalar pixels, by either mixing.
TEST(KitPassesTest, WarpZoomsAndTurnsLikeTheReference) {
  std::mt19937 random(41);
  constexpr int32_t kWidth = 203, kHeight = 61;
  const std::vector<uint32_t> source = RandomPixels(random, int64_t{kWidth} * kHeight);
  struct Case {
    float zoom, degrees;
    int32_t cells;
  };
  const Case cases[] = {{0.98f, 0, 8}, {1.02f, 0, 32}, {0.5f, 0, 5},    {3.0f, 0, 203},
                        {0.97f, 1, 8}, {1.0f, 7, 1},   {0.8f, -30, 16}, {2.5f, 45, 4}};
  for (const Case& c : cases) {
    const int32_t rows = std::min(c.cells, kHeight);
    const float cx = kWidth / 2.0f, cy = kHeight / 2.0f;
    const float cosine = std::cos(c.degrees * 3.14159265f / 180) * c.zoom;
    const float sine = std::sin(c.degrees * 3.14159265f / 180) * c.zoom;
    std::vector<float> points;
    for (int32_t row = 0; row <= rows; ++row) {
      for (int32_t column = 0; column <= c.cells; ++column) {
        const float x = static_cast<float>(kWidth) * column / c.cells - cx;
        const float y = static_cast<float>(kHeight) * row / rows - cy;
        points.push_back(cx + cosine * x - sine * y);
        points.push_back(cy + sine * x + cosine * y);
      }
    }
    for (const fx::WarpMixing mixing : kMixings) {
      const fx::WarpGrid grid{points.data(), c.cells, rows, mixing};
      const auto run = [&](fx::Simd simd) {
        std::vector<uint32_t> target(source.size(), 0xDEADBEEF);
        uint32_t* lastRow = target.data() + static_cast<int64_t>(kHeight - 1) * kWidth;
        fx::Warp(source.data(), kWidth, lastRow, -kWidth, kWidth, kHeight, grid, simd);
        return target;
      };
      const std::vector<uint32_t> expected = run(fx::Simd::kScalar);
      for (const fx::Simd simd : kVectorBuilds) {
        if (!Available(simd)) continue;
        ASSERT_EQ(run(simd), expected) << "zoom " << c.zoom << " turn " << c.degrees << " cells "
                                       << c.cells << " mixing " << static_cast<int>(mixing);
      }
    }
  }
}

// Odd sizes from a single pixel to a whole frame, where the row-wise builds
// take edges and interiors apart.
struct Size {
  int32_t width, height;
};
const Size kOddSizes[] = {{1, 1}, {3, 2}, {2, 3}, {17, 9}, {640, 480}};

// Warps of every kind of grid (identity, zoom and turn, strong movement) over
// the odd sizes with random pixels, target bottom-up: every build gives the
// scalar pixels, whose loops go cell by cell where the others go row by row.
TEST(KitPassesTest, WarpMatchesTheReferenceAtOddSizes) {
  std::mt19937 random(37);
  for (const Size size : kOddSizes) {
    for (const float spread : {0.0f, 1.5f, 40.0f}) {
      // Cells narrower than a pixel too, and rows of more cells than the
      // hoisted build keeps.
      for (const int32_t cells : {1, 7, 32, 200}) {
        const int32_t columns = cells, rows = std::min(cells, size.height);
        const std::vector<uint32_t> source =
            RandomPixels(random, int64_t{size.width} * size.height);
        std::vector<float> points;
        std::uniform_real_distribution<float> stray(-spread, spread);
        const float cx = size.width / 2.0f, cy = size.height / 2.0f;
        for (int32_t row = 0; row <= rows; ++row) {
          for (int32_t column = 0; column <= columns; ++column) {
            // A zoom of 3 % and a turn of 2 degrees, then the random stray.
            const float x = static_cast<float>(size.width) * column / columns - cx;
            const float y = static_cast<float>(size.height) * row / rows - cy;
            points.push_back(cx + 0.97f * (0.99939f * x - 0.0349f * y) + stray(random));
            points.push_back(cy + 0.97f * (0.0349f * x + 0.99939f * y) + stray(random));
          }
        }
        const fx::WarpGrid grid{
            points.data(), columns, rows,
            cells == 7 ? fx::WarpMixing::kRoundedOnce : fx::WarpMixing::kStepwise};
        const auto run = [&](fx::Simd simd, uint32_t keep) {
          std::vector<uint32_t> target(source.size(), 0xDEADBEEF);
          uint32_t* lastRow = target.data() + static_cast<int64_t>(size.height - 1) * size.width;
          fx::Warp(source.data(), size.width, lastRow, -size.width, size.width, size.height, grid,
                   simd, keep);
          return target;
        };
        const std::vector<uint32_t> expected = run(fx::Simd::kScalar, fx::kFadeKeepWhole);
        for (const fx::Simd simd : kVectorBuilds) {
          if (!Available(simd)) continue;
          ASSERT_EQ(run(simd, fx::kFadeKeepWhole), expected)
              << size.width << " x " << size.height << " spread " << spread << " cells " << cells;
        }
        // Warping with a fade is the warp, then the fade.
        for (const uint32_t keep : {0u, 128u, 250u}) {
          std::vector<uint32_t> faded = expected;
          fx::FadePixels(faded.data(), static_cast<int64_t>(faded.size()), keep, fx::Simd::kScalar);
          for (const fx::Simd simd : {fx::Simd::kScalar, fx::Simd::kSse2, fx::Simd::kAvx2}) {
            if (!Available(simd)) continue;
            ASSERT_EQ(run(simd, keep), faded)
                << size.width << " x " << size.height << " keep " << keep;
          }
        }
      }
    }
  }
}

// The rounded-once mix against the real-valued bilinear mix at the warp's own
// 16.16 position of each pixel: grids of a cell a pixel, so that a pixel's
// position is its point's (truncated to 1/65536 and clamped to the source),
// that zoom in and out, turn, and reach past the edges, over random pixels,
// a checkerboard of black and white (the steepest mixes) and a flat colour,
// which must stay exactly itself. Every channel is within 1 step.
TEST(KitPassesTest, WarpRoundedOnceStaysWithinAStepOfTheRealMix) {
  std::mt19937 random(53);
  struct Case {
    int32_t width, height;
    double zoom, degrees;
    double shiftX, shiftY;  // of the centre, in pixels
  };
  const Case cases[] = {
      {40, 30, 1.0, 0, 0.3, 0.7},  // the identity moved by a fraction
      {40, 30, 0.97, 0, 0, 0},     // zooming in
      {40, 30, 1.03, 0, 0, 0},     // zooming out, the edges clamped
      {33, 17, 0.5, 0, 0, 0},      // strongly in
      {33, 17, 3.0, 0, 0, 0},      // strongly out: mostly the clamped edges
      {64, 48, 0.99, 2, 0, 0},     // a slight turn
      {64, 48, 1.0, 45, 0.25, 0},  // a turn of 45 degrees
      {21, 35, 0.8, -130, 5, -3},  // turned far, off centre
      {9, 2, 1.1, 17, 0, 0},       // narrower than a register
      {2, 9, 0.9, -5, 0, 0},       // two columns: the last pair is the first
      {70, 5, 1.0, 0, -200, 300},  // wholly outside: the corner pixel
  };
  for (const Case& c : cases) {
    const int32_t w = c.width, h = c.height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<std::vector<uint32_t>> pictures{RandomPixels(random, static_cast<int64_t>(count)),
                                                std::vector<uint32_t>(count),
                                                std::vector<uint32_t>(count, 0x7F3A01)};
    for (size_t i = 0; i < count; ++i) pictures[1][i] = (i % w + i / w) % 2 ? 0xFFFFFF : 0;
    const double cx = w / 2.0 + c.shiftX, cy = h / 2.0 + c.shiftY;
    const double cosine = std::cos(c.degrees * 3.14159265358979 / 180) * c.zoom;
    const double sine = std::sin(c.degrees * 3.14159265358979 / 180) * c.zoom;
    std::vector<float> points;
    for (int32_t row = 0; row <= h; ++row) {
      for (int32_t column = 0; column <= w; ++column) {
        const double x = column - w / 2.0, y = row - h / 2.0;
        points.push_back(static_cast<float>(cx + cosine * x - sine * y));
        points.push_back(static_cast<float>(cy + sine * x + cosine * y));
      }
    }
    // The position of point `i` along an axis of `size` pixels, as the warp
    // samples it.
    const auto position = [&](size_t i, int32_t size) {
      const double fixed =
          std::trunc(std::clamp(static_cast<double>(points[i]), -16384.0, 16384.0) * 65536);
      return std::clamp(fixed, 0.0, (size - 1) * 65536.0) / 65536;
    };
    const fx::WarpGrid grid{points.data(), w, h, fx::WarpMixing::kRoundedOnce};
    for (size_t picture = 0; picture < pictures.size(); ++picture) {
      const std::vector<uint32_t>& source = pictures[picture];
      for (const fx::Simd simd : {fx::Simd::kScalar, fx::Simd::kAvx2}) {
        if (!Available(simd)) continue;
        std::vector<uint32_t> target(count, 0xDEADBEEF);
        fx::Warp(source.data(), w, target.data(), w, w, h, grid, simd);
        double worst = 0;
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            const size_t point = 2 * (static_cast<size_t>(y) * (w + 1) + x);
            const double u = position(point, w), v = position(point + 1, h);
            const auto ix = static_cast<int32_t>(u), iy = static_cast<int32_t>(v);
            const int32_t nx = std::min(ix + 1, w - 1), ny = std::min(iy + 1, h - 1);
            const double fx = u - ix, fy = v - iy;
            for (int32_t shift = 0; shift < 24; shift += 8) {
              const auto at = [&](int32_t px, int32_t py) {
                return static_cast<double>(source[static_cast<size_t>(py) * w + px] >> shift &
                                           0xFF);
              };
              const double exact = (at(ix, iy) * (1 - fx) + at(nx, iy) * fx) * (1 - fy) +
                                   (at(ix, ny) * (1 - fx) + at(nx, ny) * fx) * fy;
              const double got = target[static_cast<size_t>(y) * w + x] >> shift & 0xFF;
              worst = std::max(worst, std::abs(got - exact));
            }
            ASSERT_EQ(target[static_cast<size_t>(y) * w + x] >> 24, 0u);
          }
        }
        const double limit = picture == 2 ? 0.0 : 1.0;
        EXPECT_LE(worst, limit) << w << " x " << h << " zoom " << c.zoom << " turn " << c.degrees
                                << " picture " << picture << " build " << static_cast<int>(simd);
      }
    }
  }
}

// Random heights, several steps in a row (so the later steps start from
// fields the builds made), and the refraction of random pixels through each:
// every build matches the reference.
TEST(KitPassesTest, WaterMatchesTheReferenceAtOddSizes) {
  std::mt19937 random(41);
  // Rough water up to the limits, gentle water whose sources mostly lie in
  // the pixel's row near it, and still water.
  for (const int32_t amplitude : {fx::kWaterLimit, 30, 0}) {
    for (const Size size : kOddSizes) {
      const size_t count = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
      std::uniform_int_distribution<int32_t> level(-amplitude, amplitude);
      std::vector<int16_t> now(count), before(count);
      for (int16_t& cell : now) cell = static_cast<int16_t>(level(random));
      for (int16_t& cell : before) cell = static_cast<int16_t>(level(random));
      const std::vector<uint32_t> source = RandomPixels(random, static_cast<int64_t>(count));
      for (const int32_t damping : {1, 5, 8}) {
        const auto run = [&](fx::Simd simd) {
          std::vector<int16_t> a = now, b = before;
          std::vector<std::vector<uint32_t>> frames;
          for (int32_t step = 0; step < 3; ++step) {
            fx::WaterStep(a.data(), b.data(), size.width, size.height, damping, simd);
            std::swap(a, b);
            std::vector<uint32_t> target(count, 0xDEADBEEF);
            uint32_t* lastRow = target.data() + static_cast<int64_t>(size.height - 1) * size.width;
            fx::WaterRefract(a.data(), source.data(), size.width, lastRow, -size.width, size.width,
                             size.height, simd);
            frames.push_back(target);
            // The source read as the frame's own bitmap, bottom row first.
            fx::WaterRefract(a.data(), source.data() + (count - size.width), -size.width, lastRow,
                             -size.width, size.width, size.height, simd);
            frames.push_back(std::move(target));
          }
          return std::make_pair(a, frames);
        };
        const auto expected = run(fx::Simd::kScalar);
        for (const fx::Simd simd : kVectorBuilds) {
          if (!Available(simd)) continue;
          ASSERT_EQ(run(simd), expected) << size.width << " x " << size.height << " damping "
                                         << damping << " amplitude " << amplitude;
        }
      }
    }
  }
}

// A relief of random bytes and one of few levels (long flat stretches and
// steep steps), lights inside and outside the area, dim and flashing (gain
// above 1 lightens): every build gives the reference's pixels.
TEST(KitPassesTest, BumpMatchesTheReferenceAtOddSizes) {
  std::mt19937 random(43);
  for (const Size size : kOddSizes) {
    const size_t count = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    const std::vector<uint32_t> picture = RandomPixels(random, static_cast<int64_t>(count));
    for (const bool steps : {false, true}) {
      std::vector<uint8_t> heights(count);
      for (uint8_t& h : heights) h = static_cast<uint8_t>(steps ? random() % 3 * 120 : random());
      const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
      const fx::BumpLight lights[] = {
          {w * 0.5f, h * 0.5f, std::max(1.0f, std::max(w, h) * 0.5f), 1.0f, 2.0f},
          {w * 0.21f, h * 0.77f, std::max(1.0f, std::max(w, h) * 0.37f), 1.93f, 7.5f},
          {-w, 2 * h, 1.0f, 2.0f, 32.0f},
          {w * 0.8f, h * 0.2f, 1000.0f, 1.4f, 0.0f},
      };
      // The relief of the picture (rows bottom-up) is its Luminance.
      std::vector<uint8_t> relief;
      for (const fx::Simd simd : {fx::Simd::kScalar, fx::Simd::kSse2, fx::Simd::kAvx2}) {
        if (!Available(simd)) continue;
        std::vector<uint8_t> got(count);
        const uint32_t* lastRow =
            picture.data() + static_cast<int64_t>(size.height - 1) * size.width;
        fx::ReliefOf(lastRow, -size.width, got.data(), size.width, size.height, simd);
        if (relief.empty()) relief = got;
        ASSERT_EQ(got, relief) << "relief " << size.width << " x " << size.height;
      }
      EXPECT_EQ(relief[0], fx::Luminance(picture[count - static_cast<size_t>(size.width)]));
      for (const fx::BumpLight& light : lights) {
        const auto run = [&](fx::Simd simd) {
          std::vector<uint32_t> target = picture;
          uint32_t* lastRow = target.data() + static_cast<int64_t>(size.height - 1) * size.width;
          fx::BumpPixels(heights.data(), lastRow, -size.width, size.width, size.height, light,
                         simd);
          return target;
        };
        const std::vector<uint32_t> expected = run(fx::Simd::kScalar);
        for (const fx::Simd simd : kVectorBuilds) {
          if (!Available(simd)) continue;
          ASSERT_EQ(run(simd), expected) << size.width << " x " << size.height << " light at "
                                         << light.lx << ", " << light.ly << " gain " << light.gain;
        }
      }
    }
  }
}

// The passes that split over the render threads, done in bands of 1 to 7 rows
// taken last band first, give the whole passes' pixels in every build: a warp
// that turns and fades, three steps of water with their refractions, and a
// lit relief.
TEST(KitPassesTest, PassesInBandsGiveTheWholePasses) {
  std::mt19937 random(47);
  const Size sizes[] = {{17, 9}, {64, 40}, {130, 97}};
  const int32_t bandRows[] = {1, 2, 3, 7};
  // Calls pass(first, end) over rows 0 to height - 1 in bands of `rows`, the
  // last band first.
  const auto inBands = [](int32_t height, int32_t rows, const auto& pass) {
    for (int32_t first = (height - 1) / rows * rows; first >= 0; first -= rows) {
      pass(first, std::min(first + rows, height));
    }
  };
  for (const Size size : sizes) {
    const int32_t w = size.width, h = size.height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const std::vector<uint32_t> picture = RandomPixels(random, static_cast<int64_t>(count));
    std::vector<float> points;
    std::uniform_real_distribution<float> stray(-9.0f, 9.0f);
    constexpr int32_t kCells = 5;
    for (int32_t row = 0; row <= kCells; ++row) {
      for (int32_t column = 0; column <= kCells; ++column) {
        points.push_back(static_cast<float>(w) * column / kCells + stray(random));
        points.push_back(static_cast<float>(h) * row / kCells + stray(random));
      }
    }
    // The largest picture is warped by the rounded-once mix.
    const fx::WarpGrid grid{points.data(), kCells, kCells,
                            w > 100 ? fx::WarpMixing::kRoundedOnce : fx::WarpMixing::kStepwise};
    std::uniform_int_distribution<int32_t> level(-200, 200);
    std::vector<int16_t> now(count), before(count);
    for (int16_t& cell : now) cell = static_cast<int16_t>(level(random));
    for (int16_t& cell : before) cell = static_cast<int16_t>(level(random));
    std::vector<uint8_t> heights(count);
    for (uint8_t& height : heights) height = static_cast<uint8_t>(random());
    const fx::BumpLight light{w * 0.3f, h * 0.6f, std::max(w, h) * 0.5f, 1.6f, 4.0f};

    // rows 0: the whole passes.
    const auto run = [&](fx::Simd simd, int32_t rows) {
      const auto each = [&](const auto& pass) {
        if (rows == 0) {
          pass(0, h);
        } else {
          inBands(h, rows, pass);
        }
      };
      std::vector<std::vector<uint32_t>> frames;
      std::vector<uint32_t> target(count, 0);
      uint32_t* lastRow = target.data() + static_cast<int64_t>(h - 1) * w;
      each([&](int32_t first, int32_t end) {
        fx::WarpBand(picture.data(), w, lastRow, -w, w, h, grid, simd, 200, first, end);
      });
      frames.push_back(target);
      std::vector<int16_t> a = now, b = before;
      for (int32_t step = 0; step < 3; ++step) {
        each([&](int32_t first, int32_t end) {
          fx::WaterStepBand(a.data(), b.data(), w, h, 5, simd, first, end);
        });
        std::swap(a, b);
        each([&](int32_t first, int32_t end) {
          fx::WaterRefractBand(a.data(), picture.data(), w, lastRow, -w, w, h, simd, first, end);
        });
        frames.push_back(target);
      }
      target = picture;
      each([&](int32_t first, int32_t end) {
        fx::BumpPixelsBand(heights.data(), lastRow, -w, w, h, light, simd, first, end);
      });
      frames.push_back(target);
      return frames;
    };
    for (const fx::Simd simd : {fx::Simd::kScalar, fx::Simd::kSse2, fx::Simd::kAvx2}) {
      if (!Available(simd)) continue;
      const auto whole = run(simd, 0);
      for (const int32_t rows : bandRows) {
        ASSERT_EQ(run(simd, rows), whole)
            << w << " x " << h << " in bands of " << rows << ", build " << static_cast<int>(simd);
      }
    }
  }
}

}  // namespace
}  // namespace sondrel

#include "engine/compositing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace sondrel {
namespace {

const CompositePath kAllPaths[] = {CompositePath::kScalar, CompositePath::kSse2,
                                   CompositePath::kAvx2, CompositePath::kAvx512};

// The paths are in order of speed and the processor has every one up to its best.
bool PathAvailable(CompositePath path) { return CompositePathSupported(path); }

uint32_t Splat(uint32_t byte) { return byte * 0x01010101u; }

// The byte arithmetic of each mode, every path, on a run long enough to reach
// the vector loops and with a scalar tail.
TEST(CompositeRun, ByteExamples) {
  struct Case {
    int32_t mode;
    uint32_t dst, src, expected;
  };
  const Case cases[] = {
      // Blend truncates the 16-bit sum.
      {kOutputBlend, Splat(254), Splat(255), Splat(254)},
      {kOutputBlend, Splat(0), Splat(1), Splat(0)},
      {kOutputBlend, 0x00102030u, 0x00302010u, 0x00202020u},
      // Add saturates each byte on its own.
      {kOutputAdd, Splat(100), Splat(200), Splat(255)},
      {kOutputAdd, 0x00FF0001u, 0x00010102u, 0x00FF0103u},
      {kOutputReplace, 0x00123456u, 0x00ABCDEFu, 0x00ABCDEFu},
      // Mode 3 and up composite nothing.
      {3, 0x00123456u, 0x00ABCDEFu, 0x00123456u},
      {-1, 0x00123456u, 0x00ABCDEFu, 0x00123456u},
  };
  for (CompositePath path : kAllPaths) {
    if (!PathAvailable(path)) continue;
    for (const Case& c : cases) {
      std::vector<uint32_t> dst(19, c.dst), src(19, c.src);
      CompositeRun(c.mode, dst.data(), src.data(), 19, kNoTransparentColor, path);
      for (uint32_t pixel : dst) {
        ASSERT_EQ(pixel, c.expected) << "mode " << c.mode << " path " << static_cast<int>(path);
      }
    }
  }
}

// The transparent colour: skipped in every mode; "none" still skips
// 0xFFFFFFFF in Blend and Add but not in Replace.
TEST(CompositeRun, TransparentColour) {
  struct Case {
    int32_t mode;
    uint32_t key, src, expected;
  };
  const uint32_t dst = 0x00404040u;
  const Case cases[] = {
      {kOutputReplace, 0x00000000u, 0x00000000u, dst},
      {kOutputReplace, 0x00000000u, 0x00000001u, 0x00000001u},
      {kOutputReplace, kNoTransparentColor, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {kOutputBlend, kNoTransparentColor, 0xFFFFFFFFu, dst},
      {kOutputAdd, kNoTransparentColor, 0xFFFFFFFFu, dst},
      {kOutputAdd, 0x00FF00FFu, 0x00FF00FFu, dst},
  };
  for (CompositePath path : kAllPaths) {
    if (!PathAvailable(path)) continue;
    for (const Case& c : cases) {
      std::vector<uint32_t> d(13, dst), s(13, c.src);
      CompositeRun(c.mode, d.data(), s.data(), 13, c.key, path);
      for (uint32_t pixel : d) ASSERT_EQ(pixel, c.expected) << "mode " << c.mode;
    }
  }
}

// The vector paths against the scalar reference: odd lengths, random bytes
// with keyed pixels sprinkled in, saturation both ways.
TEST(CompositeRun, VectorPathsMatchScalar) {
  std::mt19937 random(7);
  const uint32_t key = 0x00112233u;
  for (int length : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100, 641}) {
    std::vector<uint32_t> src(length), dst(length);
    for (int i = 0; i < length; ++i) {
      src[i] = (random() % 5 == 0) ? key : static_cast<uint32_t>(random());
      dst[i] = static_cast<uint32_t>(random());
    }
    for (int32_t mode : {0, 1, 2, 3}) {
      for (uint32_t k : {key, kNoTransparentColor}) {
        std::vector<uint32_t> expected = dst;
        CompositeRun(mode, expected.data(), src.data(), length, k, CompositePath::kScalar);
        for (CompositePath path :
             {CompositePath::kSse2, CompositePath::kAvx2, CompositePath::kAvx512}) {
          if (!PathAvailable(path)) continue;
          std::vector<uint32_t> got = dst;
          CompositeRun(mode, got.data(), src.data(), length, k, path);
          ASSERT_EQ(got, expected) << "length " << length << " mode " << mode;
        }
      }
    }
  }
}

// Each vector path against the scalar reference where its loops have edges:
// every run length up to a dozen vectors, starting at every pixel of a
// 64-byte line on the destination side, with the source at the same place in
// its line and at another (the AVX-512 loop aligns its stores to the
// destination, so its source loads are aligned or not). Guard pixels on both
// sides of the run must stay untouched.
class VectorPath : public testing::TestWithParam<CompositePath> {
 protected:
  void SetUp() override {
    if (!PathAvailable(GetParam())) GTEST_SKIP() << "the processor lacks this path";
  }
};

TEST_P(VectorPath, RunsOfEveryLengthAndStartMatchScalar) {
  constexpr int kGuard = 16;
  constexpr int kLongest = 200;
  const uint32_t present = 0x00112233u;  // sprinkled through the source
  const uint32_t absent = 0x00C0FFEEu;   // kept out of it
  std::mt19937 random(5);
  const size_t span = kLongest + 2 * kGuard + 16;  // guards and a run at any offset
  // Room for a 64-byte aligned base, so offset k starts k pixels into a line.
  std::vector<uint32_t> srcBuffer(span + 16);
  std::vector<uint32_t> dstBuffer(span + 16);
  for (uint32_t& p : srcBuffer) {
    const uint32_t roll = random() % 8;
    p = roll == 0 ? present : roll == 1 ? kNoTransparentColor : static_cast<uint32_t>(random());
    if (p == absent) p ^= 1;
  }
  for (uint32_t& p : dstBuffer) p = static_cast<uint32_t>(random());
  const auto aligned = [](std::vector<uint32_t>& v) {
    const auto address = reinterpret_cast<uintptr_t>(v.data());
    return v.data() + ((64 - (address & 63)) & 63) / 4;
  };
  uint32_t* const srcBase = aligned(srcBuffer);
  uint32_t* const dstBase = aligned(dstBuffer);
  for (int dstOffset = 0; dstOffset < 16; ++dstOffset) {
    for (int srcOffset : {dstOffset, (dstOffset * 7 + 3) % 16}) {
      const uint32_t* src = srcBase + kGuard + srcOffset;
      for (int length = 0; length <= kLongest; ++length) {
        for (int32_t mode : {0, 1, 2, 3}) {
          for (uint32_t key : {present, absent, kNoTransparentColor}) {
            const std::vector<uint32_t> before(dstBase, dstBase + span);
            std::vector<uint32_t> expected = before;
            CompositeRun(mode, expected.data() + kGuard + dstOffset, src, length, key,
                         CompositePath::kScalar);
            CompositeRun(mode, dstBase + kGuard + dstOffset, src, length, key, GetParam());
            const std::vector<uint32_t> got(dstBase, dstBase + span);
            ASSERT_EQ(got, expected) << "length " << length << " offsets " << dstOffset << ", "
                                     << srcOffset << " mode " << mode << " key " << key;
            std::copy(before.begin(), before.end(), dstBase);
          }
        }
      }
    }
  }
}

// Blend and Add on every pair of byte values, in every byte of the pixel:
// the carries and borrows of the vector arithmetic must stay in their byte.
TEST_P(VectorPath, EveryBytePairMatchesScalar) {
  const uint32_t key = 0x00010203u;  // no splatted byte equals it
  std::vector<uint32_t> src, dst;
  for (uint32_t d = 0; d < 256; ++d) {
    for (uint32_t s = 0; s < 256; ++s) {
      dst.push_back(Splat(d));
      src.push_back(Splat(s));
    }
  }
  for (int32_t mode : {kOutputBlend, kOutputAdd}) {
    std::vector<uint32_t> expected = dst, got = dst;
    CompositeRun(mode, expected.data(), src.data(), static_cast<int>(src.size()), key,
                 CompositePath::kScalar);
    CompositeRun(mode, got.data(), src.data(), static_cast<int>(src.size()), key, GetParam());
    ASSERT_EQ(got, expected) << "mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorPath,
                         testing::Values(CompositePath::kSse2, CompositePath::kAvx2,
                                         CompositePath::kAvx512),
                         [](const testing::TestParamInfo<CompositePath>& info) {
                           switch (info.param) {
                             case CompositePath::kSse2:
                               return "Sse2";
                             case CompositePath::kAvx2:
                               return "Avx2";
                             case CompositePath::kAvx512:
                               return "Avx512";
                             default:
                               return "Scalar";
                           }
                         });

// A bottom-up bitmap of w x h whose picture row y, column x holds `fill(x, y)`.
struct Bitmap {
  int32_t w, h;
  std::vector<uint32_t> pixels;
  Bitmap(int32_t width, int32_t height, uint32_t value)
      : w(width), h(height), pixels(static_cast<size_t>(width) * height, value) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(h - 1 - y) * w + x]; }
};

TEST(CompositeGroup, LowerHalfLandsInThePictureLowerHalf) {
  Bitmap parent(64, 48, 0);
  Bitmap group(64, 24, 0x00FF0000u);
  group.At(0, 0) = 0x000000FFu;  // top-left of the group
  CompositeGroup(parent.pixels.data(), parent.w, parent.h, group.pixels.data(), group.w, group.h,
                 PixelRect{0, 24, 64, 48}, kOutputReplace, kNoTransparentColor);
  EXPECT_EQ(parent.At(0, 23), 0u);
  EXPECT_EQ(parent.At(0, 24), 0x000000FFu);
  EXPECT_EQ(parent.At(1, 24), 0x00FF0000u);
  EXPECT_EQ(parent.At(63, 47), 0x00FF0000u);
}

// Runs that would pass the right edge of either bitmap are clipped to both;
// rows outside the parent are clamped onto its edge rows.
TEST(CompositeGroup, RunsAreClippedToBothBitmaps) {
  struct Case {
    PixelRect rect;
    int32_t groupWidth, groupHeight;
  };
  const Case cases[] = {
      {{50, 0, 80, 10}, 30, 10},   // past the parent's right edge
      {{0, 0, 64, 10}, 20, 10},    // wider than the group bitmap
      {{-5, -3, 70, 60}, 75, 63},  // outside on every side
      {{63, 47, 64, 48}, 1, 1},    // the last pixel
  };
  for (const Case& c : cases) {
    Bitmap parent(64, 48, 0);
    Bitmap group(c.groupWidth, c.groupHeight, 0x00010203u);
    CompositeGroup(parent.pixels.data(), parent.w, parent.h, group.pixels.data(), group.w, group.h,
                   c.rect, kOutputAdd, kNoTransparentColor);
    const int32_t left = std::max(c.rect.left, 0);
    EXPECT_NE(parent.At(left, std::clamp(c.rect.top, 0, 47)), 0u);
  }
}

// The row walk written the plain way: every picture row from top to bottom,
// row and start column clamped, the run clipped to both bitmaps, each pixel
// by the scalar arithmetic.
void PlainCompositeGroup(Bitmap& parent, const Bitmap& group, const PixelRect& rect, int32_t mode,
                         uint32_t key) {
  const int32_t column = std::clamp(rect.left, 0, parent.w - 1);
  const int64_t run = std::min<int64_t>(
      {int64_t{rect.right} - rect.left, int64_t{parent.w} - column, int64_t{group.w}});
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const int32_t dstRow = std::clamp(y, 0, parent.h - 1);
    const int32_t srcRow = std::clamp(y - rect.top, 0, group.h - 1);
    for (int64_t i = 0; i < run; ++i) {
      uint32_t* d = &parent.At(column + static_cast<int32_t>(i), dstRow);
      const uint32_t s = group.pixels[static_cast<size_t>(group.h - 1 - srcRow) * group.w + i];
      CompositeRun(mode, d, &s, 1, key, CompositePath::kScalar);
    }
  }
}

// Every rectangle shape, on every path, gives the pixels of the plain walk;
// rows clamped onto the parent's first or last row (where Blend and Add
// depend on the order) included.
TEST(CompositeGroup, MatchesThePlainRowWalk) {
  struct Case {
    PixelRect rect;
    int32_t groupWidth, groupHeight;
  };
  const Case cases[] = {
      // Whole rows on both sides: the band is one run.
      {{0, 0, 40, 30}, 40, 30},
      {{0, 10, 40, 30}, 40, 20},
      // Part of the parent's width.
      {{7, 5, 27, 25}, 20, 20},
      {{30, 0, 50, 30}, 20, 30},
      // Above and below the parent: rows clamp onto its edges.
      {{0, -6, 40, 12}, 40, 18},
      {{0, 25, 40, 37}, 40, 12},
      {{-3, -4, 45, 36}, 48, 40},
      // Taller than the group bitmap: its last row repeats.
      {{0, 2, 40, 28}, 40, 9},
      {{0, -5, 40, 40}, 40, 7},
      // Entirely above, entirely below.
      {{0, -20, 40, -2}, 40, 18},
      {{0, 31, 40, 44}, 40, 13},
  };
  std::mt19937 random(11);
  const uint32_t key = 0x00000000u;
  for (const Case& c : cases) {
    Bitmap parent(40, 30, 0);
    Bitmap group(c.groupWidth, c.groupHeight, 0);
    for (uint32_t& p : parent.pixels) p = random() & 0x00FFFFFFu;
    for (uint32_t& p : group.pixels) p = (random() % 6 == 0) ? key : random() & 0x00FFFFFFu;
    for (int32_t mode : {0, 1, 2}) {
      for (uint32_t k : {key, kNoTransparentColor}) {
        Bitmap expected = parent;
        PlainCompositeGroup(expected, group, c.rect, mode, k);
        for (CompositePath path : kAllPaths) {
          if (!PathAvailable(path)) continue;
          Bitmap got = parent;
          CompositeGroup(got.pixels.data(), got.w, got.h, group.pixels.data(), group.w, group.h,
                         c.rect, mode, k, path);
          ASSERT_EQ(got.pixels, expected.pixels)
              << "rect " << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
              << c.rect.bottom << " mode " << mode << " path " << static_cast<int>(path);
        }
      }
    }
  }
}

}  // namespace
}  // namespace sondrel

// The "Standard" method's stretch of a frame over the window: bilinear
// filtering against a stretch worked out in doubles at two render sizes, the
// nearest path exact at every pixel and size, and when the smooth path is
// chosen at all.
#include "host/frame_stretch.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "host/tests/stretch_reference.h"

namespace sondrel {
namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
// Qt steps through the frame in 16.16 fixed point with 8-bit weights: across
// 640 pixels its sampling point drifts by up to about a hundredth of a
// pixel, a few levels where neighbours differ by the whole range (measured:
// at most 3.4). Nearest sampling is off by more than 40 on the same frames.
constexpr double kBilinearTolerance = 4.0;

QImage Painted(const CDib& frame, bool smooth) {
  QImage window(kWindowWidth, kWindowHeight, QImage::Format_RGB32);
  window.fill(Qt::magenta);
  QPainter painter(&window);
  PaintFrame(painter, frame, kWindowWidth, kWindowHeight, smooth);
  painter.end();
  return window;
}

// The render sizes of a 640 × 480 window at qualities 3 and 1.
TEST(FrameStretch, SmoothMatchesTheBilinearReferenceAndNearestStaysExact) {
  struct Case {
    int32_t width, height;
  };
  for (const Case c : {Case{383, 287}, Case{213, 160}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frame = testing::NoiseFrame(c.width, c.height, 7);
    const QImage smooth = Painted(*frame, true);
    EXPECT_LE(testing::LargestBilinearError(smooth, *frame), kBilinearTolerance);
    const QImage nearest = Painted(*frame, false);
    EXPECT_EQ(testing::NearestMismatches(nearest, *frame), 0);
    // The reference tells the two apart: nearest sampling is far from it.
    EXPECT_GT(testing::LargestBilinearError(nearest, *frame), 40.0);
  }
}

// The nearest stretch onto a 32-bit image is written straight into its
// pixels: every pixel, boundaries included, is the source pixel under its
// centre, opaque, and nothing outside the window's rectangle is touched.
TEST(FrameStretch, NearestIsExactEverywhereAndStaysInsideTheWindow) {
  struct Case {
    int32_t frameWidth, frameHeight, width, height;
  };
  const Case cases[] = {
      {64, 48, 64, 48},      // one to one
      {383, 287, 640, 480},  // quality 3: up by a fraction
      {213, 160, 640, 480},  // quality 1: up by three
      {700, 500, 640, 480},  // a frame larger than the window, before its size is recomputed
      {1, 1, 7, 5},          // one pixel over the window
      {2301, 9, 4100, 13},   // wider than one strip of columns, odd tails
  };
  constexpr int kLeft = 3, kTop = 2, kMargin = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight) + " over " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frame = testing::NoiseFrame(c.frameWidth, c.frameHeight, 5);
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
      QImage image(c.width + kLeft + kMargin, c.height + kTop + kMargin, format);
      image.fill(Qt::magenta);
      const QRgb outside = image.pixel(0, 0);
      {
        QPainter painter(&image);
        painter.translate(kLeft, kTop);  // where a child window lies in its backing store
        PaintFrame(painter, *frame, c.width, c.height, false);
      }
      int wrong = 0, touched = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const int wx = x - kLeft, wy = y - kTop;
          if (wx < 0 || wy < 0 || wx >= c.width || wy >= c.height) {
            touched += image.pixel(x, y) != outside;
            continue;
          }
          const auto sx = static_cast<int32_t>(std::floor((wx + 0.5) * c.frameWidth / c.width));
          const auto sy = static_cast<int32_t>(std::floor((wy + 0.5) * c.frameHeight / c.height));
          wrong += image.pixel(x, y) != (testing::TopDownPixel(*frame, sx, sy) | 0xFF000000u);
        }
      }
      EXPECT_EQ(wrong, 0) << "format " << format;
      EXPECT_EQ(touched, 0) << "format " << format;
    }
  }
}

TEST(FrameStretch, SmoothOnlyWhenOnAndTheFrameIsSmallerThanTheWindow) {
  struct Case {
    int32_t setting, renderWidth, renderHeight;
    bool smooth;
  };
  const Case cases[] = {
      {1, 383, 287, true},   // smaller both ways
      {1, 640, 287, true},   // smaller one way
      {1, 640, 480, false},  // full size: nothing to filter
      {0, 383, 287, false},  // off
      {2, 383, 287, true},   // any non-zero value is on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmoothStretch(c.setting, c.renderWidth, c.renderHeight, kWindowWidth, kWindowHeight),
              c.smooth)
        << c.setting << " " << c.renderWidth << "x" << c.renderHeight;
  }
}

}  // namespace
}  // namespace sondrel

// The "Standard" method's stretch of a frame over the window: bilinear
// filtering against a stretch worked out in doubles at two render sizes, the
// nearest path still exact, and when the smooth path is chosen at all.
#include "host/frame_stretch.h"

#include <QImage>
#include <QPainter>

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

// The display on a real X server (xvfb-run): what reaches the screen with
// the "Standard" and the OpenGL ("DirectX") methods, exactly which pixels
// of a frame of noise each shows, and the presenter's texture made again
// when the window moves.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bitmap/dib.h"
#include "host/control_window.h"
#include "host/direct_draw_presenter.h"
#include "host/display_notice.h"
#include "host/display_settings.h"
#include "host/frame_stretch.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"
#include "host/tests/stretch_reference.h"

namespace sondrel {
namespace {

using testing::HostFixture;
using testing::RecordingParent;
using testing::WaitFor;

using testing::ControlPtr;

class DisplayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    DisplaySettings::WriteText(DisplaySettings::kCurrentScript, HostFixture("quadrants.kxv"));
    // The frames alone: no name over them.
    DisplaySettings::WriteNumber(DisplaySettings::kShowNames, 0);
  }

  ControlPtr ShowControl(int drawMethod) {
    DisplaySettings::WriteNumber(DisplaySettings::kDrawMethod, drawMethod);
    ControlPtr control(RAVevUdared::Create());
    parent_.setGeometry(100, 100, 640, 480);
    parent_.show();
    EXPECT_TRUE(WaitFor([&] { return parent_.isVisible() && parent_.windowHandle() != nullptr; }));
    control->Activate(&parent_);
    control->Window()->setGeometry(0, 0, 640, 480);
    EXPECT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));
    return control;
  }

  // The control's OpenGL presenter; null when it has none.
  static const DirectDrawPresenter* DirectX(const RAVevUdared& control) {
    return dynamic_cast<const DirectDrawPresenter*>(control.CurrentPresenter());
  }

  // Paints until the presenter shows frames (its surface is made after the
  // first paint and gets its context on its own first paint).
  static bool PaintUntilPresented(RAVevUdared& control) {
    return WaitFor([&] {
      control.Window()->repaint();
      return DirectX(control) != nullptr && DirectX(control)->TexturesMade() > 0;
    });
  }

  // What the screen shows of the control's window now.
  static QImage Screen(RAVevUdared& control) { return Shown(*control.Window()); }

  // What the screen shows of `window` now.
  static QImage Shown(QWidget& shownWindow) {
    testing::Pump(300);
    QWidget* window = &shownWindow;
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // Counts the pixels of `shown` that differ from the frame stretched
  // nearest-neighbour (sampling points on a pixel boundary are skipped).
  static int Mismatches(const QImage& shown, const CDib& frame) {
    SondrelSize size{};
    frame.GetDimensions(&size);
    const auto* pixels = static_cast<const uint32_t*>(frame.Bits());
    int mismatches = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const double sx = (x + 0.5) * size.cx / shown.width();
        const double sy = (y + 0.5) * size.cy / shown.height();
        if (std::abs(sx - std::round(sx)) < 0.02 || std::abs(sy - std::round(sy)) < 0.02) continue;
        const uint32_t expected =
            pixels[(size.cy - 1 - static_cast<int>(sy)) * size.cx + static_cast<int>(sx)] &
            0xFFFFFFu;
        if ((shown.pixel(x, y) & 0xFFFFFFu) != expected) ++mismatches;
      }
    }
    return mismatches;
  }

  testing::PrivateEnvironment environment_;
  RecordingParent parent_;
};

TEST_F(DisplayX11Test, StandardShowsTheStretchedFrame) {
  ControlPtr control = ShowControl(RAVevUdared::kDrawStandard);
  const QImage shown = Screen(*control);
  ASSERT_EQ(shown.size(), QSize(640, 480));
  const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(Mismatches(shown, *frame), 0);
  EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFFu, 0xFF0000u);
}

TEST_F(DisplayX11Test, DirectXDrawsThroughOpenGL) {
  ControlPtr control = ShowControl(RAVevUdared::kDrawDirectX);
  ASSERT_TRUE(PaintUntilPresented(*control)) << "no OpenGL context on this X server";
  EXPECT_EQ(DirectX(*control)->TexturesMade(), 1);
  const QImage shown = Screen(*control);
  const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(Mismatches(shown, *frame), 0);
  EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(shown.pixel(10, 470) & 0xFFFFFFu, 0x0000FFu);
  // A grab of the window, which the surface does not reach, shows the frame too.
  const QImage grabbed = control->Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(Mismatches(grabbed, *frame), 0);
  // Clicks still reach the control through the surface.
  EXPECT_EQ(DirectX(*control)->Surface()->testAttribute(Qt::WA_TransparentForMouseEvents), true);
}

// The line over the picture looks the same by both methods: the OpenGL
// surface, a window of its own over the control's window, draws the line
// that the window's painting puts under it.
TEST_F(DisplayX11Test, TheLineOverThePictureShowsByBothMethods) {
  // Per channel: the surface blends in 8 bits as the painter does, but
  // rounds on its own.
  constexpr int kChannelTolerance = 3;
  QImage standard;
  for (const int32_t method : {RAVevUdared::kDrawStandard, RAVevUdared::kDrawDirectX}) {
    SCOPED_TRACE(method);
    ControlPtr control = ShowControl(method);
    auto* notice =
        static_cast<DisplayNotice*>(control->Window()->findChild<QWidget*>("DisplayNotice"));
    ASSERT_NE(notice, nullptr);
    notice->Show(QStringLiteral("a line over the picture"), DisplayNotice::Place::kMiddle, 0);
    if (method == RAVevUdared::kDrawDirectX) {
      ASSERT_TRUE(PaintUntilPresented(*control)) << "no OpenGL context on this X server";
    }
    for (int i = 0; i < 3; ++i) {
      testing::Pump(30);
      control->Window()->repaint();
    }
    const QImage box = Screen(*control).copy(notice->geometry());
    ASSERT_FALSE(box.isNull());
    if (method == RAVevUdared::kDrawStandard) {
      standard = box;
      continue;
    }
    ASSERT_EQ(box.size(), standard.size());
    int wrong = 0;
    for (int y = 0; y < box.height(); ++y) {
      for (int x = 0; x < box.width(); ++x) {
        const QRgb a = box.pixel(x, y), b = standard.pixel(x, y);
        wrong += std::abs(qRed(a) - qRed(b)) > kChannelTolerance ||
                 std::abs(qGreen(a) - qGreen(b)) > kChannelTolerance ||
                 std::abs(qBlue(a) - qBlue(b)) > kChannelTolerance;
      }
    }
    EXPECT_EQ(wrong, 0) << "of " << box.width() * box.height();
  }
}

// The presenter's own stretch of a frame of noise, at the render sizes of
// qualities 3 and 1: bilinear within the rounding of 8-bit texture filtering
// when smooth, nearest and exact otherwise.
TEST_F(DisplayX11Test, DirectXFiltersBilinearlyOnlyWhenSmooth) {
  constexpr double kBilinearTolerance = 2.0;
  parent_.setGeometry(100, 100, 640, 480);
  parent_.show();
  ASSERT_TRUE(WaitFor([&] { return parent_.isVisible() && parent_.windowHandle() != nullptr; }));
  struct Case {
    int32_t width, height;
  };
  for (const Case c : {Case{383, 287}, Case{213, 160}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frame = testing::NoiseFrame(c.width, c.height, 11);
    DirectDrawPresenter presenter(&parent_);
    presenter.Build();
    ASSERT_TRUE(WaitFor([&] {
      presenter.Present(frame.get(), c.width, c.height, true);
      return presenter.TexturesMade() > 0;
    })) << "no OpenGL context on this X server";
    presenter.Present(frame.get(), c.width, c.height, true);
    const QImage smooth = Shown(parent_);
    EXPECT_LE(testing::LargestBilinearError(smooth, *frame), kBilinearTolerance);
    presenter.Present(frame.get(), c.width, c.height, false);
    const QImage nearest = Shown(parent_);
    EXPECT_EQ(testing::NearestMismatches(nearest, *frame), 0);
    EXPECT_GT(testing::LargestBilinearError(nearest, *frame), 40.0);
  }
}

// A window that shows a frame as the control does, by either method, from
// a little way inside its top-level window (so its pixels lie at an offset
// in the window's backing store).
class FrameWindow final : public QWidget {
 public:
  FrameWindow(QWidget* parent, const CDib& frame, int32_t frameWidth, int32_t frameHeight)
      : QWidget(parent), frame_(frame), frameWidth_(frameWidth), frameHeight_(frameHeight) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  DirectDrawPresenter* presenter = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (presenter != nullptr) {
      presenter->Present(&frame_, frameWidth_, frameHeight_);
      return;
    }
    QPainter painter(this);
    PaintFrame(painter, frame_, width(), height(), false);
  }

 private:
  const CDib& frame_;
  int32_t frameWidth_, frameHeight_;
};

// What reaches the screen is the frame stretched nearest-neighbour by both
// methods, one to one and at the render sizes of qualities 3 and 1. The
// Standard method is exact at every pixel; the texture's sampling is
// checked away from pixel boundaries, where either neighbour is right.
TEST_F(DisplayX11Test, BothMethodsShowTheNearestStretchOfTheFrame) {
  parent_.setGeometry(100, 100, 660, 500);
  parent_.show();
  ASSERT_TRUE(WaitFor([&] { return parent_.isVisible() && parent_.windowHandle() != nullptr; }));
  struct Case {
    int32_t width, height;
  };
  for (const Case c : {Case{640, 480}, Case{383, 287}, Case{213, 160}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frame = testing::NoiseFrame(c.width, c.height, 3);
    FrameWindow window(&parent_, *frame, c.width, c.height);
    window.setGeometry(9, 7, 640, 480);
    window.show();
    window.repaint();
    const QImage standard = Shown(window);
    int wrong = 0;
    for (int y = 0; y < standard.height(); ++y) {
      for (int x = 0; x < standard.width(); ++x) {
        const auto sx = static_cast<int32_t>(std::floor((x + 0.5) * c.width / standard.width()));
        const auto sy = static_cast<int32_t>(std::floor((y + 0.5) * c.height / standard.height()));
        wrong += (standard.pixel(x, y) & 0xFFFFFFu) !=
                 (testing::TopDownPixel(*frame, sx, sy) & 0xFFFFFFu);
      }
    }
    EXPECT_EQ(wrong, 0) << "Standard";

    DirectDrawPresenter presenter(&window);
    presenter.Build();
    window.presenter = &presenter;
    ASSERT_TRUE(WaitFor([&] {
      window.repaint();
      return presenter.TexturesMade() > 0;
    })) << "no OpenGL context on this X server";
    window.repaint();
    EXPECT_EQ(testing::NearestMismatches(Shown(window), *frame), 0) << "DirectX";
  }
}

TEST_F(DisplayX11Test, MovingTheWindowMakesOneNewTexture) {
  ControlPtr control = ShowControl(RAVevUdared::kDrawDirectX);
  ASSERT_TRUE(PaintUntilPresented(*control));
  control->Window()->repaint();
  EXPECT_EQ(DirectX(*control)->TexturesMade(), 1);

  const QPoint before = control->Window()->mapToGlobal(QPoint(0, 0));
  parent_.move(parent_.pos() + QPoint(40, 30));
  ASSERT_TRUE(WaitFor([&] { return control->Window()->mapToGlobal(QPoint(0, 0)) != before; }));
  for (int i = 0; i < 3; ++i) {
    testing::Pump(30);
    control->Window()->repaint();
  }
  EXPECT_EQ(DirectX(*control)->TexturesMade(), 2);

  // A new render size drops the presenter; the next paint makes it anew.
  control->RecomputeRenderSize();
  EXPECT_EQ(control->CurrentPresenter(), nullptr);
  ASSERT_TRUE(PaintUntilPresented(*control));
  EXPECT_EQ(DirectX(*control)->TexturesMade(), 1);
}

}  // namespace
}  // namespace sondrel

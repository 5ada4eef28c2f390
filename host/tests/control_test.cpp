// The display control on the offscreen platform: its life with and without a
// window, clicks, resizing, render sizes, painting by draw method, settings
// and the refresh thread's hand-off to the window.
#include "host/ravevudared.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QPixmap>
#include <QTest>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "bitmap/dib.h"
#include "host/control_window.h"
#include "host/direct_draw_presenter.h"
#include "host/display_settings.h"
#include "host/frame_stretch.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"
#include "host/tests/stretch_reference.h"
#include "platform/file.h"
#include "platform/named_event.h"
#include "platform/window_service.h"
#include "sondrel/play_data_reader.h"

namespace sondrel {
namespace {

using testing::HostFixture;
using testing::RecordingParent;
using testing::WaitFor;

using testing::ControlPtr;

class ControlTest : public ::testing::Test {
 protected:
  void SetNumber(const char* name, int32_t value) {
    ASSERT_EQ(DisplaySettings::WriteNumber(name, value), ERROR_SUCCESS);
  }
  void SetScript(const std::string& script) {
    ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript, script), ERROR_SUCCESS);
  }

  // A shown parent of `width` × `height` with the control active in it, its
  // window filling the parent, first paint done, names not shown.
  ControlPtr ShowControl(RecordingParent& parent, int width, int height) {
    // The frames alone: no name over them.
    SetNumber(DisplaySettings::kShowNames, 0);
    ControlPtr control(RAVevUdared::Create());
    parent.resize(width, height);
    parent.show();
    EXPECT_EQ(control->Activate(&parent), S_OK);
    control->Window()->setGeometry(0, 0, width, height);
    EXPECT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));
    return control;
  }

  // The window as it is painted now.
  static QImage Grab(RAVevUdared& control) {
    return control.Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  testing::PrivateEnvironment environment_;
};

// ===== Construction and settings ============================================

// The four numbers read at construction: defaults, and the quality clamp.
TEST_F(ControlTest, ConstructionReadsTheSettings) {
  struct Case {
    const char* name;
    int32_t stored;  // INT32_MIN: not stored
    int32_t quality, drawMethod, showFps, cycleMs;
  };
  const Case cases[] = {
      {"defaults", INT32_MIN, 3, 0, 0, 10000},
      {DisplaySettings::kDisplayQuality, 0, 1, 0, 0, 10000},
      {DisplaySettings::kDisplayQuality, 9, 5, 0, 0, 10000},
      {DisplaySettings::kDisplayQuality, -7, 1, 0, 0, 10000},
      {DisplaySettings::kDisplayQuality, 4, 4, 0, 0, 10000},
      {DisplaySettings::kDrawMethod, 1, 3, 1, 0, 10000},
      {DisplaySettings::kShowFps, 1, 3, 0, 1, 10000},
      {DisplaySettings::kScriptCycleMs, 5000, 3, 0, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    testing::PrivateEnvironment fresh;
    if (c.stored != INT32_MIN) SetNumber(c.name, c.stored);
    ControlPtr control(RAVevUdared::Create());
    EXPECT_EQ(control->DisplayQuality(), c.quality);
    EXPECT_EQ(control->DrawMethod(), c.drawMethod);
    EXPECT_EQ(control->ShowFps(), c.showFps);
    EXPECT_EQ(control->GetScriptCycleMs(), c.cycleMs);
    EXPECT_EQ(control->FirstPaint(), 1);
    EXPECT_EQ(control->Window(), nullptr);
    // The registry keeps what was stored.
    if (c.stored != INT32_MIN) {
      EXPECT_EQ(DisplaySettings::ReadNumber(c.name, 12345), c.stored);
    }
  }
}

TEST_F(ControlTest, TheLiveControlIsTheNewestUntilAnyIsDestroyed) {
  ControlPtr first(RAVevUdared::Create());
  EXPECT_EQ(RAVevUdared::Live(), first.get());
  ControlPtr second(RAVevUdared::Create());
  EXPECT_EQ(RAVevUdared::Live(), second.get());
  first.reset();
  EXPECT_EQ(RAVevUdared::Live(), nullptr);
}

// An equal value writes nothing and posts nothing; a new one is stored and,
// with the post flag, settles the render size again.
TEST_F(ControlTest, SettersWriteOnlyNewValues) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 320, 240);
  using Setter = void (RAVevUdared::*)(int32_t, int32_t);
  struct Case {
    const char* name;
    Setter set;
    int32_t held;
    int32_t fresh;
  };
  const Case cases[] = {
      {DisplaySettings::kDrawMethod, &RAVevUdared::SetDrawMethod, 0, 2},
      {DisplaySettings::kShowFps, &RAVevUdared::SetShowFps, 0, 1},
      {DisplaySettings::kScriptCycleMs, &RAVevUdared::SetScriptCycleMs, 10000, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Someone else's value in the registry shows whether we wrote.
    SetNumber(c.name, 777);
    ((*control).*c.set)(c.held, 1);
    EXPECT_EQ(DisplaySettings::ReadNumber(c.name, 0), 777);
    control->RecomputeRenderSize();  // drops any presenter; counts nothing
    ((*control).*c.set)(c.fresh, 0);
    EXPECT_EQ(DisplaySettings::ReadNumber(c.name, 0), c.fresh);
    ((*control).*c.set)(c.held, 1);
    EXPECT_EQ(DisplaySettings::ReadNumber(c.name, 0), c.held);
  }
  EXPECT_EQ(control->GetScriptCycleMs(), 10000);
}

// Without the display key nothing is stored and the key is not made, but
// the running control takes the value.
TEST_F(ControlTest, AFailedWriteKeepsTheRunningValue) {
  ControlPtr control(RAVevUdared::Create());
  RegistryKey display;
  ASSERT_EQ(display.Open(HKEY_CURRENT_USER, "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins"),
            ERROR_SUCCESS);
  ASSERT_EQ(display.DeleteKey("Display"), ERROR_SUCCESS);
  control->SetShowFps(1, 0);
  control->SetDrawMethod(1, 0);
  EXPECT_EQ(control->ShowFps(), 1);
  EXPECT_EQ(control->DrawMethod(), 1);
  RegistryKey gone;
  EXPECT_EQ(gone.Open(HKEY_CURRENT_USER, DisplaySettings::kKey), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kShowFps, 0), 0);
}

// ===== The window's life ====================================================

TEST_F(ControlTest, ASecondWindowLoadsTheCurrentScriptAgain) {
  const std::string first = HostFixture("quadrants.kxv");
  const std::string second =
      environment_.Folder().Write("second.kxv", "<KXV Version=\"1.0\"></KXV>");
  SetScript(first);
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 200, 100);
  EXPECT_EQ(control->GetVisualization().Path(), first);
  ASSERT_NE(control->GetRefreshThread(), nullptr);
  EXPECT_EQ(control->RenderWidth(), 200);

  SetScript(second);
  EXPECT_EQ(control->Deactivate(), S_OK);
  EXPECT_EQ(control->Window(), nullptr);
  EXPECT_EQ(control->GetRefreshThread(), nullptr);
  EXPECT_EQ(control->FirstPaint(), 1);
  EXPECT_EQ(control->Deactivate(), S_FALSE);

  EXPECT_EQ(control->Activate(&parent), S_OK);
  EXPECT_EQ(control->Activate(&parent), S_FALSE);
  control->Window()->setGeometry(0, 0, 200, 100);
  ASSERT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));
  EXPECT_EQ(control->GetVisualization().Path(), second);
  ASSERT_NE(control->GetRefreshThread(), nullptr);
  EXPECT_TRUE(static_cast<const RefreshThread*>(control->GetRefreshThread())->Running());
  EXPECT_EQ(control->Window()->windowTitle(), QString("RAVevUdared"));
}

TEST_F(ControlTest, WithoutCurrentScriptTheRootIsCycled) {
  testing::TempFolder root("sondrel-root");
  root.Write("a.kxv", "<KXV Version=\"1.0\"></KXV>");
  std::filesystem::create_directories(root.Path() + "/Deep");
  root.Write("Deep/b.KXV", "<KXV Version=\"1.0\"></KXV>");
  root.Write("notes.txt", "");
  RecordingParent parent;
  ControlPtr control(RAVevUdared::Create());
  control->SetVisualizationRoot(root.Path() + "/");
  parent.resize(100, 100);
  parent.show();
  control->Activate(&parent);
  control->Window()->setGeometry(0, 0, 100, 100);
  ASSERT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));
  EXPECT_EQ(control->ScriptFiles().size(), 2u);
  EXPECT_EQ(DisplaySettings::ReadText(DisplaySettings::kCurrentScript, ""), root.Path() + "/*.*");
  EXPECT_TRUE(
      static_cast<CRAVevUdaredWindow*>(control->Window())->TimerActive(RAVevUdared::kCycleTimer));
}

TEST_F(ControlTest, AParentThatGoesAwayTakesTheWindowWithIt) {
  SetScript(HostFixture("quadrants.kxv"));
  auto parent = std::make_unique<RecordingParent>();
  ControlPtr control = ShowControl(*parent, 160, 120);
  // Frames pending from the refresh thread and the resize timer.
  control->Window()->resize(100, 100);
  control->Window()->update();
  parent.reset();
  EXPECT_EQ(control->Window(), nullptr);
  EXPECT_EQ(control->GetRefreshThread(), nullptr);
  EXPECT_EQ(control->FirstPaint(), 1);
  testing::Pump(200);
}

TEST_F(ControlTest, ReleasedWithFramesPending) {
  NamedEvent player;
  ASSERT_TRUE(player.Open(kPlayRefreshEventName));
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 160, 120);
  for (int i = 0; i < 20; ++i) {
    player.Set();
    QThread::msleep(3);
  }
  control->Window()->update();
  control.reset();
  testing::Pump(100);
  player.Unlink();
}

TEST_F(ControlTest, EachRefreshSignalInvalidatesTheWindow) {
  NamedEvent player;
  ASSERT_TRUE(player.Open(kPlayRefreshEventName));
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 160, 120);
  auto* window = static_cast<CRAVevUdaredWindow*>(control->Window());
  const int32_t before = window->Invalidations();
  for (int i = 0; i < 4; ++i) {
    player.Set();
    ASSERT_TRUE(WaitFor([&] { return window->Invalidations() == before + i + 1; }, 1000));
  }
  player.Unlink();
}

// The window's own messages answer when sent: the relayout settles the
// render size and returns 1; the menu message is not answered yet.
TEST_F(ControlTest, SentMessagesAnswerWithTheirResult) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 300, 200);
  control->Window()->resize(400, 300);
  EXPECT_EQ(SendWidgetMessage(control->Window(), RAVevUdared::kRelayoutMessage, 0, 0), 1);
  EXPECT_EQ(control->RenderWidth(), 239);
  EXPECT_EQ(SendWidgetMessage(control->Window(), 0xFFFF, 0, 0), 0);
}

// The visibility test of the paint: what of the window a sibling covers.
TEST_F(ControlTest, CoveredWindowsAreNotRepaintedOnSignals) {
  NamedEvent player;
  ASSERT_TRUE(player.Open(kPlayRefreshEventName));
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 200, 200);
  auto* window = static_cast<CRAVevUdaredWindow*>(control->Window());
  EXPECT_EQ(control->VisibilityTest(), 1);

  QWidget cover(&parent);
  cover.setAutoFillBackground(true);
  cover.setGeometry(0, 0, 100, 200);
  cover.show();
  cover.raise();
  EXPECT_EQ(control->VisibilityTest(), -1);
  cover.setGeometry(0, 0, 200, 200);
  EXPECT_EQ(control->VisibilityTest(), 0);

  // The window notes what it sees at each paint, move and invalidation; a
  // covered window is then passed over by every signal.
  window->NoteVisibility();
  const int32_t before = window->Invalidations();
  for (int i = 0; i < 5; ++i) {
    player.Set();
    testing::Pump(30);
  }
  EXPECT_EQ(window->Invalidations(), before);
  player.Unlink();
}

// ===== Clicks ===============================================================

// A right-click goes to the host as the display event with the screen
// position, or opens the control's own menu on a web page; a double-click
// goes to the host, and does nothing on a web page.
TEST_F(ControlTest, ClicksGoToTheHostOrToTheOwnMenu) {
  const uint32_t displayEvent = RegisterWindowMessage(kDisplayEventMessageName);
  struct Case {
    const char* parentClass;
    bool webPage;
  };
  const Case cases[] = {
      {"KXFrame", false},
      {"", false},
      {"Internet Explorer_Server", true},
      {"internet explorer_server", true},
      {"INTERNET EXPLORER_SERVER", true},
      {"Internet Explorer_Server2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parentClass);
    RecordingParent parent(QString::fromLatin1(c.parentClass));
    ControlPtr control = ShowControl(parent, 200, 150);
    QWidget* window = control->Window();
    const QPoint click(37, 21);
    const QPoint screen = window->mapToGlobal(click);

    // The control's own menu is modal: dismiss it once it shows.
    bool menuShown = false;
    QTimer::singleShot(100, [&] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        menuShown = true;
        popup->close();
      }
    });
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, click);
    testing::Pump(150);
    EXPECT_EQ(menuShown, c.webPage);
    if (c.webPage) {
      EXPECT_EQ(control->OwnMenusShown(), 1);
      EXPECT_TRUE(parent.messages.empty());
    } else {
      EXPECT_EQ(control->OwnMenusShown(), 0);
      ASSERT_EQ(parent.messages.size(), 1u);
      EXPECT_EQ(parent.messages[0].message, displayEvent);
      EXPECT_EQ(parent.messages[0].wParam, 0u);
      EXPECT_EQ(parent.messages[0].lParam, (screen.y() << 16) | screen.x());
    }

    parent.messages.clear();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, click);
    testing::Pump(20);
    if (c.webPage) {
      EXPECT_TRUE(parent.messages.empty());
    } else {
      ASSERT_EQ(parent.messages.size(), 1u);
      EXPECT_EQ(parent.messages[0].message, displayEvent);
      EXPECT_EQ(parent.messages[0].wParam, 2u);
      EXPECT_EQ(parent.messages[0].lParam, 0);
    }
  }
}

TEST_F(ControlTest, ALeftClickTakesTheFocus) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 100, 100);
  parent.activateWindow();
  QTest::mouseClick(control->Window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(WaitFor([&] { return control->Window()->hasFocus(); }, 1000));
}

// ===== Resizing and render sizes ============================================

TEST_F(ControlTest, AResizeBurstSettlesOnceAbout150MsAfterTheLast) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 300, 200);
  auto* window = static_cast<CRAVevUdaredWindow*>(control->Window());
  ASSERT_TRUE(WaitFor([&] { return !window->TimerActive(RAVevUdared::kResizeTimer); }));
  const int32_t settled = control->RenderWidth();
  ASSERT_EQ(settled, 179);  // 300 / 1.667 at the default quality
  for (int i = 1; i <= 10; ++i) {
    window->resize(300 + 10 * i, 200);
    testing::Pump(20);
    ASSERT_EQ(control->RenderWidth(), settled) << "settled early, at step " << i;
  }
  QElapsedTimer sinceLast;
  sinceLast.start();
  ASSERT_TRUE(WaitFor([&] { return control->RenderWidth() != settled; }, 2000));
  const qint64 waited = sinceLast.elapsed();
  EXPECT_GE(waited, 130);
  EXPECT_LE(waited, 1500);
  EXPECT_EQ(control->RenderWidth(), 239);  // 400 / 1.667
  EXPECT_FALSE(window->TimerActive(RAVevUdared::kResizeTimer));

  // A zero dimension (a minimised parent) starts no timer and keeps the size.
  window->resize(0, 200);
  EXPECT_FALSE(window->TimerActive(RAVevUdared::kResizeTimer));
  window->resize(200, 0);
  EXPECT_FALSE(window->TimerActive(RAVevUdared::kResizeTimer));
  testing::Pump(250);
  EXPECT_EQ(control->RenderWidth(), 239);
}

TEST_F(ControlTest, RenderSizeFollowsWindowAndQuality) {
  struct Case {
    int width, height, quality, renderWidth, renderHeight;
  };
  const Case cases[] = {
      {240, 180, 1, 240, 180}, {240, 180, 3, 240, 180}, {240, 180, 5, 240, 180},
      {241, 180, 1, 80, 60},   {640, 480, 1, 213, 160}, {640, 480, 2, 320, 240},
      {640, 480, 3, 383, 287}, {640, 480, 4, 480, 360}, {640, 480, 5, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " quality " << c.quality);
    testing::PrivateEnvironment fresh;
    SetNumber(DisplaySettings::kDisplayQuality, c.quality);
    RecordingParent parent;
    ControlPtr control = ShowControl(parent, c.width, c.height);
    control->RecomputeRenderSize();
    EXPECT_EQ(control->RenderWidth(), c.renderWidth);
    EXPECT_EQ(control->RenderHeight(), c.renderHeight);
    const PixelRect rect = control->GetVisualization().FrameRect();
    EXPECT_EQ(rect.right - rect.left, c.renderWidth);
    EXPECT_EQ(rect.bottom - rect.top, c.renderHeight);
  }
}

// ===== Painting =============================================================

// The frame pixel that nearest-neighbour stretching puts at window pixel
// (x, y), rows of the frame being bottom-up. Returns false where the
// sampling point lies on a pixel boundary, where either neighbour is right.
bool ExpectedPixel(const CDib& frame, int x, int y, int width, int height, uint32_t* pixel) {
  SondrelSize size{};
  frame.GetDimensions(&size);
  const double sx = (x + 0.5) * size.cx / width;
  const double sy = (y + 0.5) * size.cy / height;
  constexpr double kEdge = 0.02;
  if (std::abs(sx - std::round(sx)) < kEdge || std::abs(sy - std::round(sy)) < kEdge) return false;
  const int column = static_cast<int>(sx);
  const int row = size.cy - 1 - static_cast<int>(sy);
  *pixel = static_cast<const uint32_t*>(frame.Bits())[row * size.cx + column] & 0xFFFFFFu;
  return true;
}

TEST_F(ControlTest, StandardStretchesTheFrameToTheWindow) {
  SetScript(HostFixture("quadrants.kxv"));
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 640, 480);
  ASSERT_EQ(control->RenderWidth(), 383);
  const QImage shown = Grab(*control);
  const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(shown.size(), QSize(640, 480));
  int mismatches = 0;
  int compared = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      uint32_t expected = 0;
      if (!ExpectedPixel(*frame, x, y, 640, 480, &expected)) continue;
      ++compared;
      if ((shown.pixel(x, y) & 0xFFFFFFu) != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << shown.pixel(x, y)
                      << " instead of " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(compared, 600 * 440);
  // Top left is the red quadrant: the rows were turned the right way up.
  EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(shown.pixel(630, 10) & 0xFFFFFFu, 0x00FF00u);
  EXPECT_EQ(shown.pixel(10, 470) & 0xFFFFFFu, 0x0000FFu);
}

// "Smooth Scaling" 1: the window shows the bilinear stretch of the frame (the
// quadrants' borders blend); at full size nothing is filtered.
TEST_F(ControlTest, SmoothScalingStretchesBilinearly) {
  SetScript(HostFixture("quadrants.kxv"));
  SetNumber(DisplaySettings::kSmoothScaling, 1);
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 640, 480);
  EXPECT_EQ(control->SmoothScaling(), 1);
  ASSERT_EQ(control->RenderWidth(), 383);
  const QImage shown = Grab(*control);
  const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
  ASSERT_NE(frame, nullptr);
  EXPECT_LE(testing::LargestBilinearError(shown, *frame), 4.0);  // see frame_stretch_test.cpp
  EXPECT_GT(testing::NearestMismatches(shown, *frame), 0);

  // Switched off, the same frame is sampled nearest again.
  control->SetSmoothScaling(0, 0);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kSmoothScaling, -1), 0);
  const QImage nearest = Grab(*control);
  EXPECT_EQ(testing::NearestMismatches(nearest, *frame), 0);
}

// The window shows the flash guard's frame: a visualization that turns white
// and black on every frame is shown as drawn for its first changes, then held
// back, while its own buffer stays as drawn; with "Flash Guard" 0 every frame
// is shown as drawn.
TEST_F(ControlTest, TheFlashGuardHoldsBackAStrobe) {
  constexpr int kMostFrames = 200;
  for (const int32_t stored : {INT32_MIN, 1, 0}) {
    SCOPED_TRACE(stored);
    testing::PrivateEnvironment fresh;
    if (stored != INT32_MIN) SetNumber("Flash Guard", stored);
    SetScript(HostFixture("strobe.kxv"));
    RecordingParent parent;
    ControlPtr control = ShowControl(parent, 64, 48);
    EXPECT_EQ(control->FlashGuardOn(), stored == 0 ? 0 : 1);
    int held = 0;
    for (int k = 0; k < kMostFrames && held == 0; ++k) {
      const QImage shown = Grab(*control);
      const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
      ASSERT_NE(frame, nullptr);
      const uint32_t drawn = *static_cast<const uint32_t*>(frame->Bits()) & 0xFFFFFFu;
      ASSERT_TRUE(drawn == 0 || drawn == 0xFFFFFFu) << std::hex << drawn;
      if ((shown.pixel(32, 24) & 0xFFFFFFu) != drawn) ++held;
    }
    if (stored == 0) {
      EXPECT_EQ(held, 0);
    } else {
      EXPECT_GT(held, 0);
    }
  }
}

TEST_F(ControlTest, OtherDrawMethodsShowBlackAndStillRender) {
  SetScript(HostFixture("quadrants.kxv"));
  SetNumber(DisplaySettings::kDrawMethod, 2);
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 320, 240);
  const QImage shown = Grab(*control);
  for (int y = 0; y < shown.height(); y += 7) {
    for (int x = 0; x < shown.width(); x += 7) {
      ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFFu, 0u) << x << "," << y;
    }
  }
  const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
  ASSERT_NE(frame, nullptr);
  const auto* pixels = static_cast<const uint32_t*>(frame->Bits());
  SondrelSize size{};
  frame->GetDimensions(&size);
  EXPECT_EQ(pixels[(size.cy - 1) * size.cx], 0xFF0000u);  // top left, drawn
}

// Without OpenGL the "DirectX" method shows nothing and says nothing; the
// frames are still rendered.
TEST_F(ControlTest, DirectXWithoutOpenGLShowsNothing) {
  SetScript(HostFixture("quadrants.kxv"));
  SetNumber(DisplaySettings::kDrawMethod, 1);
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 320, 240);
  control->Window()->repaint();
  testing::Pump(50);
  control->Window()->repaint();
  const auto* presenter = dynamic_cast<const DirectDrawPresenter*>(control->CurrentPresenter());
  ASSERT_NE(presenter, nullptr);
  EXPECT_FALSE(presenter->HasSurface());
  EXPECT_EQ(presenter->TexturesMade(), 0);
  const CDib* frame = control->GetVisualization().RootBuffer().CurrentBitmap();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(static_cast<const uint32_t*>(frame->Bits())[0], 0x0000FFu);  // bottom left, drawn
  control->RecomputeRenderSize();
  EXPECT_EQ(control->CurrentPresenter(), nullptr);
}

// One presenter for the method in force: a method changed without settling
// the render size anew takes effect at the next paint, in both directions.
TEST_F(ControlTest, EachPaintPresentsByTheMethodInForce) {
  SetScript(HostFixture("quadrants.kxv"));
  RecordingParent parent;
  ControlPtr control = ShowControl(parent, 320, 240);
  struct Case {
    int32_t method;
    bool standard, directX, black;
  };
  const Case cases[] = {
      {RAVevUdared::kDrawStandard, true, false, false},
      {RAVevUdared::kDrawDirectX, false, true, false},
      {2, false, false, true},
      {RAVevUdared::kDrawStandard, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    control->SetDrawMethod(c.method, 0);
    control->Window()->repaint();
    const Presenter* presenter = control->CurrentPresenter();
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(dynamic_cast<const StandardPresenter*>(presenter) != nullptr, c.standard);
    EXPECT_EQ(dynamic_cast<const DirectDrawPresenter*>(presenter) != nullptr, c.directX);
    if (c.directX) continue;  // shows nothing without OpenGL
    const QImage shown = Grab(*control);
    EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFFu, c.black ? 0u : 0xFF0000u);
  }
}

}  // namespace
}  // namespace sondrel

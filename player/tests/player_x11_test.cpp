// The player on a real X server: the display shows the test signal and moves,
// a right-click opens the menu with the control's items, a double-click
// toggles full screen.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "player/display_loader.h"
#include "player/tests/player_test_support.h"

namespace sondrel::player::testing {
namespace {

// The share of pixels of `image` above `barTop` whose brightest channel exceeds 24.
double LitShare(const QImage& image, int barTop) {
  int64_t lit = 0;
  for (int y = 0; y < barTop; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 24) ++lit;
    }
  }
  return static_cast<double>(lit) / (static_cast<double>(image.width()) * barTop);
}

using PlayerOnScreen = PlayerFixture;

TEST_F(PlayerOnScreen, TheTestSignalShowsAMovingDisplayInScreenshots) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  const std::string bundle = ::getenv("SONDREL_BUNDLE_DIR");
  const std::string program = bundle + "/bin/sondrel-player";
  // One shipped visualization, so that both shots show the same one moving.
  RegistryKey display;
  ASSERT_EQ(display.Create(HKEY_CURRENT_USER,
                           "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display"),
            ERROR_SUCCESS);
  ASSERT_EQ(display.SetString("Current Script",
                              bundle + "/Visualizations/Glimworks/Classic/spectrum-bars.kxv"),
            ERROR_SUCCESS);
  QImage shots[2];
  const int afterMs[2] = {1000, 1600};
  for (int i = 0; i < 2; ++i) {
    const std::string file = Folder() + "shot" + std::to_string(i) + ".png";
    QProcess process;
    process.start(QString::fromStdString(program),
                  {"--signal", "--no-sound", "--size", "480x360", "--screenshot",
                   QString::fromStdString(file), "--after", QString::number(afterMs[i])});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    shots[i] = QImage(QString::fromStdString(file));
    ASSERT_FALSE(shots[i].isNull());
    EXPECT_FALSE(shots[i].hasAlphaChannel());
    EXPECT_EQ(shots[i].size(), QSize(480, 360));
  }
  // The display is the part above the transport bar and the status line.
  const int displayHeight = 360 - 80;
  EXPECT_GT(LitShare(shots[0], displayHeight), 0.005) << "the display shows nothing";
  EXPECT_NE(shots[0].copy(0, 0, 480, displayHeight), shots[1].copy(0, 0, 480, displayHeight))
      << "the display does not move";
}

TEST_F(PlayerOnScreen, EditOpensTheEditorBesideTheDisplay) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  const std::string bundle = ::getenv("SONDREL_BUNDLE_DIR");
  const std::string file = Folder() + "screen.png";
  QProcess process;
  process.start(
      QString::fromStdString(bundle + "/bin/sondrel-player"),
      {"--signal", "--no-sound", "--size", "480x360", "--edit",
       QString::fromStdString(bundle + "/Visualizations/Glimworks/Classic/spectrum-bars.kxv"),
       "--screenshot", QString::fromStdString(file), "--after", "1500"});
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QImage screen(QString::fromStdString(file));
  ASSERT_FALSE(screen.isNull());
  // The whole screen: the player at the top left, the editor centred (the
  // screen's background is black). The editor's light panes lie outside
  // the player's window.
  ASSERT_GT(screen.width(), 480);
  int64_t light = 0;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (x < 480 && y < 360) continue;
      const QRgb pixel = screen.pixel(x, y);
      if (std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 200) ++light;
    }
  }
  EXPECT_GT(light, 20000) << "no editor on the screen";
}

TEST_F(PlayerOnScreen, RightClickOpensTheMenuWithTheControlsItems_DoubleClickTogglesFullScreen) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  std::string note;
  Install(BundleFolder(), &note);
  Window().resize(480, 360);
  Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  ASSERT_TRUE(Window().CreateDisplay());
  QWidget* display = Window().Control()->Window();
  Window().PlayTestSignal();
  Pump(300);

  // The menu runs its own loop: look at it from a timer inside that loop.
  QStringList ownItems;
  QStringList submenus;
  QTimer inspector;
  QObject::connect(&inspector, &QTimer::timeout, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (popup == nullptr) return;
    for (QAction* action : popup->actions()) {
      if (action->menu() != nullptr)
        submenus << action->text();
      else if (!action->isSeparator())
        ownItems << action->text();
    }
    popup->close();
  });
  inspector.start(20);
  QTest::mouseClick(display, Qt::RightButton, {}, display->rect().center());
  EXPECT_TRUE(WaitFor([&] { return !submenus.isEmpty(); }));
  inspector.stop();
  EXPECT_TRUE(submenus.contains("Visualizations")) << submenus.join(", ").toStdString();
  // Each item with its key after a tab, as a menu lists shortcuts.
  for (const char* item :
       {"Open…\tCtrl+O", "Play/Pause\tSpace", "Next Track\tPgDown", "Previous Track\tPgUp",
        "Next Visualization\tN", "Previous Visualization\tP", "Random Visualization\tR",
        "Lock Visualization\tL", "Test signal", "Listen to the system", "Full screen\tF",
        "Quit\tCtrl+Q"}) {
    EXPECT_TRUE(ownItems.contains(QString::fromUtf8(item)))
        << item << " in " << ownItems.join(", ").toStdString();
  }

  QTest::mouseDClick(display, Qt::LeftButton, {}, display->rect().center());
  EXPECT_TRUE(WaitFor([&] { return Window().isFullScreen(); }));
  QTest::mouseDClick(display, Qt::LeftButton, {}, display->rect().center());
  EXPECT_TRUE(WaitFor([&] { return !Window().isFullScreen(); }));
}

TEST_F(PlayerOnScreen, KeysDriveTheTransportAndFullScreen) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  std::string note;
  Install(BundleFolder(), &note);
  const std::string path = Folder() + "long.wav";
  WriteWav(path, Sine(440, 30, 8000), 1, 8000);
  Window().resize(480, 360);
  Window().show();
  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  ASSERT_TRUE(Window().CreateDisplay());
  Window().OpenPaths({path});
  Pump(300);

  QTest::keyClick(&Window(), Qt::Key_Space);
  EXPECT_TRUE(Window().Sound().Paused());
  QTest::keyClick(&Window(), Qt::Key_Space);
  EXPECT_FALSE(Window().Sound().Paused());

  // Right seeks 5 s ahead: the heard position jumps well past where it was.
  const int64_t before = Window().Sound().HeardFrame();
  QTest::keyClick(&Window(), Qt::Key_Right);
  EXPECT_TRUE(WaitFor([&] { return Window().Sound().HeardFrame() >= before + 4 * 8000; }))
      << before << " -> " << Window().Sound().HeardFrame();

  QTest::keyClick(&Window(), Qt::Key_F);
  EXPECT_TRUE(WaitFor([&] { return Window().isFullScreen(); }));
  QTest::keyClick(&Window(), Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([&] { return !Window().isFullScreen(); }));
}

}  // namespace
}  // namespace sondrel::player::testing

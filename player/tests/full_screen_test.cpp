// Full screen on any monitor: `sondrel-player --fullscreen [N]` on an X
// server of the test's own with two X screens of different sizes, the picture
// drawn on the screen asked (a window moved to the second X screen once
// stayed unmapped there, and the screen was black), the screen kept for the
// next start, and the pointer hidden while it rests.
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/tests/temp_folder.h"
#include "player/full_screen.h"
#include "player/tests/player_test_support.h"
#include "player/tests/x_server.h"

namespace sondrel::player::testing {
namespace {

constexpr int kRunTimeoutMs = 60000;
// The test signal lights about a third of the screen; the name line alone
// lights a few hundredths of it.
constexpr double kLitPicture = 0.1;

TEST(PlayerFullScreen, DrawsOnTheScreenAsked_AndKeepsItForTheNextStart) {
  std::string missing;
  if (!XServer::Installed(&missing)) GTEST_SKIP() << missing;
  XServer server;
  std::string why;
  ASSERT_TRUE(server.Start({"640x480x24", "800x600x24"}, &why)) << why;
  sondrel::testing::TempFolder folder("sondrel-full-screen");
  const std::string bundle = ::getenv("SONDREL_BUNDLE_DIR");
  // One shipped visualization that the signal lights throughout, in the
  // registry the program reads.
  ::setenv("SONDREL_REGISTRY", folder.Path().c_str(), 1);
  RegistryKey display;
  ASSERT_EQ(display.Create(HKEY_CURRENT_USER,
                           "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display"),
            ERROR_SUCCESS);
  ASSERT_EQ(display.SetString("Current Script",
                              bundle + "/Visualizations/Glimworks/Classic/spectrum-bars.kxv"),
            ERROR_SUCCESS);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", server.Display());
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("SONDREL_REGISTRY", QString::fromStdString(folder.Path()));
  environment.insert(
      "SONDREL_IPC_PREFIX",
      QString::fromStdString("player-full-screen-" + std::to_string(::getpid()) + "-"));
  environment.remove("DBUS_SESSION_BUS_ADDRESS");
  const std::string player = bundle + "/bin/sondrel-player";

  // In order: each start sees what the one before kept.
  const struct {
    QStringList arguments;
    QSize expected;
  } cases[] = {
      {{"--fullscreen", "1"}, {800, 600}},
      {{"--fullscreen", "0"}, {640, 480}},
      {{"--fullscreen", "1"}, {800, 600}},
      // Without a number, or with one that is not there: the screen kept.
      {{"--fullscreen"}, {800, 600}},
      {{"--fullscreen", "7"}, {800, 600}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const QString picture =
        QString::fromStdString(folder.Path() + "/shot" + std::to_string(++run) + ".png");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(
        QString::fromStdString(player),
        QStringList{"--signal", "--no-sound", "--screenshot", picture, "--after", "1500"} +
            c.arguments);
    ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs)) << "did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage shot(picture);
    // In full screen the screenshot is that screen as the X server shows it.
    EXPECT_EQ(shot.size(), c.expected) << shot.width() << "x" << shot.height();
    EXPECT_GT(LitShare(shot), kLitPicture) << "the screen is black";
  }
}

class PlayerCursor : public PlayerFixture {};

TEST_F(PlayerCursor, HidesWhenItRestsInFullScreen_AndMotionShowsIt) {
  Window().show();
  Window().FullScreenOn(0);
  EXPECT_FALSE(Window().CursorHidden());
  ASSERT_TRUE(WaitFor([&] { return Window().CursorHidden(); }, 3 * kHideCursorMs));
  QMouseEvent move(QEvent::MouseMove, QPointF(12, 12), QPointF(12, 12), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&Window(), &move);
  EXPECT_FALSE(Window().CursorHidden());
  EXPECT_NE(Window().cursor().shape(), Qt::BlankCursor);
  ASSERT_TRUE(WaitFor([&] { return Window().CursorHidden(); }, 3 * kHideCursorMs));
  EXPECT_EQ(Window().cursor().shape(), Qt::BlankCursor);
  // Leaving full screen shows it for good.
  QTest::keyClick(&Window(), Qt::Key_Escape);
  EXPECT_FALSE(Window().CursorHidden());
  Pump(kHideCursorMs + 500);
  EXPECT_FALSE(Window().CursorHidden());
}

}  // namespace
}  // namespace sondrel::player::testing

// `sondrel-player --capture` as a user starts it, on a real X server with a
// private PulseAudio server: while another program plays, the display's
// frames are lit and move; once it stops, they settle.
#include <QApplication>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "player/tests/player_test_support.h"
#include "player/tests/sound_server.h"

namespace sondrel::player::testing {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kDisplayHeight = kHeight - 80;  // above the transport bar and status line
// When a shot is taken after the start: past the start-up and the display's
// fade into its first visualization, even on a loaded machine.
constexpr int kSettledMs = 4000;

// The share of the display's pixels whose brightest channel exceeds 24.
double LitShare(const QImage& image) {
  int64_t lit = 0;
  for (int y = 0; y < kDisplayHeight; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 24) ++lit;
    }
  }
  return static_cast<double>(lit) / (static_cast<double>(image.width()) * kDisplayHeight);
}

class PlayerCaptureOnScreen : public PlayerFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    std::string missing;
    if (!SoundServer::Installed(&missing)) GTEST_SKIP() << missing;
    PlayerFixture::SetUp();
    std::string why;
    ASSERT_TRUE(server_.Start(&why)) << why;
    // One shipped visualization that shows the music and nothing else.
    RegistryKey display;
    ASSERT_EQ(display.Create(HKEY_CURRENT_USER,
                             "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display"),
              ERROR_SUCCESS);
    ASSERT_EQ(display.SetString("Current Script",
                                std::string(::getenv("SONDREL_BUNDLE_DIR")) +
                                    "/Visualizations/Glimworks/Classic/spectrum-bars.kxv"),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    paplay_.kill();
    paplay_.waitForFinished();
    PlayerFixture::TearDown();
    server_.Stop();
  }
  // The player's window `afterMs` after it started listening.
  QImage Shot(int afterMs, const std::string& name) {
    const std::string file = Folder() + name + ".png";
    QProcess process;
    process.setProcessEnvironment(server_.ClientEnvironment());
    process.start(
        QString::fromStdString(std::string(::getenv("SONDREL_BUNDLE_DIR")) + "/bin/sondrel-player"),
        {"--capture", "--size", QString("%1x%2").arg(kWidth).arg(kHeight), "--screenshot",
         QString::fromStdString(file), "--after", QString::number(afterMs)});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage image(QString::fromStdString(file));
    EXPECT_EQ(image.size(), QSize(kWidth, kHeight));
    return image.isNull() ? image : image.copy(0, 0, kWidth, kDisplayHeight);
  }

  SoundServer server_;
  QProcess paplay_;
};

TEST_F(PlayerCaptureOnScreen, FramesAreLitAndMoveWhileMusicPlays_AndSettleWhenItStops) {
  const std::string music = Folder() + "music.wav";
  WriteWav(music, Sine(110, 60, 44100, 16000), 1, 44100);
  const QImage silentBefore = Shot(kSettledMs, "before");

  paplay_.setProcessEnvironment(server_.ClientEnvironment());
  // A short latency, so that the null output's monitor has the music at once.
  paplay_.start("paplay", {"--latency-msec=50", QString::fromStdString(music)});
  ASSERT_TRUE(paplay_.waitForStarted());
  const QImage playing[2] = {Shot(kSettledMs, "playing0"), Shot(kSettledMs + 600, "playing1")};
  paplay_.kill();
  paplay_.waitForFinished();
  const QImage silentAfter[2] = {Shot(kSettledMs, "after0"), Shot(kSettledMs + 600, "after1")};

  EXPECT_GT(LitShare(playing[0]), LitShare(silentBefore) + 0.005)
      << "the music does not light the display";
  EXPECT_NE(playing[0], playing[1]) << "the display does not move with the music";
  EXPECT_LT(LitShare(silentAfter[0]), LitShare(playing[0])) << "the display does not settle";
  EXPECT_EQ(silentAfter[0], silentAfter[1]) << "the display moves in silence";
}

}  // namespace
}  // namespace sondrel::player::testing

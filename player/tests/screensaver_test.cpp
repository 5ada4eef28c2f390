// The player as a screensaver: the window options as XScreenSaver passes them,
// and `sondrel-player --window-id ID` on an X server of the test's own,
// drawing into a window that another program (a helper of the test's own)
// made, following its size and ending with it; with a sound server there it
// listens to the system.
#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/tests/temp_folder.h"
#include "player/foreign_window.h"
#include "player/player_options.h"
#include "player/tests/session_bus.h"
#include "player/tests/sound_server.h"
#include "player/tests/x_server.h"

namespace sondrel::player::testing {
namespace {

// ===== The options ==========================================================

TEST(ScreensaverOptions, WindowIds) {
  const struct {
    const char* text;
    bool ok;
    uint64_t id;
  } cases[] = {
      // As XScreenSaver writes them, and as xwininfo prints them.
      {"0x1c00007", true, 0x1c00007},
      {"0X1C00007", true, 0x1c00007},
      {"29360135", true, 29360135},
      {"0x1fffffff", true, 0x1fffffff},
      // Not a window: nothing, zero, signs, spaces, trailing text, past 29 bits.
      {"", false, 0},
      {"0", false, 0},
      {"0x0", false, 0},
      {"0x", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"0x-5", false, 0},
      {"12abc", false, 0},
      {"0x20000000", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t id = 0;
    EXPECT_EQ(ParseWindowId(c.text, &id), c.ok);
    if (c.ok) {
      EXPECT_EQ(id, c.id);
    }
  }
}

PlayerOptions Parse(std::vector<std::string> words, bool* ok, std::string* error) {
  words.insert(words.begin(), "sondrel-player");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  PlayerOptions options;
  *ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, error);
  return options;
}

TEST(ScreensaverOptions, CommandLineAndEnvironmentChooseTheWindow) {
  // The environment value is XSCREENSAVER_WINDOW's, or null when unset.
  const struct {
    std::vector<std::string> words;
    const char* environment;
    bool wanted;
    uint64_t id;
  } cases[] = {
      {{}, nullptr, false, 0},
      {{"--window-id", "0x400001"}, nullptr, true, 0x400001},
      {{"-window-id", "4194305"}, nullptr, true, 0x400001},
      // XScreenSaver's way: -root, and its window in the environment.
      {{"-root"}, "0x400002", true, 0x400002},
      {{"-root", "--capture"}, "0x400002", true, 0x400002},
      // The variable alone, and the command line's id before it.
      {{}, "0x400002", true, 0x400002},
      {{"--window-id", "0x400001"}, "0x400002", true, 0x400001},
      // -root without the variable: the root window.
      {{"-root"}, nullptr, true, 0},
      {{"-root"}, "", true, 0},
      // A window of the player's own asked for: the variable is not ours.
      {{"--fullscreen"}, "0x400002", false, 0},
      {{"--print-menu"}, "0x400002", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " " +
                 (c.environment ? c.environment : "(unset)"));
    bool ok = false;
    std::string error;
    const PlayerOptions options = Parse(c.words, &ok, &error);
    ASSERT_TRUE(ok) << error;
    ForeignTarget target;
    ASSERT_TRUE(ChooseForeignTarget(options, c.environment, &target, &error)) << error;
    EXPECT_EQ(target.wanted, c.wanted);
    EXPECT_EQ(target.id, c.id);
  }
}

TEST(ScreensaverOptions, BadWindowsAreUsageErrors) {
  const struct {
    std::vector<std::string> words;
    const char* error;
  } badLines[] = {
      {{"--window-id"}, "--window-id: expected a value"},
      {{"--window-id", "window"},
       "--window-id: expected an X window id (decimal, or hexadecimal after 0x)"},
      {{"-window-id", "0"},
       "-window-id: expected an X window id (decimal, or hexadecimal after 0x)"},
      {{"--window-id", "7", "--fullscreen"},
       "--window-id and -root: not with --fullscreen, --edit, --print-menu or --choose"},
      {{"-root", "--edit", "a.kxv"},
       "--window-id and -root: not with --fullscreen, --edit, --print-menu or --choose"},
  };
  for (const auto& c : badLines) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    bool ok = true;
    std::string error;
    Parse(c.words, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error);
  }
  bool ok = false;
  std::string error;
  const PlayerOptions options = Parse({"-root"}, &ok, &error);
  ForeignTarget target;
  EXPECT_FALSE(ChooseForeignTarget(options, "root", &target, &error));
  EXPECT_EQ(error, "XSCREENSAVER_WINDOW: not an X window id: root");
}

// ===== Drawing into another program's window ================================

constexpr int kAnswerTimeoutMs = 10000;
constexpr int kRunTimeoutMs = 60000;
// After the start, past the display's fade into its visualization even on a
// loaded machine.
constexpr int kSettledMs = 4000;
// Time for the player to notice a change of the foreign window: a few of its
// kFollowIntervalMs and a repaint.
constexpr int kFollowMs = 1500;
// The first size of the helper's window, and the one it grows to.
constexpr QSize kFirstSize(320, 240);
constexpr QSize kGrownSize(480, 360);
// The test signal through the spectrum lights a third of the picture, and a
// twelfth of the strip at its right that only a grown picture reaches.
constexpr double kLitPicture = 0.1;
constexpr double kLitEdge = 0.02;

// The helper's window, driven line by line; the helper ends with the object.
class HelperWindow {
 public:
  ~HelperWindow() {
    helper_.closeWriteChannel();
    if (!helper_.waitForFinished(kAnswerTimeoutMs)) {
      helper_.kill();
      helper_.waitForFinished(kAnswerTimeoutMs);
    }
  }
  // Starts the helper and reads its window's id. False with `why`.
  bool Start(const QProcessEnvironment& environment, std::string* why) {
    helper_.setProcessEnvironment(environment);
    helper_.start(QString::fromLatin1(SONDREL_FOREIGN_WINDOW_HELPER), QStringList());
    const QByteArray line = ReadLine();
    if (!line.startsWith("window ")) {
      *why = "the helper said \"" + line.toStdString() +
             "\": " + helper_.readAllStandardError().toStdString();
      return false;
    }
    id_ = line.mid(7).toULongLong();
    return id_ != 0;
  }
  uint64_t Id() const { return id_; }
  // Sends `command` and returns the helper's answer.
  std::string Tell(const QString& command) {
    helper_.write((command + "\n").toUtf8());
    return ReadLine().toStdString();
  }
  QImage Grab(const std::string& file) {
    EXPECT_EQ(Tell(QStringLiteral("grab ") + QString::fromStdString(file)), "grabbed");
    return QImage(QString::fromStdString(file));
  }

 private:
  QByteArray ReadLine() {
    while (!helper_.canReadLine()) {
      if (!helper_.waitForReadyRead(kAnswerTimeoutMs)) return "(no answer)";
    }
    return helper_.readLine().trimmed();
  }

  QProcess helper_;
  uint64_t id_ = 0;
};

class PlayerScreensaver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!XServer::Installed(&missing)) GTEST_SKIP() << missing;
    std::string why;
    ASSERT_TRUE(server_.Start({"800x600x24"}, &why)) << why;
    bundle_ = ::getenv("SONDREL_BUNDLE_DIR");
    // One shipped visualization that the signal lights throughout, in the
    // registry the program reads.
    ::setenv("SONDREL_REGISTRY", folder_.Path().c_str(), 1);
    RegistryKey display;
    ASSERT_EQ(display.Create(HKEY_CURRENT_USER,
                             "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display"),
              ERROR_SUCCESS);
    ASSERT_EQ(display.SetString("Current Script",
                                bundle_ + "/Visualizations/Glimworks/Classic/spectrum-bars.kxv"),
              ERROR_SUCCESS);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("DISPLAY", server_.Display());
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    environment_.insert(
        "SONDREL_IPC_PREFIX",
        QString::fromStdString("player-screensaver-" + std::to_string(::getpid()) + "-"));
    environment_.remove("DBUS_SESSION_BUS_ADDRESS");
    environment_.remove(kScreensaverWindowVariable);
    // No sound server: the screensaver shows the built-in signal.
    environment_.insert("PULSE_SERVER",
                        QString::fromStdString("unix:" + folder_.Path() + "/no-server"));
    ASSERT_TRUE(window_.Start(environment_, &why)) << why;
  }
  void TearDown() override {
    if (player_.state() != QProcess::NotRunning) {
      player_.kill();
      player_.waitForFinished(kRunTimeoutMs);
    }
  }
  void StartPlayer(const QStringList& arguments, const QProcessEnvironment& environment) {
    player_.setProcessEnvironment(environment);
    player_.start(QString::fromStdString(bundle_ + "/bin/sondrel-player"), arguments);
    ASSERT_TRUE(player_.waitForStarted(kRunTimeoutMs));
  }
  // Destroys the helper's window; the player must end of itself, well.
  void ExpectEndsWithTheWindow() {
    EXPECT_EQ(window_.Tell("destroy"), "destroyed");
    ASSERT_TRUE(player_.waitForFinished(kSettledMs)) << "the player outlived its window";
    EXPECT_EQ(player_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player_.exitCode(), 0) << player_.readAllStandardError().toStdString();
  }
  std::string File(const std::string& name) const { return folder_.Path() + "/" + name; }

  XServer server_;
  sondrel::testing::TempFolder folder_{"sondrel-screensaver"};
  std::string bundle_;
  QProcessEnvironment environment_;
  HelperWindow window_;
  QProcess player_;
};

TEST_F(PlayerScreensaver, DrawsIntoTheWindow_FollowsItsSize_AndEndsWithIt) {
  StartPlayer({"--window-id", QString::number(window_.Id())}, environment_);
  QThread::msleep(kSettledMs);
  const QImage first = window_.Grab(File("first.png"));
  EXPECT_EQ(first.size(), kFirstSize);
  EXPECT_GT(LitShare(first, first.rect()), kLitPicture) << "the window is black";

  ASSERT_EQ(
      window_.Tell(QStringLiteral("size %1 %2").arg(kGrownSize.width()).arg(kGrownSize.height())),
      "sized");
  QThread::msleep(kFollowMs);
  const QImage grown = window_.Grab(File("grown.png"));
  ASSERT_EQ(grown.size(), kGrownSize);
  // The picture fills the window: the spectrum reaches the right edge, which
  // the first size did not.
  EXPECT_GT(LitShare(grown, grown.rect()), kLitPicture) << "the grown window is black";
  EXPECT_GT(LitShare(grown, QRect(kFirstSize.width(), 0, kGrownSize.width() - kFirstSize.width(),
                                  kGrownSize.height())),
            kLitEdge)
      << "the picture kept its first size";
  ExpectEndsWithTheWindow();
}

// Also: on a session bus, a screensaver is no media player that keys and
// widgets could control, so it does not publish itself there.
TEST_F(PlayerScreensaver, TakesTheWindowFromTheEnvironmentWithRoot) {
  QProcessEnvironment environment = environment_;
  environment.insert(kScreensaverWindowVariable, QStringLiteral("0x%1").arg(window_.Id(), 0, 16));
  SessionBus bus;
  std::string missing, why;
  const bool withBus = SessionBus::Installed(&missing) && bus.Start(&why);
  if (withBus) environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  StartPlayer({"-root"}, environment);
  QThread::msleep(kSettledMs);
  const QImage shot = window_.Grab(File("root.png"));
  EXPECT_EQ(shot.size(), kFirstSize);
  EXPECT_GT(LitShare(shot, shot.rect()), kLitPicture) << "the window is black";
  if (withBus) {
    QDBusConnection client = bus.Connect();
    ASSERT_TRUE(client.isConnected());
    EXPECT_FALSE(client.interface()->isServiceRegistered("org.mpris.MediaPlayer2.sondrel").value())
        << "the screensaver published itself as a media player";
  }
  ExpectEndsWithTheWindow();
}

TEST_F(PlayerScreensaver, ListensToTheSystemWhereASoundServerIs) {
  std::string missing;
  if (!SoundServer::Installed(&missing)) GTEST_SKIP() << missing;
  SoundServer sound;
  std::string why;
  ASSERT_TRUE(sound.Start(&why)) << why;
  QProcessEnvironment environment = sound.ClientEnvironment();
  for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "SONDREL_IPC_PREFIX"}) {
    environment.insert(name, environment_.value(name));
  }
  environment.remove("DBUS_SESSION_BUS_ADDRESS");
  StartPlayer({"--window-id", QStringLiteral("0x%1").arg(window_.Id(), 0, 16)}, environment);
  // The player records from the server: a stream of its own there.
  QByteArray streams;
  for (int waited = 0; waited < kSettledMs && !streams.contains("sondrel");
       waited += kFollowMs / 3) {
    QThread::msleep(kFollowMs / 3);
    QProcess pactl;
    pactl.setProcessEnvironment(sound.ClientEnvironment());
    pactl.start("pactl", {"list", "source-outputs"});
    pactl.waitForFinished(kAnswerTimeoutMs);
    streams = pactl.readAllStandardOutput();
  }
  EXPECT_TRUE(streams.contains("sondrel")) << "no recording stream of the player:\n"
                                           << streams.toStdString();
  ExpectEndsWithTheWindow();
}

}  // namespace
}  // namespace sondrel::player::testing

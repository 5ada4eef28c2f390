// Listening to the system against a real sound server that each test starts
// (PulseAudio with a null output): what another program plays reaches the
// portal the display reads, silence settles it, a server that goes away and
// comes back is followed, and the menu lists the server's sources.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/capture_sources.h"
#include "player/tests/player_test_support.h"
#include "player/tests/sound_server.h"

namespace sondrel::player::testing {
namespace {

constexpr int kSoundTimeoutMs = 10000;  // for sound to pass through the server
constexpr char kNullMonitor[] = "null.monitor";

class PlayerCapture : public PlayerFixture {
 protected:
  void SetUp() override {
    std::string missing;
    if (!SoundServer::Installed(&missing)) GTEST_SKIP() << missing;
    PlayerFixture::SetUp();
    std::string why;
    ASSERT_TRUE(server_.Start(&why)) << why;
    music_ = Folder() + "music.wav";
    WriteWav(music_, Sine(440, 30, 44100, 12000), 1, 44100);
  }
  void TearDown() override {
    paplay_.kill();
    paplay_.waitForFinished();
    PlayerFixture::TearDown();
    server_.Stop();
  }
  // Plays the music into the server's default output, as another program
  // would. A short latency: with paplay's own, the null output renders the
  // music a second or more after it arrives, and only then its monitor has it.
  void StartMusic() {
    paplay_.setProcessEnvironment(server_.ClientEnvironment());
    paplay_.start("paplay", {"--latency-msec=50", QString::fromStdString(music_)});
    ASSERT_TRUE(paplay_.waitForStarted()) << paplay_.errorString().toStdString();
  }
  void StopMusic() {
    paplay_.kill();
    paplay_.waitForFinished();
  }
  std::vector<int8_t> Portal() const {
    const PlayDataPortal* portal = view_.Portal();
    return std::vector<int8_t>(portal->first, portal->first + 1024);
  }
  bool PortalSilent() const {
    const std::vector<int8_t> samples = Portal();
    return std::all_of(samples.begin(), samples.end(), [](int8_t s) { return s == 0; });
  }
  std::string Status() { return Window().StatusText().toStdString(); }

  // Made first: it points this process's sound clients at the private server.
  SoundServer server_;
  std::string music_;
  QProcess paplay_;
};

TEST_F(PlayerCapture, WhatAnotherProgramPlaysMovesThePortal_AndSilenceSettlesIt) {
  Window().ListenToSystem();
  Pump(300);
  EXPECT_TRUE(PortalSilent()) << "sound before anything plays";
  StartMusic();
  ASSERT_TRUE(WaitFor([&] { return !PortalSilent(); }, kSoundTimeoutMs))
      << "no sound reached the portal";
  // The block changes as the music goes on.
  const std::vector<int8_t> first = Portal();
  EXPECT_TRUE(WaitFor([&] { return !PortalSilent() && Portal() != first; }))
      << "the portal stands still";
  // Stopped: silence, and the refresh goes on.
  StopMusic();
  EXPECT_TRUE(WaitFor([&] { return PortalSilent(); }, kSoundTimeoutMs))
      << "the portal does not settle";
  const uint64_t refreshes = Window().Sound().RefreshCount();
  Pump(200);
  EXPECT_GT(Window().Sound().RefreshCount(), refreshes);
  EXPECT_TRUE(PortalSilent());
}

TEST_F(PlayerCapture, AServerThatGoesAwayGivesSilenceUntilItIsBack) {
  Window().ListenToSystem();
  StartMusic();
  ASSERT_TRUE(WaitFor([&] { return !PortalSilent(); }, kSoundTimeoutMs))
      << "no sound reached the portal";

  server_.Kill();
  StopMusic();
  EXPECT_TRUE(WaitFor([&] { return Status().find("stopped listening") != std::string::npos; },
                      kSoundTimeoutMs))
      << Status();
  EXPECT_TRUE(WaitFor([&] { return PortalSilent(); })) << "sound from a server that is gone";
  // The display keeps drawing meanwhile, across several attempts to reconnect.
  const uint64_t refreshes = Window().Sound().RefreshCount();
  Pump(3 * Playback::kCaptureRetryMs);
  EXPECT_GT(Window().Sound().RefreshCount(), refreshes + 10);
  EXPECT_TRUE(PortalSilent());

  std::string why;
  ASSERT_TRUE(server_.Start(&why)) << why;
  EXPECT_TRUE(WaitFor([&] { return Status().find("again") != std::string::npos; }, kSoundTimeoutMs))
      << Status();
  StartMusic();
  EXPECT_TRUE(WaitFor([&] { return !PortalSilent(); }, kSoundTimeoutMs)) << "not listening again";
}

TEST_F(PlayerCapture, NoServerAtTheStartIsSilenceUntilOneComes) {
  server_.Stop();
  Window().ListenToSystem();
  EXPECT_TRUE(WaitFor([&] {
    return Status().find("cannot listen to the default output") != std::string::npos;
  })) << Status();
  Pump(300);
  EXPECT_TRUE(PortalSilent());
  std::string why;
  ASSERT_TRUE(server_.Start(&why)) << why;
  StartMusic();
  EXPECT_TRUE(WaitFor([&] { return !PortalSilent(); }, kSoundTimeoutMs))
      << "the server that came was not followed";
}

// ===== The setting "Capture Source" and the menu ============================

TEST_F(PlayerCapture, TheServerListsTheNullOutputsMonitor) {
  std::string error;
  const std::vector<CaptureSource> sources = ListCaptureSources(&error);
  ASSERT_FALSE(sources.empty()) << error;
  EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const CaptureSource& s) {
    return s.name == kNullMonitor && !s.description.empty();
  }));
  server_.Stop();
  EXPECT_TRUE(ListCaptureSources(&error).empty());
  EXPECT_FALSE(error.empty());
}

TEST_F(PlayerCapture, TheStoredSourceIsTheOneListenedTo) {
  // A source by name, and one the server does not have.
  ASSERT_TRUE(WriteCaptureSource(kNullMonitor));
  EXPECT_EQ(ReadCaptureSource(), kNullMonitor);
  Window().ListenToSystem();
  StartMusic();
  EXPECT_TRUE(WaitFor([&] { return !PortalSilent(); }, kSoundTimeoutMs)) << Status();
  StopMusic();

  ASSERT_TRUE(WriteCaptureSource("no.such.source"));
  Window().ListenToSystem();
  EXPECT_TRUE(WaitFor([&] {
    return Status().find("cannot listen to no.such.source") != std::string::npos;
  })) << Status();
  StartMusic();
  Pump(500);
  EXPECT_TRUE(PortalSilent());
}

TEST_F(PlayerCapture, TheMenuListsTheSourcesAndStoresTheChoice) {
  Window().ListenToSystem();
  // The menu runs its own loop: a timer inside it opens "Capture Source"
  // with the keys and chooses the server's source there.
  QStringList captions;
  QString checked;
  bool autoGain = false;
  QTimer inspector;
  QObject::connect(&inspector, &QTimer::timeout, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (popup == nullptr) return;
    if (popup->title() != "Capture Source") {
      for (QAction* action : popup->actions()) {
        if (action->menu() != nullptr && action->menu()->title() == "Capture Source") {
          popup->setActiveAction(action);
          QTest::keyClick(popup, Qt::Key_Right);
        }
      }
      return;
    }
    if (!captions.isEmpty()) return;
    QAction* chosen = nullptr;
    for (QAction* source : popup->actions()) {
      // Below the sources: the input gain, on by default.
      if (source->isSeparator()) {
        autoGain = popup->actions().last()->text() == "Automatic Input Gain" &&
                   popup->actions().last()->isChecked();
        break;
      }
      captions << source->text();
      if (source->isChecked()) checked = source->text();
      if (source->text() != "Default output's monitor") chosen = source;
    }
    if (chosen == nullptr) {
      popup->close();
      return;
    }
    popup->setActiveAction(chosen);
    QTest::keyClick(popup, Qt::Key_Return);
  });
  inspector.start(20);
  Window().ShowContextMenu(QPoint(10, 10));
  inspector.stop();
  ASSERT_EQ(captions.size(), 2) << captions.join(", ").toStdString();
  EXPECT_EQ(captions[0], "Default output's monitor");
  EXPECT_EQ(checked, "Default output's monitor");
  EXPECT_TRUE(autoGain);
  EXPECT_EQ(ReadCaptureSource(), kNullMonitor);
}

}  // namespace
}  // namespace sondrel::player::testing

// The player in one process, on the offscreen platform: the track fields
// through the engine's own automation link, the spectrum of what it plays,
// the refresh pacing, bad entries of a playlist, installation and the
// finding of the display control.
#include <QApplication>
#include <QSlider>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/control_interfaces.h"
#include "host/display_settings.h"
#include "host/window_message.h"
#include "platform/registry.h"
#include "platform/window_service.h"
#include "player/capture_sources.h"
#include "player/display_loader.h"
#include "player/player_options.h"
#include "player/tests/player_test_support.h"
#include "playdata/engine_play_data_reader.h"

namespace sondrel::player::testing {
namespace {

constexpr char kDisplayKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display\\";

std::string ReadString(Hive hive, const std::string& path, const std::string& name) {
  RegistryKey key;
  RegistryValue value;
  if (key.Open(hive, path) != ERROR_SUCCESS || key.GetValue(name, &value) != ERROR_SUCCESS)
    return "";
  std::string text(value.data.begin(), value.data.end());
  return text.substr(0, text.find('\0'));
}

// ===== Track fields through the engine's automation link ====================

using PlayerTrackFields = PlayerFixture;

TEST_F(PlayerTrackFields, TheEngineReadsTheElevenFieldsOfATaggedFile) {
  const std::string path = Folder() + "tagged.wav";
  WriteWav(path, Sine(440, 1.5, 44100), 1, 44100,
           {"Night Drive", "The Hum", "Long Roads", "7", "2021", "Synthwave", "first take"});
  Window().OpenPaths({path});
  ASSERT_TRUE(WaitFor([&] { return std::strcmp(TrackText(), "The Hum - Night Drive") == 0; }))
      << TrackText();

  // The tags are read on a worker and published with a later tick, so the
  // engine's view may lag the track text by a frame or two.
  EnginePlayDataReader reader;
  ASSERT_TRUE(WaitFor([&] {
    reader.Refresh();
    const char* title = reader.GetTrackField(0);
    return title != nullptr && std::strcmp(title, "Night Drive") == 0;
  })) << reader.GetTrackField(0);
  const std::string expected[11] = {"Night Drive", "The Hum", "Long Roads",         "7",
                                    "2021",        "0:01",    "Synthwave",          "first take",
                                    "tagged.wav",  Folder(),  "WAV, 44100 Hz, mono"};
  for (int field = 0; field < 11; ++field) {
    ASSERT_NE(reader.GetTrackField(field), nullptr) << field;
    EXPECT_EQ(reader.GetTrackField(field), expected[field]) << "field " << field;
  }
}

TEST_F(PlayerTrackFields, AFileWithoutTagsGivesItsNameAsTitleAndNoTrackNumber) {
  const std::string path = Folder() + "plain take.wav";
  WriteWav(path, Sine(440, 0.5, 22050), 1, 22050);
  Window().OpenPaths({path});
  ASSERT_TRUE(WaitFor([&] { return std::strcmp(TrackText(), "plain take.wav") == 0; }))
      << TrackText();
  EnginePlayDataReader reader;
  ASSERT_TRUE(WaitFor([&] {
    reader.Refresh();
    const char* format = reader.GetTrackField(10);
    return format != nullptr && std::strcmp(format, "WAV, 22050 Hz, mono") == 0;
  })) << reader.GetTrackField(10);
  EXPECT_STREQ(reader.GetTrackField(0), "plain take.wav");
  EXPECT_STREQ(reader.GetTrackField(1), "");
  EXPECT_STREQ(reader.GetTrackField(3), "");
  EXPECT_STREQ(reader.GetTrackField(10), "WAV, 22050 Hz, mono");
}

// ===== What the portal carries ==============================================

using PlayerPortal = PlayerFixture;

TEST_F(PlayerPortal, ASineOfOneKilohertzPeaksInItsBin) {
  const std::string path = Folder() + "sine.wav";
  // Quiet enough that no magnitude wraps around its byte (the engine keeps
  // only the low 8 bits of each).
  WriteWav(path, Sine(1000, 3, 44100, 1500), 1, 44100);
  Window().OpenPaths({path});
  // Past the first 1024 frames, so the whole block is music.
  Pump(400);
  EnginePlayDataReader reader;
  reader.Refresh();
  const uint8_t* spectrum = reader.GetAudioData()->firstSpectrum;
  const int peak = static_cast<int>(std::max_element(spectrum + 1, spectrum + 512) - spectrum);
  // 1000 Hz x 1024 / 44100 Hz = bin 23.2.
  EXPECT_EQ(peak, 23);
  EXPECT_GT(spectrum[23], 0);
}

TEST_F(PlayerPortal, PausedOrStoppedPublishesSilence) {
  const std::string path = Folder() + "sine.wav";
  WriteWav(path, Sine(1000, 3, 44100), 1, 44100);
  Window().OpenPaths({path});
  Pump(300);
  Window().Sound().SetPaused(true);
  Pump(100);
  const PlayDataPortal* portal = view_.Portal();
  EXPECT_TRUE(std::all_of(portal->first, portal->first + 1024, [](int8_t s) { return s == 0; }));
}

// ===== Refresh pacing =======================================================

using PlayerPacing = PlayerFixture;

TEST_F(PlayerPacing, TheEventFollowsTheStoredIntervalAndPicksUpAChange) {
  RegistryKey properties;
  ASSERT_EQ(properties.Create(HKEY_CURRENT_USER, kPropertiesKey), ERROR_SUCCESS);
  ASSERT_EQ(properties.SetDword(kRefreshSleep, 50), ERROR_SUCCESS);
  Window();
  uint64_t start = Window().Sound().RefreshCount();
  Pump(1000);
  const uint64_t atFifty = Window().Sound().RefreshCount() - start;
  // About 20 a second: loose bounds for a shared machine.
  EXPECT_GE(atFifty, 12u);
  EXPECT_LE(atFifty, 24u);

  ASSERT_EQ(properties.SetDword(kRefreshSleep, 10), ERROR_SUCCESS);
  const uint32_t command = RegisterWindowMessage("Sondrel player command");
  SendWidgetMessage(&Window(), command, 7, 0);
  Pump(50);
  start = Window().Sound().RefreshCount();
  Pump(1000);
  EXPECT_GT(Window().Sound().RefreshCount() - start, 40u);
}

// ===== Bad entries ==========================================================

using PlayerBadEntries = PlayerFixture;

TEST_F(PlayerBadEntries, CorruptEmptyMissingAndZeroByteFilesAreSkippedToTheNext) {
  const std::string corrupt = Folder() + "corrupt.wav";
  std::ofstream(corrupt) << "RIFF\x10\0\0\0WAVEfmt garbage that is not audio";
  const std::string emptyFolder = Folder() + "empty";
  ASSERT_TRUE(std::filesystem::create_directory(emptyFolder));
  const std::string zero = Folder() + "zero.wav";
  std::ofstream{zero};
  const std::string good = Folder() + "good.wav";
  WriteWav(good, Sine(440, 1, 44100), 1, 44100, {"Good", "Band", "", "", "", "", ""});

  Window().OpenPaths({corrupt, emptyFolder, Folder() + "missing.wav", zero, good});
  ASSERT_TRUE(WaitFor([&] { return std::strcmp(TrackText(), "Band - Good") == 0; }));
  EXPECT_EQ(Window().Automation()->Position(), 3);  // the empty folder adds nothing
  EXPECT_TRUE(Window().StatusText().startsWith("Skipped")) << Window().StatusText().toStdString();
}

TEST_F(PlayerBadEntries, AnEmptyFolderAloneSaysThereIsNothingToPlay) {
  Window().OpenPaths({Folder()});
  EXPECT_TRUE(WaitFor([&] { return Window().StatusText().startsWith("Nothing to play"); }))
      << Window().StatusText().toStdString();
}

// ===== Folders, placement =============================================

using PlayerWindowChrome = PlayerFixture;

TEST_F(PlayerWindowChrome, FoldersPlayInNameOrderWithSubfoldersAfterFiles) {
  ASSERT_TRUE(std::filesystem::create_directories(Folder() + "drop/b"));
  WriteWav(Folder() + "drop/b/first.wav", Sine(440, 1, 44100), 1, 44100,
           {"First", "Band", "", "", "", "", ""});
  WriteWav(Folder() + "drop/c.wav", Sine(440, 1, 44100), 1, 44100,
           {"Second", "Band", "", "", "", "", ""});
  std::ofstream(Folder() + "drop/a.txt") << "not music";
  Window().OpenPaths({Folder() + "drop"});
  EXPECT_EQ(ExpandPaths({Folder() + "drop"}),
            (std::vector<std::string>{Folder() + "drop/c.wav", Folder() + "drop/b/first.wav"}));
  EXPECT_TRUE(WaitFor([&] { return std::strcmp(TrackText(), "Band - Second") == 0; }))
      << TrackText();
}

// ===== Folders scanned beside the window =====================================

// A folder of many songs with a pipe, a link to a device, a broken link and
// links that loop back to their own folders: the scan lists only regular
// files, in name order, never enters a linked folder, and runs while the
// window's events go on.
class PlayerFolderScan : public PlayerFixture {
 protected:
  static constexpr int kFolders = 40;
  static constexpr int kFilesPerFolder = 100;

  void SetUp() override {
    PlayerFixture::SetUp();
    root_ = Folder() + "many/";
    ASSERT_TRUE(std::filesystem::create_directory(root_));
    WriteWav(root_ + "000-good.wav", Sine(440, 30, 8000), 1, 8000,
             {"Good", "Band", "", "", "", "", ""});
    expected_ = {root_ + "000-good.wav", root_ + "alias.wav"};
    std::filesystem::create_symlink("000-good.wav", root_ + "alias.wav");
    std::filesystem::create_symlink("missing.wav", root_ + "gone.wav");
    std::filesystem::create_symlink("/dev/null", root_ + "null.wav");
    ASSERT_EQ(::mkfifo((root_ + "pipe.wav").c_str(), 0600), 0);
    std::ofstream(root_ + "notes.txt") << "not music";
    for (int folder = 0; folder < kFolders; ++folder) {
      char name[32];
      std::snprintf(name, sizeof(name), "d%02d/", folder);
      const std::string sub = root_ + name;
      ASSERT_TRUE(std::filesystem::create_directory(sub));
      std::filesystem::create_directory_symlink("..", sub + "up");
      std::filesystem::create_directory_symlink(".", sub + "self");
      for (int file = 0; file < kFilesPerFolder; ++file) {
        char song[32];
        std::snprintf(song, sizeof(song), "f%03d.wav", file);
        std::ofstream{sub + song};
        expected_.push_back(sub + song);
      }
    }
  }
  // The playlist as the engine's automation link sees it.
  std::vector<std::string> Playlist() {
    std::vector<std::string> paths;
    TrackInfo info;
    for (int32_t i = 0; Window().Automation()->FieldsAt(i, &info); ++i)
      paths.push_back(info.folder + info.fileName);
    return paths;
  }

  std::string root_;
  std::vector<std::string> expected_;
};

TEST_F(PlayerFolderScan, RegularFilesInNameOrderWhileTheWindowGoesOn) {
  ::alarm(120);  // a hang on the pipe or a loop fails rather than blocks
  EXPECT_EQ(ExpandPaths({root_}), expected_);

  Window().PlayTestSignal();
  int ticksWhileScanning = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { ticksWhileScanning += Window().Scanning() ? 1 : 0; });
  ticker.start(1);
  Window().OpenPaths({root_});
  // Back at once: the list is not there yet, and the signal goes on.
  EXPECT_TRUE(Window().Scanning());
  EXPECT_TRUE(Window().StatusText().startsWith("Adding files..."))
      << Window().StatusText().toStdString();
  EXPECT_EQ(Playlist().size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return !Window().Scanning(); }, 60000));
  EXPECT_GT(ticksWhileScanning, 0);
  EXPECT_EQ(Playlist(), expected_);
  EXPECT_TRUE(WaitFor([&] { return std::strcmp(TrackText(), "Band - Good") == 0; })) << TrackText();
  ::alarm(0);
}

// Only the latest request is played: a second open while a scan runs
// replaces it, the test signal or listening cancels it, and closing the
// window stops it.
TEST_F(PlayerFolderScan, TheLatestRequestWins) {
  ::alarm(120);
  const std::string single = Folder() + "single.wav";
  WriteWav(single, Sine(440, 30, 8000), 1, 8000, {"Single", "Band", "", "", "", "", ""});

  Window().OpenPaths({root_});
  Window().OpenPaths({single});
  ASSERT_TRUE(WaitFor([&] { return !Window().Scanning(); }, 60000));
  Pump(100);  // a stale result would land now
  EXPECT_EQ(Playlist(), std::vector<std::string>{single});

  Window().OpenPaths({root_});
  Window().PlayTestSignal();
  EXPECT_FALSE(Window().Scanning());
  Pump(100);
  ASSERT_EQ(Playlist().size(), 1u);
  TrackInfo info;
  ASSERT_TRUE(Window().Automation()->FieldsAt(0, &info));
  EXPECT_EQ(info.title, "Test signal");

  Window().OpenPaths({root_});
  Window().close();
  EXPECT_FALSE(Window().Scanning());
  Window().OpenPaths({root_});
  window_.reset();  // joins the scan under way
  ::alarm(0);
}

TEST_F(PlayerWindowChrome, TheSizeComesBackAtTheNextStart) {
  Window().resize(517, 333);
  Window().show();
  Window().close();
  window_.reset();
  Window().RestorePlacement();
  EXPECT_EQ(Window().size(), QSize(517, 333));
}

// ===== Installation and finding the control =================================

using PlayerInstallation = PlayerFixture;

TEST_F(PlayerInstallation, WritesTheFolderAndInterval_RegistersTheModuleOnce) {
  const std::string bundle = BundleFolder();
  ASSERT_FALSE(bundle.empty());
  ASSERT_EQ(bundle.back(), '/');
  std::string note;
  Install(bundle, &note);
  EXPECT_NE(note.find("registered the display module"), std::string::npos) << note;
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey, "InstallDirectory"), bundle);
  EXPECT_EQ(ReadRefreshSleepMs(), kDefaultRefreshSleepMs);
  const std::string clsid =
      ReadString(HKEY_CURRENT_USER, std::string(kDisplayKey) + "Visualizations", "CLSID");
  EXPECT_EQ(clsid, CLSID_RAVevUdared.ToString());
  Install(bundle, &note);
  EXPECT_EQ(note, "");

  IInPlaceDisplay* control = nullptr;
  std::string error;
  ASSERT_TRUE(CreateDisplayControl(&control, &error)) << error;
  control->Release();
}

// The display settings the player seeds at its first start: each missing one
// is stored, each stored one kept, whatever it holds (3 is the display's own
// default quality and must survive as a choice).
TEST_F(PlayerInstallation, SeedsMissingDisplaySettingsAndKeepsStoredOnes) {
  const std::string bundle = BundleFolder();
  struct Setting {
    const char* name;
    int32_t seeded;
  };
  const Setting settings[] = {
      {DisplaySettings::kDisplayQuality, 5},
      {DisplaySettings::kAutoQuality, 1},
      {DisplaySettings::kTransitionMs, 1000},
      {DisplaySettings::kSmoothScaling, 1},
  };
  constexpr int32_t kMissing = INT32_MIN;
  auto stored = [](const char* name) {
    RegistryKey display;
    int32_t value = kMissing;
    uint32_t size = sizeof value;
    if (display.Open(HKEY_CURRENT_USER, DisplaySettings::kKey) != ERROR_SUCCESS ||
        display.QueryValue(name, nullptr, &value, &size) != ERROR_SUCCESS) {
      return kMissing;
    }
    return value;
  };
  struct Case {
    const char* name;
    int32_t stored[4];  // per setting above; kMissing: not stored
  };
  const Case cases[] = {
      {"first start", {kMissing, kMissing, kMissing, kMissing}},
      {"all chosen", {3, 0, 0, 0}},
      {"some chosen", {3, kMissing, 250, kMissing}},
      {"odd values kept as they are", {9, 7, -5, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryKey display;
    ASSERT_EQ(display.Create(HKEY_CURRENT_USER, DisplaySettings::kKey), ERROR_SUCCESS);
    for (size_t i = 0; i < std::size(settings); ++i) {
      display.DeleteValue(settings[i].name);
      if (c.stored[i] != kMissing) {
        ASSERT_EQ(display.SetDword(settings[i].name, static_cast<uint32_t>(c.stored[i])),
                  ERROR_SUCCESS);
      }
    }
    std::string note;
    Install(bundle, &note);
    Install(bundle, &note);  // a later start changes nothing
    for (size_t i = 0; i < std::size(settings); ++i) {
      const int32_t expected = c.stored[i] == kMissing ? settings[i].seeded : c.stored[i];
      EXPECT_EQ(stored(settings[i].name), expected) << settings[i].name;
    }
  }
}

TEST_F(PlayerInstallation, ARegistryThatLeadsNowhereGivesAClearMessage) {
  const std::string bundle = BundleFolder();
  std::string note;
  Install(bundle, &note);
  const std::string text = Folder() + "not-a-module.so";
  std::ofstream(text) << "just text";
  const std::string unknownClass = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  const struct {
    const char* name;
    std::string clsid;
    std::string server;  // registered for the class when not empty
    const char* message;
  } cases[] = {
      {"not a class id", "hello", "", "names no class"},
      {"a class nobody registered", unknownClass, "", "is not registered"},
      {"a file that is not a module", unknownClass, text, "cannot load the display module"},
      {"a module without the entry points", unknownClass,
       bundle + "Visualizations/Glimworks/libsondrel-host.so", "is not a display module"},
  };
  for (const auto& c : cases) {
    RegistryKey entry;
    ASSERT_EQ(entry.Create(HKEY_CURRENT_USER, std::string(kDisplayKey) + "Visualizations"),
              ERROR_SUCCESS);
    ASSERT_EQ(entry.SetString("CLSID", c.clsid), ERROR_SUCCESS);
    if (!c.server.empty()) {
      RegistryKey server;
      ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, "CLSID\\" + c.clsid + "\\InprocServer32"),
                ERROR_SUCCESS);
      ASSERT_EQ(server.SetString("", c.server), ERROR_SUCCESS);
    }
    IInPlaceDisplay* control = nullptr;
    std::string error;
    EXPECT_FALSE(CreateDisplayControl(&control, &error)) << c.name;
    EXPECT_EQ(control, nullptr) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // The window says so and still plays.
  EXPECT_FALSE(Window().CreateDisplay());
  const std::string good = Folder() + "good.wav";
  WriteWav(good, Sine(440, 1, 44100), 1, 44100, {"Still", "Playing", "", "", "", "", ""});
  Window().OpenPaths({good});
  EXPECT_TRUE(WaitFor([&] { return std::strcmp(TrackText(), "Playing - Still") == 0; }));
}

// ===== Keys, the end of the list, the display's line =========================

class PlayerKeys : public PlayerFixture {
 protected:
  // The window shown with its display, over a folder of three visualizations
  // named 1, 2 and 3 (or the current script `script`).
  void ShowWithDisplay(const std::string& script = {}) {
    std::string note;
    Install(BundleFolder(), &note);
    std::filesystem::create_directories(Folder() + "vis");
    for (const char* name : {"1", "2", "3"}) {
      std::ofstream(Folder() + "vis/" + name + ".kxv") << "<KXV Version=\"1.0\"></KXV>";
    }
    ASSERT_TRUE(WriteDisplayText(DisplaySettings::kCurrentScript,
                                 script.empty() ? Folder() + "vis/*.*" : script));
    Window().resize(400, 300);
    Window().show();
    QApplication::setActiveWindow(&Window());
    ASSERT_TRUE(Window().CreateDisplay());
  }
  void Press(Qt::Key key) { QTest::keyClick(&Window(), key); }
  // The line over the display's picture.
  std::string Notice() {
    const QWidget* notice = Window().Control()->Window()->findChild<QWidget*>("DisplayNotice");
    return notice != nullptr ? notice->accessibleName().toStdString() : "<none>";
  }
};

// N and P step through the folder in name order, R picks another, L locks
// and unlocks; the new name is over the picture at once.
TEST_F(PlayerKeys, NPRAndLChooseTheVisualization) {
  ShowWithDisplay();
  ASSERT_TRUE(WaitFor([&] { return !Notice().empty(); }));
  const std::string first = Notice();
  const auto after = [](const std::string& name, int step) {
    return std::to_string((std::stoi(name) - 1 + step + 3) % 3 + 1);
  };
  Press(Qt::Key_N);
  EXPECT_EQ(Notice(), after(first, 1));
  Press(Qt::Key_N);
  EXPECT_EQ(Notice(), after(first, 2));
  Press(Qt::Key_P);
  EXPECT_EQ(Notice(), after(first, 1));
  Press(Qt::Key_R);
  EXPECT_NE(Notice(), after(first, 1));
  Press(Qt::Key_L);
  EXPECT_EQ(Window().Control()->Locked(), 1);
  EXPECT_NE(Notice().find("(locked)"), std::string::npos) << Notice();
  Press(Qt::Key_L);
  EXPECT_EQ(Window().Control()->Locked(), 0);
}

// A current script that is not a visualization: the display's line reaches
// the status bar.
TEST_F(PlayerKeys, TheDisplaysLineReachesTheStatusBar) {
  const std::string song = Folder() + "song.wav";
  std::ofstream(song) << "RIFF\x24\0\0\0WAVEfmt ";
  ShowWithDisplay(song);
  EXPECT_TRUE(WaitFor([&] { return !Window().StatusText().isEmpty(); }));
  EXPECT_EQ(Window().StatusText().toStdString(), "Cannot show song.wav: not a visualization file");
  EXPECT_EQ(Notice(), "cannot show song.wav: not a visualization file");
}

// Each press of a repeated seek steps on from the last one, even before the
// sound has reached it.
TEST_F(PlayerKeys, EachPressOfARepeatedSeekCounts) {
  constexpr int kRate = 8000;
  const std::string song = Folder() + "long.wav";
  WriteWav(song, Sine(440, 30, kRate), 1, kRate);
  Window().show();
  QApplication::setActiveWindow(&Window());
  Window().OpenPaths({song});
  // Bounds generous for a loaded machine: the song starts, the window knows
  // its length, and each seek lands on the sound thread.
  ASSERT_TRUE(WaitFor(
      [&] { return Window().Sound().HeardFrame() > 0 && Window().Automation()->Position() == 0; },
      10000));
  for (int i = 0; i < 3; ++i) Press(Qt::Key_Right);
  // Three presses land past 15 s at once; one alone would need 10 s of play.
  EXPECT_TRUE(WaitFor([&] { return Window().Sound().HeardFrame() >= 15 * kRate; }, 5000))
      << Window().Sound().HeardFrame();
  Press(Qt::Key_Left);
  Press(Qt::Key_Left);
  // Two presses back land near 5 s; one alone would stay past 10 s.
  EXPECT_TRUE(WaitFor([&] { return Window().Sound().HeardFrame() < 8 * kRate; }, 10000))
      << Window().Sound().HeardFrame();
}

// The end of the list is said; Play starts the list again. A first entry
// that cannot be played is never the playing one.
TEST_F(PlayerKeys, TheEndOfTheListIsSaidAndPlayStartsAgain) {
  const std::string song = Folder() + "short.wav";
  WriteWav(song, Sine(440, 0.3, 8000), 1, 8000, {"Short", "Band", "", "", "", "", ""});
  Window().show();
  QApplication::setActiveWindow(&Window());
  Window().OpenPaths({Folder() + "missing.wav", song});
  // The skipped first entry is never shown as playing: once the list is
  // there, nothing plays until the song has opened.
  bool skippedShown = false;
  ASSERT_TRUE(WaitFor([&] {
    skippedShown = skippedShown || (!Window().Scanning() && Window().Automation()->Position() == 0);
    return Window().StatusText().startsWith("End of the playlist");
  })) << Window().StatusText().toStdString();
  EXPECT_FALSE(skippedShown);
  EXPECT_EQ(Window().Automation()->Position(), 1);
  Press(Qt::Key_Space);
  EXPECT_EQ(Window().StatusText(), QString());
  EXPECT_TRUE(WaitFor([&] { return Window().StatusText().startsWith("End of the playlist"); }));
}

// However small the window is made, the display keeps 64 x 48 and every
// button and slider of the transport bar its room.
TEST_F(PlayerKeys, TheWindowKeepsAUsableMinimum) {
  ShowWithDisplay();
  Window().resize(1, 1);
  sondrel::testing::Pump(100);
  const QWidget* display = Window().Control()->Window();
  EXPECT_GE(display->width(), PlayerWindow::kMinDisplayWidth);
  EXPECT_GE(display->height(), PlayerWindow::kMinDisplayHeight);
  const QRect inside = Window().rect();
  for (const QToolButton* button : Window().findChildren<QToolButton*>()) {
    EXPECT_GE(button->width(), button->minimumSizeHint().width());
    EXPECT_TRUE(inside.contains(QRect(button->mapTo(&Window(), QPoint(0, 0)), button->size())));
  }
  for (const QSlider* slider : Window().findChildren<QSlider*>()) {
    EXPECT_GE(slider->width(), slider->minimumSizeHint().width());
    EXPECT_TRUE(inside.contains(QRect(slider->mapTo(&Window(), QPoint(0, 0)), slider->size())));
  }
}

// ===== Automatic input gain ================================================

// A stereo sine of `amplitude` through `gain` for `seconds`, in the
// capture's chunks; the output's peak over the last chunk.
int GainedPeak(CaptureGain& gain, double amplitude, double seconds) {
  constexpr int kRate = 44100;
  constexpr size_t kChunk = 1024;
  std::vector<int16_t> chunk(kChunk * 2);
  int peak = 0;
  size_t phase = 0;
  for (size_t done = 0; done < static_cast<size_t>(seconds * kRate); done += kChunk) {
    for (size_t i = 0; i < kChunk; ++i, ++phase) {
      const auto sample =
          static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * phase / kRate));
      chunk[2 * i] = chunk[2 * i + 1] = sample;
    }
    gain.Apply(chunk.data(), kChunk, 2, kRate);
    peak = 0;
    for (int16_t sample : chunk) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

// Quiet and loud system volumes come out at about half of full scale;
// silence stays silence; a loud entry after a quiet passage is not clipped.
TEST(PlayerCaptureGain, QuietAndLoudComeOutAlike) {
  constexpr int kTarget = static_cast<int>(CaptureGain::kTargetPeak * 32768);
  const struct {
    double amplitude;
    int low, high;
  } cases[] = {
      {1500, kTarget * 9 / 10, kTarget * 11 / 10},
      {30000, kTarget * 9 / 10, kTarget * 11 / 10},
      // Quieter than the largest gain can lift: lifted by that much.
      {200, 200 * 30, 200 * 33},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    CaptureGain gain;
    const int peak = GainedPeak(gain, c.amplitude, 12);
    EXPECT_GE(peak, c.low) << c.amplitude;
    EXPECT_LE(peak, c.high) << c.amplitude;
  }
  CaptureGain gain;
  GainedPeak(gain, 1500, 12);
  EXPECT_LE(GainedPeak(gain, 30000, 0.02), kTarget * 11 / 10);
}

// ===== Command line =========================================================

// --choose's matching over a menu's caption paths, and the closest captions
// when nothing matches.
TEST(PlayerCommandLine, ChooseMatchesCaptionPaths) {
  const std::vector<std::string> menu = {"Visualizations\\Cycle (all visualizations)",
                                         "Visualizations\\Space\\Cycle",
                                         "Visualizations\\Space\\Nebula",
                                         "Visualizations\\Space\\Deep\\Cycle",
                                         "Visualizations\\Space\\Deep\\Void",
                                         "Visualizations\\Spectrum",
                                         "Display Quality\\Good Quality"};
  const struct {
    const char* wanted;
    int found;
  } cases[] = {
      // Exact, and without regard to case.
      {"Visualizations\\Space\\Nebula", 2},
      {"visualizations\\SPACE\\nebula", 2},
      // "/" for "\\", mixed, a separator at the end.
      {"Visualizations/Space/Deep/Void", 4},
      {"visualizations/space\\deep/void", 4},
      // A folder alone is its Cycle entry; the top one's caption says more.
      {"Visualizations/Space", 1},
      {"Visualizations/Space/Deep/", 3},
      {"Visualizations", 0},
      // No match: a caption's prefix, a leaf alone, nothing.
      {"Visualizations/Spec", -1},
      {"Nebula", -1},
      {"", -1},
      {"/", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindMenuPath(menu, c.wanted), c.found) << c.wanted;
  }
  EXPECT_EQ(
      ClosestMenuPaths(menu, "visualizations/space/nebul", 2),
      (std::vector<std::string>{"Visualizations\\Space\\Nebula", "Visualizations\\Space\\Cycle"}));
  EXPECT_EQ(ClosestMenuPaths(menu, "x", 0), std::vector<std::string>{});
  EXPECT_EQ(ClosestMenuPaths({}, "x", 3), std::vector<std::string>{});
}

TEST(PlayerCommandLine, ParseAndRefuse) {
  // Accepted lines and what they set.
  {
    const char* argv[] = {"p",     "--size",  "640x480", "--screenshot",
                          "a.png", "--after", "1500",    "x.flac"};
    PlayerOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(8, const_cast<char**>(argv), &options, &error)) << error;
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 480);
    EXPECT_EQ(options.screenshot, "a.png");
    EXPECT_EQ(options.screenshotAfterMs, 1500);
    EXPECT_EQ(options.paths, std::vector<std::string>{"x.flac"});
  }
  // Refused lines, with the start of the message.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } refused[] = {
      {{"--size", "640"}, "--size"},
      {{"--size", "0x10"}, "--size"},
      {{"--size"}, "--size: expected a value"},
      {{"--quit-after", "-5"}, "--quit-after"},
      {{"--after", "10"}, "--after: only with --screenshot"},
      {{"--signal", "--capture"}, "choose one source"},
      {{"--signal", "song.wav"}, "choose one source"},
      {{"--print-menu", "--choose", "A"}, "--print-menu and --choose"},
      {{"--choose", ""}, "--choose"},
      {{"--edit", ""}, "--edit: the file name is empty"},
      {{"--edit"}, "--edit: expected a value"},
      {{"--edit", "a.kxv", "--print-menu"}, "--edit: not with"},
      {{"--frobnicate"}, "--frobnicate: unknown option"},
  };
  {
    const char* argv[] = {"p", "--version"};
    PlayerOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(2, const_cast<char**>(argv), &options, &error)) << error;
    EXPECT_TRUE(options.version);
  }
  for (const auto& r : refused) {
    std::vector<char*> argv = {const_cast<char*>("p")};
    for (const char* a : r.args) argv.push_back(const_cast<char*>(a));
    PlayerOptions options;
    std::string error;
    EXPECT_FALSE(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error))
        << r.message;
    EXPECT_EQ(error.rfind(r.message, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace sondrel::player::testing

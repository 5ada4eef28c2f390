// Media players on a private session bus: following the one that plays
// (its Metadata read into the track fields), and our own player published for
// media keys and desktop widgets. Every test starts its own dbus-daemon; the
// other players are small fakes of the test's own, each on its connection.
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QProcess>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_test_support.h"
#include "player/mpris_metadata.h"
#include "player/mpris_service.h"
#include "player/mpris_watcher.h"
#include "player/tests/player_test_support.h"
#include "player/tests/session_bus.h"

namespace sondrel::player::testing {
namespace {

using sondrel::testing::Pump;
using sondrel::testing::WaitFor;

constexpr int kBusTimeoutMs = 5000;
constexpr char kPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// ===== Reading another player's Metadata ====================================

TEST(MprisMetadata, FieldsFromMetadata) {
  struct Case {
    const char* what;
    QVariantMap metadata;
    TrackInfo expected;
  };
  // Expected result of the full row, worked from its metadata: the artist list {"The Hum", "Mara"}
  // joins to "The Hum, Mara"; the year is the first four characters of "1999-03-01T00:00:00Z";
  // mpris:length is 215,000,000 µs, which is 215 s or 3:35; and the percent-encoded file URL
  // decodes to the file name "night drive.flac" and the folder "/music/The Hum/", which keeps its
  // trailing slash.
  TrackInfo full;
  full.title = "Night Drive";
  full.artist = "The Hum, Mara";
  full.album = "Lights";
  full.trackNumber = 4;
  full.year = "1999";
  full.duration = "3:35";
  full.genre = "Synthwave";
  full.comment = "first take";
  full.fileName = "night drive.flac";
  full.folder = "/music/The Hum/";
  // With no xesam:title, the last segment of the address serves as both title and file name. The
  // folder stays empty because the address is not a file URL.
  TrackInfo untitled;
  untitled.title = "song.ogg";
  untitled.fileName = "song.ogg";
  // A plain-string xesam:artist is taken as it stands, the same as a one-element list.
  TrackInfo plainArtist;
  plainArtist.title = "T";
  plainArtist.artist = "Solo";
  const Case cases[] = {
      {"every key a player sends",
       {{"xesam:title", "Night Drive"},
        {"xesam:artist", QStringList{"The Hum", "Mara"}},
        {"xesam:album", "Lights"},
        {"xesam:trackNumber", 4},
        {"xesam:contentCreated", "1999-03-01T00:00:00Z"},
        {"xesam:genre", QStringList{"Synthwave"}},
        {"xesam:comment", QStringList{"first take"}},
        {"xesam:url", "file:///music/The%20Hum/night%20drive.flac"},
        {"mpris:length", QVariant::fromValue<qlonglong>(215'000'000)},
        {"mpris:artUrl", "file:///music/cover.jpg"}},
       full},
      // A stream or a browser tab: no title, a remote address; no folder.
      {"title from the address", {{"xesam:url", "https://example.org/radio/song.ogg"}}, untitled},
      // Some players send one artist as a plain text.
      {"artist as a text", {{"xesam:title", "T"}, {"xesam:artist", "Solo"}}, plainArtist},
      // Keys of the wrong type count as absent; a date without a year gives none.
      {"wrong types",
       {{"xesam:title", 7},
        {"xesam:trackNumber", "4"},
        {"mpris:length", "long"},
        {"xesam:contentCreated", "May"}},
       TrackInfo{}},
      {"negative numbers",
       {{"xesam:trackNumber", -2}, {"mpris:length", QVariant::fromValue<qlonglong>(-1)}},
       TrackInfo{}},
      {"nothing", {}, TrackInfo{}},
  };
  // SCOPED_TRACE tags every failing expectation with the row's label. Each field is compared on
  // its own, so a failure names the exact field that differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrackInfo info = TrackInfoFromMetadata(c.metadata);
    EXPECT_EQ(info.title, c.expected.title);
    EXPECT_EQ(info.artist, c.expected.artist);
    EXPECT_EQ(info.album, c.expected.album);
    EXPECT_EQ(info.trackNumber, c.expected.trackNumber);
    EXPECT_EQ(info.year, c.expected.year);
    EXPECT_EQ(info.duration, c.expected.duration);
    EXPECT_EQ(info.genre, c.expected.genre);
    EXPECT_EQ(info.comment, c.expected.comment);
    EXPECT_EQ(info.fileName, c.expected.fileName);
    EXPECT_EQ(info.folder, c.expected.folder);
    // Metadata never supplies a format, so every row expects it empty, whatever keys it carries.
    EXPECT_EQ(info.format, "");
  }
}

// ===== A fake player ========================================================

// Answers Get and GetAll for the Player interface from its own state and
// announces changes as a real player does.
class FakePlayer final : public QDBusVirtualObject {
 public:
  // Opens a connection of its own, so the fake appears on the bus as a separate client. The object
  // is registered before the name is claimed, so a watcher that reacts to the new name already
  // finds something to query.
  FakePlayer(SessionBus* bus, const QString& name, const QString& status, QVariantMap metadata)
      : bus_(bus->Connect()), status_(status), metadata_(std::move(metadata)) {
    bus_.registerVirtualObject(QString::fromLatin1(kPath), this);
    bus_.registerService(name);
  }
  // The destructor calls Quit, so clearing the fixture's list makes each name leave the bus.
  ~FakePlayer() override { Quit(); }

  // Only the changed property goes into the signal, as a real player's partial update would.
  void SetStatus(const QString& status) {
    status_ = status;
    Announce({{QStringLiteral("PlaybackStatus"), status}});
  }
  // Announces even when the map equals the old one. The follow test relies on a repeated,
  // unchanged Metadata still reaching the watcher.
  void SetMetadata(const QVariantMap& metadata) {
    metadata_ = metadata;
    Announce({{QStringLiteral("Metadata"), metadata}});
  }
  // Leaves the bus, as a player that quits.
  void Quit() {
    // Quit runs from the destructor too. This guard makes a second call, after an explicit Quit,
    // do nothing.
    if (!bus_.isConnected()) return;
    // The connection closes with its last reference.
    const QString name = bus_.name();
    // Swapping in an unconnected QDBusConnection drops this object's reference. disconnectFromBus
    // then drops the registry's reference, so the connection closes and the daemon releases the
    // player's well-known name.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
  }

  // No introspection data is offered. Clients must call the properties methods directly.
  QString introspect(const QString&) const override { return {}; }
  // Both properties are built from current state on every call, so Get and GetAll always match the
  // latest SetStatus or SetMetadata. Anything the fake does not recognise returns false, so this
  // object does not answer it.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QVariantMap all{{QStringLiteral("PlaybackStatus"), status_},
                          {QStringLiteral("Metadata"), metadata_}};
    // Only the interface of the message is checked. The interface name passed as Get's or GetAll's
    // first argument is ignored.
    if (message.interface() != QLatin1String(kProperties)) return false;
    if (message.member() == QLatin1String("GetAll")) {
      connection.send(message.createReply(QVariant(all)));
      return true;
    }
    // Get carries two arguments, the interface and then the property name. That is why the
    // property comes from index 1.
    if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
      const QVariant value = all.value(message.arguments()[1].toString());
      // The Get reply's signature is a variant, so the value is wrapped in QDBusVariant. GetAll
      // sends the map as it is.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      return true;
    }
    return false;
  }

 private:
  // Emits the standard PropertiesChanged with three arguments: the Player interface name, the
  // changed map, and an empty list of invalidated names. It goes out on the fake's own connection,
  // so the sender is the client that owns the player's name.
  void Announce(const QVariantMap& changed) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kProperties),
                                   QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    bus_.send(signal);
  }

  QDBusConnection bus_;
  QString status_;
  QVariantMap metadata_;
};

// Sends the artist as a one-element list, the shape most players use. The watcher's track text
// then reads "artist - title".
QVariantMap Song(const QString& artist, const QString& title) {
  return {{QStringLiteral("xesam:artist"), QStringList{artist}},
          {QStringLiteral("xesam:title"), title}};
}

// Gives every test a private dbus-daemon. When the daemon is not installed, the test is skipped
// rather than failed.
class MprisBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!SessionBus::Installed(&missing)) GTEST_SKIP() << missing;
    std::string why;
    ASSERT_TRUE(bus_.Start(&why)) << why;
  }
  // The fakes are destroyed first, so their connections close while the daemon still runs. Only
  // then is the daemon stopped.
  void TearDown() override {
    players_.clear();
    bus_.Stop();
  }
  // Each fake lives behind a unique_ptr, so the returned reference stays valid when later pushes
  // reallocate the vector.
  FakePlayer& Player(const char* name, const char* status, const QVariantMap& metadata) {
    players_.push_back(std::make_unique<FakePlayer>(&bus_, QString::fromLatin1(name),
                                                    QString::fromLatin1(status), metadata));
    return *players_.back();
  }

  SessionBus bus_;
  std::vector<std::unique_ptr<FakePlayer>> players_;
};

// ===== Following the player that plays ======================================

class MprisFollow : public MprisBus {
 protected:
  // Called after the fakes are made, so the watcher's first look at the bus finds them. Every
  // TrackChanged emission bumps `changes_`.
  void Watch() {
    watcher_ = std::make_unique<MprisWatcher>(bus_.Connect());
    QObject::connect(watcher_.get(), &MprisWatcher::TrackChanged, [this] { ++changes_; });
  }
  // Waits until the followed player's track text is `text`.
  bool Shows(const std::string& text) {
    // WaitFor keeps the event loop running, so bus replies and signals are handled while the
    // condition is polled.
    return WaitFor([&] { return TrackText(watcher_->Track()) == text; }, kBusTimeoutMs);
  }
  // The watcher goes before the fakes and the bus it talks to.
  void TearDown() override {
    watcher_.reset();
    MprisBus::TearDown();
  }

  std::unique_ptr<MprisWatcher> watcher_;
  int changes_ = 0;
};

// One paused and one playing player: only the playing one may be chosen.
TEST_F(MprisFollow, ThePlayingPlayerIsFollowed_AndItsNewMetadataIsATrackChange) {
  Player("org.mpris.MediaPlayer2.idle", "Paused", Song("Idle", "Waiting"));
  FakePlayer& player =
      Player("org.mpris.MediaPlayer2.radio", "Playing", Song("The Hum", "Night Drive"));
  Watch();
  ASSERT_TRUE(Shows("The Hum - Night Drive"));
  EXPECT_EQ(watcher_->Followed().toStdString(), "org.mpris.MediaPlayer2.radio");
  // Taken after the first track is shown, so the initial choice is not counted as a change.
  const int before = changes_;
  player.SetMetadata(Song("The Hum", "Dawn"));
  ASSERT_TRUE(Shows("The Hum - Dawn"));
  EXPECT_EQ(changes_, before + 1);
  // Metadata sent again unchanged is still a change for the display.
  player.SetMetadata(Song("The Hum", "Dawn"));
  EXPECT_TRUE(WaitFor([&] { return changes_ == before + 2; }, kBusTimeoutMs));
}

// Three rules are checked in turn: a stopped newcomer is ignored, a newcomer that starts playing
// takes over, and when it pauses, another player that still plays is followed again.
TEST_F(MprisFollow, TheMostRecentToPlayWins_AndPausingHandsBack) {
  FakePlayer& first = Player("org.mpris.MediaPlayer2.first", "Playing", Song("A", "One"));
  Watch();
  ASSERT_TRUE(Shows("A - One"));
  // Pump gives the watcher time to see the new name. The track must still come from the first
  // player.
  FakePlayer& second = Player("org.mpris.MediaPlayer2.second", "Stopped", Song("B", "Two"));
  Pump(200);
  EXPECT_EQ(TrackText(watcher_->Track()), "A - One") << "a stopped player took over";
  second.SetStatus(QStringLiteral("Playing"));
  ASSERT_TRUE(Shows("B - Two"));
  // The first one still plays: it is followed again.
  second.SetStatus(QStringLiteral("Paused"));
  ASSERT_TRUE(Shows("A - One"));
  // Nothing plays: the player followed last stays, paused, until it leaves.
  first.SetStatus(QStringLiteral("Paused"));
  Pump(200);
  EXPECT_EQ(TrackText(watcher_->Track()), "A - One");
  // Once the followed player leaves, the watcher follows nothing and its track is empty.
  first.Quit();
  ASSERT_TRUE(Shows(""));
  EXPECT_TRUE(watcher_->Followed().isEmpty());
}

TEST_F(MprisFollow, NoPlayer_OrNoBus_LeavesTheFieldsEmpty) {
  // A name of the family that answers nothing, beside none that plays.
  QDBusConnection mute = bus_.Connect();
  ASSERT_TRUE(mute.registerService(QStringLiteral("org.mpris.MediaPlayer2.mute")));
  Player("org.mpris.MediaPlayer2.stopped", "Stopped", Song("S", "Still"));
  Watch();
  Pump(300);
  EXPECT_TRUE(watcher_->Followed().isEmpty());
  EXPECT_EQ(TrackText(watcher_->Track()), "");
  // A track number of -1 is what an empty track carries.
  EXPECT_EQ(watcher_->Track().trackNumber, -1);
  EXPECT_EQ(changes_, 0);

  // A connection name that was never opened yields an unconnected QDBusConnection. The watcher
  // must stay empty instead of failing.
  MprisWatcher unconnected(QDBusConnection(QStringLiteral("sondrel-no-such-bus")));
  Pump(50);
  EXPECT_TRUE(unconnected.Followed().isEmpty());
  EXPECT_EQ(TrackText(unconnected.Track()), "");
}

// ===== Our player on the bus ================================================

class MprisPublish : public MprisBus {
 protected:
  // GTEST_SKIP in the base SetUp only returns from that function. IsSkipped stops this one from
  // publishing on a bus that was never started.
  void SetUp() override {
    MprisBus::SetUp();
    if (IsSkipped()) return;
    MprisControls controls;
    // Makes a control that appends its own name to `calls_`, so each test can check which controls
    // ran and in what order.
    const auto record = [this](const char* name) {
      return [this, name] { calls_.push_back(name); };
    };
    controls.play = record("play");
    controls.pause = record("pause");
    controls.playPause = record("playPause");
    controls.stop = record("stop");
    controls.next = record("next");
    controls.previous = record("previous");
    controls.raise = record("raise");
    controls.quit = record("quit");
    // setPosition and setVolume record their argument as well. std::to_string prints a double with
    // six decimals, hence "0.250000" in the expectations.
    controls.setPosition = [this](int64_t us) {
      calls_.push_back("setPosition " + std::to_string(us));
    };
    // The service reads the current position through this control. Its value of 10 s is the base
    // that relative Seek adds to.
    controls.position = [this] { return position_; };
    controls.setVolume = [this](double volume) {
      calls_.push_back("setVolume " + std::to_string(volume));
    };
    controls.open = [this](const std::string& path) { calls_.push_back("open " + path); };
    // The service takes the controls by move. Publish must succeed before any test sends to its
    // name.
    service_ = std::make_unique<MprisService>(bus_.Connect(), std::move(controls));
    std::string why;
    ASSERT_TRUE(service_->Publish(&why)) << why;
  }
  void TearDown() override {
    service_.reset();
    MprisBus::TearDown();
  }
  // Runs dbus-send against the private bus as a desktop widget would; its
  // printed reply.
  std::string Send(QStringList arguments) {
    QProcess send;
    arguments.prepend(QStringLiteral("--bus=") + bus_.Address());
    arguments.insert(1, QStringLiteral("--print-reply"));
    arguments.insert(2, QStringLiteral("--dest=") + service_->ServiceName());
    arguments.insert(3, QString::fromLatin1(kPath));
    send.start(QStringLiteral("dbus-send"), arguments);
    // The service answers on this thread: pump while the client waits.
    const bool done = WaitFor([&] { return send.state() == QProcess::NotRunning; }, kBusTimeoutMs);
    // A dbus-send that hangs is killed and reaped, so no process outlives the test. The failure is
    // still reported just below.
    if (!done) {
      send.kill();
      send.waitForFinished();
    }
    EXPECT_TRUE(done) << "dbus-send did not finish";
    // dbus-send exits non-zero when the service answers with an error. Its stderr is shown to
    // explain the failure.
    EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    return send.readAllStandardOutput().toStdString();
  }
  // Returns dbus-send's printed reply. Tests search it for text such as `"Stopped"` or `int64
  // 10000000`.
  std::string Property(const char* interface, const char* name) {
    return Send({QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                 QStringLiteral("string:") + interface, QStringLiteral("string:") + name});
  }
  // A playing state on entry 2 with a 60 s length. Entry 2 gives the track id
  // /org/sondrel/player/track/2 used by SetPosition and Metadata.
  MprisState Playing() const {
    MprisState state;
    state.status = MprisState::Status::kPlaying;
    state.entry = 2;
    state.track.title = "Night Drive";
    state.track.artist = "The Hum";
    state.track.album = "Lights";
    state.track.trackNumber = 4;
    state.path = "/music/night drive.flac";
    state.art = "/music/cover.png";
    state.lengthUs = 60'000'000;
    state.canPlay = state.canSeek = state.canGoNext = state.canGoPrevious = true;
    return state;
  }

  std::unique_ptr<MprisService> service_;
  std::vector<std::string> calls_;
  int64_t position_ = 10'000'000;
};

TEST_F(MprisPublish, TheNameAndTheApplicationAreOnTheBus) {
  EXPECT_EQ(service_->ServiceName().toStdString(), "org.mpris.MediaPlayer2.sondrel");
  EXPECT_NE(Property("org.mpris.MediaPlayer2", "Identity").find("\"Sondrel Player\""),
            std::string::npos);
  EXPECT_NE(Property("org.mpris.MediaPlayer2", "DesktopEntry").find("\"sondrel-player\""),
            std::string::npos);
  EXPECT_NE(Property("org.mpris.MediaPlayer2", "SupportedMimeTypes").find("\"audio/flac\""),
            std::string::npos);
  EXPECT_NE(Property(kPlayerInterface, "PlaybackStatus").find("\"Stopped\""), std::string::npos);
  Send({QStringLiteral("org.mpris.MediaPlayer2.Raise")});
  Send({QStringLiteral("org.mpris.MediaPlayer2.Quit")});
  EXPECT_EQ(calls_, (std::vector<std::string>{"raise", "quit"}));

  // A second player of ours takes a name of its own.
  MprisService second(bus_.Connect(), MprisControls{});
  std::string why;
  ASSERT_TRUE(second.Publish(&why)) << why;
  EXPECT_EQ(second.ServiceName().toStdString(),
            "org.mpris.MediaPlayer2.sondrel.instance" + std::to_string(::getpid()));
}

// Worked cases: Seek +5 s from 10 s gives 15 s. Seek -20 s would give -10 s and is clamped to 0.
// Seek +60 s reaches 70 s, past the 60 s length, so the player goes to the next entry. SetPosition
// is refused for entry 1's id, for 70 s, and for -1. OpenUri accepts only file URLs, whose path is
// percent-decoded. Volume 3 becomes 1.
TEST_F(MprisPublish, TransportCallsReachThePlayer) {
  service_->SetState(Playing());
  const struct {
    QStringList call;
    std::string expected;  // "" when the call must be refused
  } cases[] = {
      {{"org.mpris.MediaPlayer2.Player.Play"}, "play"},
      {{"org.mpris.MediaPlayer2.Player.Pause"}, "pause"},
      {{"org.mpris.MediaPlayer2.Player.PlayPause"}, "playPause"},
      {{"org.mpris.MediaPlayer2.Player.Stop"}, "stop"},
      {{"org.mpris.MediaPlayer2.Player.Next"}, "next"},
      {{"org.mpris.MediaPlayer2.Player.Previous"}, "previous"},
      {{"org.mpris.MediaPlayer2.Player.OpenUri", "string:file:///music/a%20b.wav"},
       "open /music/a b.wav"},
      {{"org.mpris.MediaPlayer2.Player.OpenUri", "string:https://example.org/a.wav"}, ""},
      // Seek is relative to the position (10 s), in microseconds.
      {{"org.mpris.MediaPlayer2.Player.Seek", "int64:5000000"}, "setPosition 15000000"},
      {{"org.mpris.MediaPlayer2.Player.Seek", "int64:-20000000"}, "setPosition 0"},
      // Past the end: the next entry.
      {{"org.mpris.MediaPlayer2.Player.Seek", "int64:60000000"}, "next"},
      {{"org.mpris.MediaPlayer2.Player.SetPosition", "objpath:/org/sondrel/player/track/2",
        "int64:30000000"},
       "setPosition 30000000"},
      // Another entry's id, or a position outside the entry: refused.
      {{"org.mpris.MediaPlayer2.Player.SetPosition", "objpath:/org/sondrel/player/track/1",
        "int64:30000000"},
       ""},
      {{"org.mpris.MediaPlayer2.Player.SetPosition", "objpath:/org/sondrel/player/track/2",
        "int64:70000000"},
       ""},
      {{"org.mpris.MediaPlayer2.Player.SetPosition", "objpath:/org/sondrel/player/track/2",
        "int64:-1"},
       ""},
      // Volume is clamped to the gain the player has.
      {{"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
        "string:Volume", "variant:double:0.25"},
       "setVolume 0.250000"},
      {{"org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player",
        "string:Volume", "variant:double:3"},
       "setVolume 1.000000"},
  };
  // `calls_` is cleared before each row, so a row expects exactly one recorded call, or none for a
  // refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.join(' ').toStdString());
    calls_.clear();
    Send(c.call);
    EXPECT_EQ(calls_, c.expected.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.expected});
  }
  // An endless source cannot seek.
  MprisState live = Playing();
  live.entry = -1;
  live.canSeek = false;
  live.lengthUs = 0;
  service_->SetState(live);
  calls_.clear();
  Send({QStringLiteral("org.mpris.MediaPlayer2.Player.Seek"), QStringLiteral("int64:5000000")});
  EXPECT_TRUE(calls_.empty());
}

// A watcher on a separate connection follows our published player like any other. Duration "1:00"
// comes from the 60 s length, and the folder "/music/" comes from the path.
TEST_F(MprisPublish, AnotherPlayersWatcherSeesOurTrack_AndEveryChange) {
  MprisWatcher watcher(bus_.Connect());
  MprisState state = Playing();
  service_->SetState(state);
  ASSERT_TRUE(WaitFor([&] { return TrackText(watcher.Track()) == "The Hum - Night Drive"; },
                      kBusTimeoutMs));
  EXPECT_EQ(watcher.Track().album, "Lights");
  EXPECT_EQ(watcher.Track().trackNumber, 4);
  EXPECT_EQ(watcher.Track().duration, "1:00");
  EXPECT_EQ(watcher.Track().fileName, "night drive.flac");
  EXPECT_EQ(watcher.Track().folder, "/music/");
  const std::string metadata = Property(kPlayerInterface, "Metadata");
  EXPECT_NE(metadata.find("file:///music/cover.png"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("/org/sondrel/player/track/2"), std::string::npos) << metadata;
  EXPECT_NE(Property(kPlayerInterface, "Position").find("int64 10000000"), std::string::npos);

  // The next entry reaches the other side through PropertiesChanged alone.
  state.entry = 3;
  // Only the entry and the title change. The watcher must pick this up from the signal, without a
  // fresh Get.
  state.track.title = "Dawn";
  service_->SetState(state);
  ASSERT_TRUE(
      WaitFor([&] { return TrackText(watcher.Track()) == "The Hum - Dawn"; }, kBusTimeoutMs));
  // Paused, then stopped: what the widgets show.
  state.status = MprisState::Status::kPaused;
  service_->SetState(state);
  EXPECT_NE(Property(kPlayerInterface, "PlaybackStatus").find("\"Paused\""), std::string::npos);
  state.volume = 0.5;
  service_->SetState(state);
  EXPECT_NE(Property(kPlayerInterface, "Volume").find("double 0.5"), std::string::npos);
  // Stopped publishes the NoTrack track id and a position of 0, even though the position control
  // still reports 10 s.
  state.status = MprisState::Status::kStopped;
  service_->SetState(state);
  EXPECT_NE(Property(kPlayerInterface, "Metadata").find("NoTrack"), std::string::npos);
  EXPECT_NE(Property(kPlayerInterface, "Position").find("int64 0"), std::string::npos);
}

// ===== The player window on the bus =========================================

std::string TextOf(const TrackInfo& info) { return TrackText(info); }

// Runs the whole player window against a private bus. The skip check comes before the window
// fixture's SetUp, so nothing is built when no daemon is installed.
class PlayerOnBus : public PlayerFixture {
 protected:
  void SetUp() override {
    std::string missing;
    if (!SessionBus::Installed(&missing)) GTEST_SKIP() << missing;
    PlayerFixture::SetUp();
    std::string why;
    ASSERT_TRUE(bus_.Start(&why)) << why;
    // Hands the window its connection, which it uses both to publish and to watch other players.
    Window().UseBus(bus_.Connect());
  }
  // The watcher and fakes go first, then the window. The daemon is stopped last, so every client
  // disconnects while it still runs.
  void TearDown() override {
    watcher_.reset();
    players_.clear();
    PlayerFixture::TearDown();
    bus_.Stop();
  }
  std::string BlockText() const { return view_.TrackInfo()->text; }
  // Calls our player as a desktop widget would (dbus-send), pumping while
  // it waits.
  void Call(const char* member, QStringList arguments = {}) {
    QProcess send;
    arguments.prepend(QStringLiteral("org.mpris.MediaPlayer2.Player.") + member);
    arguments.prepend(QString::fromLatin1(kPath));
    arguments.prepend(QStringLiteral("--dest=org.mpris.MediaPlayer2.sondrel"));
    arguments.prepend(QStringLiteral("--print-reply"));
    arguments.prepend(QStringLiteral("--bus=") + bus_.Address());
    send.start(QStringLiteral("dbus-send"), arguments);
    // An ASSERT inside a void helper only leaves Call. Callers go on after a timeout.
    ASSERT_TRUE(WaitFor([&] { return send.state() == QProcess::NotRunning; }, kBusTimeoutMs));
    EXPECT_EQ(send.exitCode(), 0) << member << ": " << send.readAllStandardError().toStdString();
  }
  MprisState::Status Status() { return Window().BusService()->State().status; }

  SessionBus bus_;
  std::vector<std::unique_ptr<FakePlayer>> players_;
  std::unique_ptr<MprisWatcher> watcher_;
};

// Listening with no player on the bus shows nothing. Then a playing fake appears, and its track
// fills the display and the fields at the current position.
TEST_F(PlayerOnBus, ListeningShowsThePlayingPlayersTrack_AsATrackChange) {
  Window().ListenToSystem();
  Pump(200);
  EXPECT_EQ(BlockText(), "") << "a track without a player";
  TrackInfo fields;
  ASSERT_TRUE(Window().Automation()->FieldsAt(Window().Automation()->Position(), &fields));
  EXPECT_EQ(fields.title, "");

  QVariantMap song = Song("The Hum", "Night Drive");
  song.insert(QStringLiteral("xesam:album"), QStringLiteral("Lights"));
  song.insert(QStringLiteral("xesam:trackNumber"), 4);
  // 215,000,000 µs is 215 s, which shows as "3:35" below.
  song.insert(QStringLiteral("mpris:length"), QVariant::fromValue<qlonglong>(215'000'000));
  players_.push_back(std::make_unique<FakePlayer>(
      &bus_, QStringLiteral("org.mpris.MediaPlayer2.radio"), QStringLiteral("Playing"), song));
  ASSERT_TRUE(WaitFor([&] { return BlockText() == "The Hum - Night Drive"; }, kBusTimeoutMs))
      << BlockText();
  ASSERT_TRUE(Window().Automation()->FieldsAt(Window().Automation()->Position(), &fields));
  EXPECT_EQ(fields.album, "Lights");
  EXPECT_EQ(fields.trackNumber, 4);
  EXPECT_EQ(fields.duration, "3:35");
  EXPECT_EQ(Window().Automation()->Position(), 0);

  players_.back()->SetMetadata(Song("The Hum", "Dawn"));
  ASSERT_TRUE(WaitFor([&] { return BlockText() == "The Hum - Dawn"; }, kBusTimeoutMs))
      << BlockText();
  // The new metadata carries no album. The fields must be replaced as a whole, not merged with the
  // old track's.
  ASSERT_TRUE(Window().Automation()->FieldsAt(0, &fields));
  EXPECT_EQ(fields.album, "") << "the old track's album stayed";

  // The player quits: nothing is playing any more.
  players_.back()->Quit();
  ASSERT_TRUE(WaitFor([&] { return BlockText().empty(); }, kBusTimeoutMs)) << BlockText();
  // Listening is not playing for the desktop: our own player says Stopped.
  EXPECT_EQ(Status(), MprisState::Status::kStopped);
}

// Two 30 s WAV files at 44100 Hz carry the title and artist tags. A PNG beside them, in a
// mixed-case file name, becomes the published art URL exactly as it is spelled.
TEST_F(PlayerOnBus, DesktopWidgetsSeeAndControlThePlaylist) {
  const std::string first = Folder() + "one.wav";
  const std::string second = Folder() + "two.wav";
  WavTags tags;
  tags.title = "One";
  tags.artist = "The Hum";
  WriteWav(first, Sine(440, 30, 44100), 1, 44100, tags);
  tags.title = "Two";
  WriteWav(second, Sine(660, 30, 44100), 1, 44100, tags);
  // A picture beside the songs stands for their album.
  QImage cover(4, 4, QImage::Format_RGB32);
  cover.fill(Qt::red);
  ASSERT_TRUE(cover.save(QString::fromStdString(Folder() + "Cover.PNG"), "PNG"));

  watcher_ = std::make_unique<MprisWatcher>(bus_.Connect());
  Window().OpenPaths({first, second});
  // Opening the paths starts playback, and the window's own published player is the one the
  // watcher follows.
  ASSERT_TRUE(WaitFor([&] { return TextOf(watcher_->Track()) == "The Hum - One"; }, kBusTimeoutMs));
  EXPECT_EQ(watcher_->Followed().toStdString(), "org.mpris.MediaPlayer2.sondrel");
  EXPECT_EQ(watcher_->Track().duration, "0:30");
  EXPECT_EQ(Window().BusService()->Metadata().value("mpris:artUrl").toString().toStdString(),
            "file://" + Folder() + "Cover.PNG");
  EXPECT_EQ(Status(), MprisState::Status::kPlaying);

  // Call returns only after dbus-send gets its reply, so the state change is checked without
  // waiting.
  Call("Pause");
  EXPECT_TRUE(Window().Sound().Paused());
  EXPECT_EQ(Status(), MprisState::Status::kPaused);
  Call("PlayPause");
  EXPECT_FALSE(Window().Sound().Paused());
  Call("Next");
  ASSERT_TRUE(WaitFor([&] { return TextOf(watcher_->Track()) == "The Hum - Two"; }, kBusTimeoutMs));
  EXPECT_TRUE(WaitFor([&] { return BlockText() == "The Hum - Two"; }, kBusTimeoutMs))
      << BlockText();
  // The second entry is the last one, so Next is no longer offered.
  EXPECT_FALSE(Window().BusService()->State().canGoNext);

  Call("Stop");
  EXPECT_EQ(Status(), MprisState::Status::kStopped);
  Call("Play");
  ASSERT_TRUE(WaitFor([&] { return Status() == MprisState::Status::kPlaying; }, kBusTimeoutMs));
  // Positions count from 0, so 1 is the second file, the one Stop left.
  EXPECT_EQ(Window().Automation()->Position(), 1) << "Play after Stop starts the same entry again";

  QProcess send;
  send.start(QStringLiteral("dbus-send"),
             {QStringLiteral("--bus=") + bus_.Address(), QStringLiteral("--print-reply"),
              QStringLiteral("--dest=org.mpris.MediaPlayer2.sondrel"), QString::fromLatin1(kPath),
              QStringLiteral("org.freedesktop.DBus.Properties.Set"),
              QStringLiteral("string:") + kPlayerInterface, QStringLiteral("string:Volume"),
              QStringLiteral("variant:double:0.25")});
  ASSERT_TRUE(WaitFor([&] { return send.state() == QProcess::NotRunning; }, kBusTimeoutMs));
  // The published state holds the volume the widget set, 0.25, which is within range and so
  // unchanged.
  EXPECT_DOUBLE_EQ(Window().BusService()->State().volume, 0.25);
}

}  // namespace
}  // namespace sondrel::player::testing

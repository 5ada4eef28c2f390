/*
 * Puts the player on the session bus through two adaptors owned by one MprisService: RootAdaptor
 * serves the application interface and PlayerAdaptor serves the transport. Both read from the
 * service's stored MprisState and pass each request from the bus to the MprisControls callbacks.
 * The bus therefore never edits the state itself; the player must report results back through
 * SetState or AnnounceSeek. SetState compares the published properties before and after a change
 * and announces only the differences. Nothing is announced until Publish has succeeded.
 */
#include "player/mpris_service.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "player/mpris_metadata.h"

namespace sondrel::player {
namespace {

constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// Track id published while stopped, in place of an entry path.
constexpr char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Entry ids end in the playlist index or "live", for example /org/sondrel/player/track/3.
constexpr char kTrackPathPrefix[] = "/org/sondrel/player/track/";
constexpr char kIdentity[] = "Sondrel Player";
constexpr char kDesktopEntry[] = "sondrel-player";
// Rate, MinimumRate and MaximumRate all read this value, so only normal speed is offered.
constexpr double kRate = 1.0;
// The types the playlist takes, as the desktop entry lists them.
const char* const kMimeTypes[] = {"audio/wav",        "audio/x-wav", "audio/flac",
                                  "audio/x-flac",     "audio/ogg",   "audio/x-vorbis+ogg",
                                  "audio/x-opus+ogg", "audio/mpeg",  "audio/x-aiff",
                                  "audio/basic",      "audio/x-w64", "audio/x-caf"};

// org.mpris.MediaPlayer2: the application.
class RootAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  // The adaptor is a Qt child of the service, which owns and deletes it.
  explicit RootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QString::fromLatin1(kIdentity); }
  QString DesktopEntry() const { return QString::fromLatin1(kDesktopEntry); }
  // Only local files are offered; OpenUri ignores every other scheme.
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const {
    QStringList types;
    for (const char* type : kMimeTypes) types.append(QString::fromLatin1(type));
    return types;
  }

 public slots:
  // Both only call the controls, so whether the window rises or the program quits is left to those
  // callbacks.
  void Raise() { service_->Controls().raise(); }
  void Quit() { service_->Controls().quit(); }

 private:
  MprisService* service_;
};

// org.mpris.MediaPlayer2.Player: the transport.
class PlayerAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPlay)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  // Automatic relaying is off, so signals reach the bus only as the explicit messages that
  // AnnounceSeek and Announce build.
  explicit PlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {
    setAutoRelaySignals(false);
  }

  QString PlaybackStatus() const { return service_->StatusText(); }
  double Rate() const { return kRate; }
  void SetRate(double) {}  // one rate only
  QVariantMap Metadata() const { return service_->Metadata(); }
  double Volume() const { return service_->State().volume; }
  // Out-of-range requests are clamped before reaching the callback, so 1.5 becomes 1.0 and -0.2
  // becomes 0.0.
  void SetVolume(double volume) { service_->Controls().setVolume(std::clamp(volume, 0.0, 1.0)); }
  // While stopped, the position reads 0 without calling the controls.
  qlonglong Position() const {
    return service_->State().status == MprisState::Status::kStopped
               ? 0
               : service_->Controls().position();
  }
  bool CanGoNext() const { return service_->State().canGoNext; }
  bool CanGoPrevious() const { return service_->State().canGoPrevious; }
  // CanPause is bound to this getter as well, so pausing is offered exactly when playing is.
  bool CanPlay() const { return service_->State().canPlay; }
  bool CanSeek() const { return service_->State().canSeek; }
  bool CanControl() const { return true; }

 public slots:
  void Next() { service_->Controls().next(); }
  void Previous() { service_->Controls().previous(); }
  void Pause() { service_->Controls().pause(); }
  void PlayPause() { service_->Controls().playPause(); }
  void Stop() { service_->Controls().stop(); }
  void Play() { service_->Controls().play(); }
  // Relative, microseconds: before the start goes to the start, past the end
  // to the next entry.
  void Seek(qlonglong offset) {
    const MprisState& state = service_->State();
    if (!state.canSeek || state.status == MprisState::Status::kStopped) return;
    // The target is clamped at 0: from 2000000 us, an offset of -5000000 goes to 0. With lengthUs
    // 60000000, 58000000 plus 5000000 moves to the next entry instead. With length 0 (unknown), no
    // end check is made.
    const int64_t target = std::max<int64_t>(service_->Controls().position() + offset, 0);
    if (state.lengthUs > 0 && target > state.lengthUs) {
      service_->Controls().next();
      return;
    }
    service_->Controls().setPosition(target);
  }
  // Absolute, microseconds, within the entry `trackId` only.
  void SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    const MprisState& state = service_->State();
    // A request naming a track other than the current id, or a position outside 0..lengthUs, is
    // ignored rather than clamped.
    if (!state.canSeek || trackId.path() != service_->TrackId() || position < 0 ||
        (state.lengthUs > 0 && position > state.lengthUs)) {
      return;
    }
    service_->Controls().setPosition(position);
  }
  void OpenUri(const QString& uri) {
    const QUrl url(uri);
    // Non-file URIs are dropped without reply or error.
    if (url.isLocalFile()) service_->Controls().open(url.toLocalFile().toStdString());
  }

 signals:
  void Seeked(qlonglong Position);

 private:
  MprisService* service_;
};

}  // namespace

MprisService::MprisService(const QDBusConnection& bus, MprisControls controls, QObject* parent)
    : QObject(parent), bus_(bus), controls_(std::move(controls)) {
  // The adaptors must exist before Publish, because registerObject exports them through
  // ExportAdaptors.
  new RootAdaptor(this);
  new PlayerAdaptor(this);
}

MprisService::~MprisService() {
  // Undoes Publish only when it succeeded: first the name, then the object.
  if (!registered_) return;
  bus_.unregisterService(serviceName_);
  bus_.unregisterObject(QString::fromLatin1(kObjectPath));
}

bool MprisService::Publish(std::string* why) {
  if (!bus_.isConnected()) {
    *why = "no session bus";
    return false;
  }
  // The object is registered before any name, so a client reacting to the name finds the object
  // already there, and a failure here leaves nothing to undo.
  if (!bus_.registerObject(QString::fromLatin1(kObjectPath), this,
                           QDBusConnection::ExportAdaptors)) {
    *why = "cannot register " + std::string(kObjectPath) + ": " +
           bus_.lastError().message().toStdString();
    return false;
  }
  // The well-known name is tried first, then the same name with the process id appended, for
  // example ".instance1234"; the first name the bus grants is kept.
  const QString names[] = {
      QString::fromLatin1(kServiceName),
      QString::fromLatin1(kServiceName) + QStringLiteral(".instance%1").arg(::getpid())};
  for (const QString& name : names) {
    if (bus_.registerService(name)) {
      serviceName_ = name;
      registered_ = true;
      return true;
    }
  }
  *why = "cannot take the name " + std::string(kServiceName) + ": " +
         bus_.lastError().message().toStdString();
  // Neither name was granted, so the object is unregistered again and registered_ stays false.
  bus_.unregisterObject(QString::fromLatin1(kObjectPath));
  return false;
}

QString MprisService::StatusText() const {
  switch (state_.status) {
    case MprisState::Status::kPlaying:
      return QStringLiteral("Playing");
    case MprisState::Status::kPaused:
      return QStringLiteral("Paused");
    case MprisState::Status::kStopped:
      // Breaks to the shared return below, which also covers any value outside the enum.
      break;
  }
  return QStringLiteral("Stopped");
}

QString MprisService::TrackId() const {
  // For example, entry 3 gives /org/sondrel/player/track/3, and entry -1 while playing gives
  // .../track/live.
  if (state_.status == MprisState::Status::kStopped) return QString::fromLatin1(kNoTrack);
  return QString::fromLatin1(kTrackPathPrefix) +
         (state_.entry >= 0 ? QString::number(state_.entry) : QStringLiteral("live"));
}

QVariantMap MprisService::Metadata() const {
  // While stopped, only the NoTrack id is published and the stored track fields stay hidden.
  if (state_.status == MprisState::Status::kStopped) {
    return {{QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kNoTrack)))}};
  }
  return MetadataFromTrackInfo(state_.track, TrackId(), state_.path, state_.lengthUs, state_.art);
}

void MprisService::SetState(const MprisState& state) {
  // Builds the same map before and after the assignment, so derived values such as StatusText and
  // Metadata are compared as the bus sees them. Position and Rate are not part of it; jumps go out
  // through AnnounceSeek.
  const auto properties = [this] {
    return QVariantMap{{QStringLiteral("PlaybackStatus"), StatusText()},
                       {QStringLiteral("Metadata"), Metadata()},
                       {QStringLiteral("Volume"), state_.volume},
                       {QStringLiteral("CanGoNext"), state_.canGoNext},
                       {QStringLiteral("CanGoPrevious"), state_.canGoPrevious},
                       {QStringLiteral("CanPlay"), state_.canPlay},
                       {QStringLiteral("CanPause"), state_.canPlay},
                       {QStringLiteral("CanSeek"), state_.canSeek}};
  };
  const QVariantMap before = properties();
  // state_ must change between the two snapshots. If only the volume moves from 1.0 to 0.5, only
  // Volume is announced; Metadata is compared as a whole map, so any changed field republishes all
  // of it.
  state_ = state;
  const QVariantMap after = properties();
  QVariantMap changed;
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (before.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  }
  Announce(kPlayerInterface, changed);
}

// The new absolute position goes out as a 64-bit integer in microseconds; the message is built
// every time but sent only after Publish succeeded.
void MprisService::AnnounceSeek(int64_t us) {
  QDBusMessage signal =
      QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                 QString::fromLatin1(kPlayerInterface), QStringLiteral("Seeked"));
  signal << QVariant::fromValue<qlonglong>(us);
  if (registered_) bus_.send(signal);
}

void MprisService::Announce(const char* interface, const QVariantMap& changed) {
  // Announce sends nothing before Publish succeeds or when no property differs.
  if (!registered_ || changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // Arguments follow PropertiesChanged: the interface name, the changed values, and an empty list
  // of invalidated names, since every changed value is sent in full.
  signal << QString::fromLatin1(interface) << changed << QStringList();
  bus_.send(signal);
}

}  // namespace sondrel::player

#include "mpris_service.moc"

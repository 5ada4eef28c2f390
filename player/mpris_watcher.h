// Follows the media player on the session bus that is playing, so that the
// display shows its track while the player listens to the system: the
// org.mpris.MediaPlayer2.* names, their PlaybackStatus and Metadata.
//
// UI thread only. Every call to another player is asynchronous: a player
// that hangs delays nothing.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <map>

#include "feed/track_info.h"

class QDBusMessage;

namespace sondrel::player {

class MprisWatcher final : public QObject {
  Q_OBJECT

 public:
  // Watches `bus`. A bus that is not connected is accepted: nothing is ever
  // followed and the track stays empty. Names owned by `bus` itself (our own
  // player) are never followed.
  explicit MprisWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
  ~MprisWatcher() override;

  // The bus name of the player followed, empty when none.
  QString Followed() const { return followed_; }
  // Its track (TrackInfoFromMetadata); every field empty when none.
  const TrackInfo& Track() const { return track_; }

 signals:
  // Another player is followed, or the followed one announced new Metadata.
  void TrackChanged();

 private slots:
  void OnNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
  void OnPropertiesChanged(const QDBusMessage& message);

 private:
  struct Player {
    QString owner;   // the unique name, empty until known
    QString status;  // "Playing", "Paused", "Stopped"; empty until known
    QVariantMap metadata;
    uint64_t playingSince = 0;  // order in which players started playing
  };
  // Asks `name` for its state (PlaybackStatus and Metadata).
  void Ask(const QString& name);
  void Update(const QString& name, const QVariantMap& changed);
  // Follows the player that started playing last; while none plays, the one
  // followed so far as long as it is on the bus. `metadataOf` names a player
  // whose Metadata just changed.
  void Choose(const QString& metadataOf = QString());

  QDBusConnection bus_;
  std::map<QString, Player> players_;  // by well-known name
  uint64_t playingCount_ = 0;
  QString followed_;
  TrackInfo track_;
};

}  // namespace sondrel::player

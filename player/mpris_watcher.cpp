/*
 * Follows other media players on the session bus and keeps the track of the one to show. Players
 * are found three ways: an initial ListNames, NameOwnerChanged for names that come and go, and
 * PropertiesChanged from any sender on the player object path, matched to a record by its owner.
 * Each known player has a record in players_ holding its owner, status, metadata and a
 * playingSince stamp. Update fills these records and Choose picks the most recently started player
 * that is not this process. Choose emits TrackChanged when the followed player changes or new
 * metadata arrives for it.
 */
#include "player/mpris_watcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include "player/mpris_metadata.h"

namespace sondrel::player {
namespace {

constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kPlayerPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kPlayerPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kStatusKey[] = "PlaybackStatus";
constexpr char kMetadataKey[] = "Metadata";
constexpr char kPlaying[] = "Playing";

// Any name under the MPRIS prefix counts, including names owned by this process.
bool IsPlayerName(const QString& name) { return name.startsWith(QLatin1String(kPlayerPrefix)); }

}  // namespace

MprisWatcher::MprisWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
  // Without a connection, nothing is subscribed and players_ stays empty.
  if (!bus_.isConnected()) return;
  bus_.connect(QString::fromLatin1(kBusService), QString::fromLatin1(kBusPath),
               QString::fromLatin1(kBusInterface), QStringLiteral("NameOwnerChanged"), this,
               SLOT(OnNameOwnerChanged(QString, QString, QString)));
  // Any sender: a player's signals come from its unique name.
  bus_.connect(QString(), QString::fromLatin1(kPlayerPath),
               QString::fromLatin1(kPropertiesInterface), QStringLiteral("PropertiesChanged"), this,
               SLOT(OnPropertiesChanged(QDBusMessage)));
  const QDBusMessage list = QDBusMessage::createMethodCall(
      QString::fromLatin1(kBusService), QString::fromLatin1(kBusPath),
      QString::fromLatin1(kBusInterface), QStringLiteral("ListNames"));
  // ListNames is answered asynchronously, so NameOwnerChanged may have added a name first. The
  // find check skips such names so their records are not reset.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(list), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QStringList> reply = *call;
    if (reply.isError()) return;
    for (const QString& name : reply.value()) {
      if (IsPlayerName(name) && players_.find(name) == players_.end()) {
        // Creates a record with no owner; Ask fills the owner from the reply's sender. Until then,
        // PropertiesChanged from this player matches no record.
        players_[name];
        Ask(name);
      }
    }
  });
}

MprisWatcher::~MprisWatcher() {
  if (!bus_.isConnected()) return;
  bus_.disconnect(QString::fromLatin1(kBusService), QString::fromLatin1(kBusPath),
                  QString::fromLatin1(kBusInterface), QStringLiteral("NameOwnerChanged"), this,
                  SLOT(OnNameOwnerChanged(QString, QString, QString)));
  bus_.disconnect(QString(), QString::fromLatin1(kPlayerPath),
                  QString::fromLatin1(kPropertiesInterface), QStringLiteral("PropertiesChanged"),
                  this, SLOT(OnPropertiesChanged(QDBusMessage)));
}

void MprisWatcher::Ask(const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(name, QString::fromLatin1(kPlayerPath),
                                                    QString::fromLatin1(kPropertiesInterface),
                                                    QStringLiteral("GetAll"));
  get << QString::fromLatin1(kPlayerInterface);
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, name](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            const auto player = players_.find(name);
            // Gone from the bus meanwhile, or not a player after all.
            if (player == players_.end() || reply.type() != QDBusMessage::ReplyMessage ||
                reply.arguments().isEmpty()) {
              return;
            }
            // The answer comes from the name's owner; one without a sender is our
            // own, answered inside this process.
            if (player->second.owner.isEmpty()) {
              player->second.owner =
                  reply.service().isEmpty() ? bus_.baseService() : reply.service();
            }
            // GetAll answers an a{sv} map wrapped in a QDBusArgument, so it is unpacked with
            // qdbus_cast.
            QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().first());
            // Whatever it answers is its whole state.
            if (!all.contains(QString::fromLatin1(kMetadataKey)))
              all.insert(QString::fromLatin1(kMetadataKey), QVariantMap());
            // An answer without Metadata thus clears stale metadata and still makes Choose refresh
            // the track if this player is followed.
            Update(name, all);
          });
}

void MprisWatcher::OnNameOwnerChanged(const QString& name, const QString&,
                                      const QString& newOwner) {
  if (!IsPlayerName(name)) return;
  // An empty new owner means the name left the bus; its record is dropped, and Choose may fall
  // back to another player or to none.
  if (newOwner.isEmpty()) {
    players_.erase(name);
    Choose();
    return;
  }
  Player& player = players_[name];
  // A new owner is a different process, so its old status, metadata and playing order are
  // discarded before fresh state is requested.
  player = Player{};
  player.owner = newOwner;
  Choose();
  Ask(name);
}

void MprisWatcher::OnPropertiesChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // Only changes to the Player interface are handled, and only for the first record whose recorded
  // owner equals the message's sender.
  if (arguments.size() < 2 || arguments[0].toString() != QLatin1String(kPlayerInterface)) return;
  for (const auto& [name, player] : players_) {
    if (player.owner != message.service()) continue;
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments[1]);
    const QStringList invalidated =
        arguments.size() > 2 ? qdbus_cast<QStringList>(arguments[2]) : QStringList();
    Update(name, changed);
    // Invalidated properties arrive without values, so the player's whole state is fetched again.
    if (invalidated.contains(QLatin1String(kStatusKey)) ||
        invalidated.contains(QLatin1String(kMetadataKey))) {
      Ask(name);
    }
    return;
  }
}

void MprisWatcher::Update(const QString& name, const QVariantMap& changed) {
  Player& player = players_[name];
  // Records owned by this process are never filled, so this process's own status and metadata stay
  // empty.
  if (player.owner == bus_.baseService()) return;
  const auto status = changed.find(QString::fromLatin1(kStatusKey));
  if (status != changed.end()) {
    const QString now = status->toString();
    // playingSince is stamped only on the transition into Playing. If A starts (stamp 1) and then
    // B starts (stamp 2), B is followed until it leaves Playing, and then A again.
    if (now == QLatin1String(kPlaying) && player.status != QLatin1String(kPlaying)) {
      player.playingSince = ++playingCount_;
    }
    player.status = now;
  }
  const auto metadata = changed.find(QString::fromLatin1(kMetadataKey));
  if (metadata != changed.end()) player.metadata = qdbus_cast<QVariantMap>(*metadata);
  // Passing the name forces Choose to emit for this player even when it stays followed.
  Choose(metadata != changed.end() ? name : QString());
}

void MprisWatcher::Choose(const QString& metadataOf) {
  QString chosen;
  uint64_t latest = 0;
  for (const auto& [name, player] : players_) {
    if (player.status == QLatin1String(kPlaying) && player.owner != bus_.baseService() &&
        player.playingSince >= latest) {
      chosen = name;
      latest = player.playingSince;
    }
  }
  // When nobody plays, the followed player is kept while it is still on the bus, so pausing keeps
  // its track shown.
  if (chosen.isEmpty() && players_.find(followed_) != players_.end()) chosen = followed_;
  // When the choice is unchanged, nothing is emitted unless the call comes from a metadata update
  // for that same player.
  if (chosen == followed_ && chosen != metadataOf) return;
  followed_ = chosen;
  const auto player = players_.find(chosen);
  // When no player is chosen, track_ becomes an empty TrackInfo.
  track_ = player == players_.end() ? TrackInfo{} : TrackInfoFromMetadata(player->second.metadata);
  emit TrackChanged();
}

}  // namespace sondrel::player

// The player on the session bus as org.mpris.MediaPlayer2.sondrel (the Root
// and Player interfaces), so that media keys and the desktop's widgets show
// and control it.
//
// UI thread only: the bus's calls arrive there and go to the Controls.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>

#include "feed/track_info.h"

namespace sondrel::player {

// What the bus may ask the player to do; every one must be set.
struct MprisControls {
  std::function<void()> play, pause, playPause, stop, next, previous, raise, quit;
  // Moves to `us` microseconds into the playing entry (already checked).
  std::function<void(int64_t us)> setPosition;
  // The playing position within the entry, microseconds.
  std::function<int64_t()> position;
  // Output gain, 0 to 1 (already clamped).
  std::function<void(double volume)> setVolume;
  // Plays the local file `path`.
  std::function<void(const std::string& path)> open;
};

// What the player is doing, as the bus shows it.
struct MprisState {
  enum class Status { kStopped, kPlaying, kPaused };
  Status status = Status::kStopped;
  int entry = -1;        // the playlist entry, -1 for none (the signal, capture)
  TrackInfo track;       // ignored while stopped
  std::string path;      // the file, empty for the test signal
  std::string art;       // a picture for the album, empty when none
  int64_t lengthUs = 0;  // 0 when endless or unknown
  double volume = 1.0;
  bool canPlay = false;  // something to play or to go on with
  bool canGoNext = false;
  bool canGoPrevious = false;
  bool canSeek = false;
};

class MprisService final : public QObject {
  Q_OBJECT

 public:
  static constexpr char kServiceName[] = "org.mpris.MediaPlayer2.sondrel";
  static constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";

  MprisService(const QDBusConnection& bus, MprisControls controls, QObject* parent = nullptr);
  // Leaves the bus.
  ~MprisService() override;

  // Registers the object and kServiceName, or, while another player holds
  // that name, kServiceName + ".instance" + our process id. False with `why`
  // when the bus refuses both or is not connected.
  bool Publish(std::string* why);
  // The name taken by Publish, empty before.
  QString ServiceName() const { return serviceName_; }

  // Announces (PropertiesChanged) what differs from the previous state.
  void SetState(const MprisState& state);
  const MprisState& State() const { return state_; }
  // Announces a jump within the entry (the Seeked signal), microseconds.
  void AnnounceSeek(int64_t us);

  // For the adaptors.
  const MprisControls& Controls() const { return controls_; }
  QString StatusText() const;
  QVariantMap Metadata() const;
  QString TrackId() const;

 private:
  void Announce(const char* interface, const QVariantMap& changed);

  QDBusConnection bus_;
  MprisControls controls_;
  MprisState state_;
  QString serviceName_;
  bool registered_ = false;
};

}  // namespace sondrel::player

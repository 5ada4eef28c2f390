// The player's sound: decoding on an audio thread (the feed's audio-file
// reader), output through PulseAudio with silent real-time pacing as the
// fallback, and a publishing thread that writes the 1024 frames being heard
// now into the play-data portal and sets the refresh event every refresh
// interval.
//
// Threads: the owner (the UI thread) calls every public function; the audio
// and publishing threads report through the Listener, from their own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed/player_link.h"
#include "feed/track_info.h"

namespace sondrel::player {

// What the audio thread plays.
enum class SourceKind { kNone, kFiles, kTestSignal, kCapture };

class Playback {
 public:
  // The rate at which the system's sound is recorded.
  static constexpr int kCaptureRate = 44100;
  // How often a lost or missing sound server is asked again while capturing.
  static constexpr int kCaptureRetryMs = 500;

  // Called from the audio thread: must never wait on the owner, only hand
  // over (queued event, atomic).
  struct Listener {
    // Entry `index` of the file list started to play (-1 for the test signal
    // and the system's sound); `frames` is its length (0 when endless);
    // `info` its fields, read from the file the audio thread opened (the
    // test signal's for -1).
    std::function<void(int index, int64_t frames, int rate, TrackInfo info)> trackStarted;
    // Entry `index` was skipped: `why` says what was wrong with it.
    std::function<void(int index, std::string why)> trackSkipped;
    // The end of the list was reached.
    std::function<void()> finished;
    // Sound output changed: true when playing through the sound server,
    // false with a reason when pacing silently from now on.
    std::function<void(bool sound, std::string why)> outputChanged;
    // Listening to the system: true when the sound server's source is open
    // again after it was lost, false with a reason when it was lost (or could
    // not be opened); until it is back, silence is published.
    std::function<void(bool listening, std::string why)> captureChanged;
  };

  // `link` must be open and outlive the Playback; from now on only the
  // publishing thread writes to it. `sound` false paces silently throughout.
  Playback(PlayerLink* link, Listener listener, bool sound);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Plays `files` from entry `first` on, in order, moving on without a gap.
  void PlayFiles(std::vector<std::string> files, int first);
  void PlayTestSignal();
  // Listens to the sound server's source `source` (a server's source name;
  // empty for the monitor of the default output), trying again every
  // kCaptureRetryMs while the server is away.
  void PlayCapture(std::string source = {});
  void Stop();
  void SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }
  // Moves within the playing file by a position in frames (clamped).
  void Seek(int64_t frame);
  // The entry `index` of the current file list.
  void Jump(int index);
  // Output gain, 0 to 1; the portal always gets the music at full level.
  void SetVolume(double volume) { volume_.store(static_cast<float>(volume)); }
  // Automatic gain on what is recorded while listening to the system
  // (CaptureGain); on by default.
  void SetCaptureAutoGain(bool on) { captureAutoGain_.store(on); }
  // Refresh interval of the event, milliseconds.
  void SetRefreshSleepMs(int ms) { refreshMs_.store(ms); }
  // The track text to publish at the next refresh.
  void SetTrackText(std::string text);
  // The playing position within the current entry, in frames at its rate.
  int64_t HeardFrame() const { return heardInTrack_.load(); }
  // Refresh events set so far.
  uint64_t RefreshCount() const { return refreshes_.load(); }

 private:
  struct Command {
    SourceKind kind = SourceKind::kNone;
    std::vector<std::string> files;
    int index = 0;
    uint64_t serial = 0;
    std::string source;  // for kCapture
  };
  class Output;
  class Decoder;
  struct AudioState;

  void AudioLoop();
  // The command under commandLock_ becomes what the audio thread plays.
  void TakeCommand(AudioState& state);
  // The next chunk of the current file into state.chunk, opening the file
  // (and moving past files that cannot be opened) and seeking to `seek`
  // when not negative. 0 when there is nothing to play this time round.
  size_t ReadFileChunk(AudioState& state, int64_t seek);
  // Reads one chunk from the sound server's source into the history, or
  // silence while it is away, paced in real time.
  void CaptureChunk(AudioState& state);
  // Opens the source to record, reporting a loss or a return once;
  // `source` names it for the listener.
  void ReopenCapture(AudioState& state, const std::string& source);
  // Plays the first `frames` of state.chunk at `rate`: through the sound
  // server, else paced silently in real time.
  void PlayChunk(AudioState& state, size_t frames, int rate);
  // Writes the chunk to the sound server (opening it at `rate` first when
  // needed); false when the player is silent.
  bool SendToServer(AudioState& state, size_t frames, int rate);
  void FallBackToSilence(AudioState& state, const std::string& why);
  void SetPlaying(bool playing);
  // The entry now playing starts at the next frame of the history, with
  // frame `offset` of it.
  void StartTrack(int rate, int64_t offset);
  // Remember, for frames that have just left the player at `rate` while
  // `latencyFrames` were still in the sound server.
  void RememberSent(const int16_t* stereo, size_t frames, int rate, int64_t latencyFrames);
  void PublishLoop();
  // Appends stereo frames to the history that the publisher reads.
  void Remember(const int16_t* stereo, size_t frames);
  // Frames of the history the listener hears now.
  int64_t HeardTotal() const;

  PlayerLink* link_;
  Listener listener_;
  const bool soundWanted_;

  std::mutex commandLock_;
  std::condition_variable commandChanged_;
  Command command_;      // under commandLock_
  int64_t seekTo_ = -1;  // under commandLock_
  bool quit_ = false;    // under commandLock_
  std::atomic<bool> paused_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> captureAutoGain_{true};
  std::atomic<int> refreshMs_{16};
  std::atomic<int64_t> heardInTrack_{0};
  std::atomic<uint64_t> refreshes_{0};

  // The history of what was output, and when: under historyLock_.
  mutable std::mutex historyLock_;
  std::vector<int16_t> history_;  // a ring of stereo frames
  int64_t written_ = 0;           // frames appended since the start
  int64_t trackStart_ = 0;        // history frame at which the entry began
  int64_t trackOffset_ = 0;       // the entry's frame at trackStart_ (after a seek)
  int rate_ = 44100;
  int64_t latencyFrames_ = 0;  // in the sound server at writtenAt_
  std::chrono::steady_clock::time_point writtenAt_;
  bool playing_ = false;
  std::string trackText_;
  uint64_t trackTextSerial_ = 0;

  std::thread audio_;
  std::thread publisher_;
};

}  // namespace sondrel::player

/*
 * Plays the chosen source on an audio thread and publishes what is being heard on a second thread.
 * The audio thread takes the newest command under commandLock_ and decodes files, synthesizes the
 * test signal or records a sound-server source. It sends each chunk to PulseAudio through the
 * simple interface, or else paces it silently on the steady clock. Every public call that changes
 * the source bumps the command's serial, and the audio thread resets its own state when its copy
 * no longer matches. The audio thread appends what it plays to a ring history and keeps the
 * latency and send time under historyLock_. At each refresh interval the publisher reads the
 * frames estimated to be heard right now and writes them to the link.
 */
#include "player/playback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "feed/audio_file.h"
#include "feed/play_source.h"
#include "player/capture_sources.h"

namespace sondrel::player {
namespace {

using Clock = std::chrono::steady_clock;

// Chunks, the ring history and the published window are all interleaved stereo; the decoder widens
// mono files, and the other sources already produce two channels.
constexpr int kChannels = 2;                 // the output and the history are stereo
constexpr size_t kChunkFrames = 1024;        // decoded and written at a time
constexpr size_t kCaptureChunkFrames = 512;  // read from the monitor at a time
// The latency stored with each chunk is capped at kHistoryFrames less kPortalFrames (15360), so
// the window the publisher reads behind the heard point stays inside the ring. At 44100 Hz, the
// 100 ms asked for is only 4410 frames.
constexpr size_t kHistoryFrames = 16384;     // more than any output latency we ask for
constexpr size_t kPortalFrames = 1024;       // what the portal carries
constexpr int kOutputLatencyMs = 100;        // asked of the sound server
constexpr char kApplicationName[] = "sondrel-player";
constexpr char kMonitorDevice[] = "@DEFAULT_MONITOR@";

// pa_strerror returns a fixed message; copying it lets the text travel on in the `why` strings
// that reach the listener.
std::string PulseError(int code) { return pa_strerror(code); }

}  // namespace

// ===== PulseAudio through its simple interface ==============================

class Playback::Output {
 public:
  ~Output() { Close(); }
  // `device` names the source to record; empty: the default output's monitor.
  bool Open(bool record, int rate, std::string* why, const std::string& device = {}) {
    // Open is also how the stream switches between playback and recording or changes rate, so any
    // previous stream is released first.
    Close();
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = static_cast<uint32_t>(rate);
    spec.channels = kChannels;
    pa_buffer_attr attr;
    // With PulseAudio, (uint32_t)-1 leaves these buffer fields to the server's defaults; only the
    // target length and fragment size are chosen here.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    // The byte size for 100 ms: at 44100 Hz with 16-bit stereo (4 bytes a frame), that is 4410
    // frames or 17640 bytes. A quarter of it becomes the fragment size used when recording.
    const uint32_t bytes = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(kOutputLatencyMs) * 1000, &spec));
    attr.tlength = bytes;
    attr.fragsize = bytes / 4;
    int error = 0;
    stream_ =
        pa_simple_new(nullptr, kApplicationName, record ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                      record ? (device.empty() ? kMonitorDevice : device.c_str()) : nullptr,
                      record ? "Visualization" : "Music", &spec, nullptr, &attr, &error);
    if (stream_ == nullptr) *why = PulseError(error);
    rate_ = rate;
    record_ = record;
    return stream_ != nullptr;
  }
  void Close() {
    if (stream_ != nullptr) pa_simple_free(stream_);
    stream_ = nullptr;
  }
  bool IsOpen() const { return stream_ != nullptr; }
  bool IsRecording() const { return stream_ != nullptr && record_; }
  int Rate() const { return rate_; }
  bool Write(const int16_t* stereo, size_t frames, std::string* why) {
    int error = 0;
    // pa_simple_write blocks until the server has taken the data, and that is what paces the audio
    // thread while sound is on; 1024 frames are 4096 bytes.
    if (pa_simple_write(stream_, stereo, frames * kChannels * sizeof(int16_t), &error) < 0) {
      *why = PulseError(error);
      return false;
    }
    return true;
  }
  bool Read(int16_t* stereo, size_t frames, std::string* why) {
    int error = 0;
    // pa_simple_read blocks until the frames have been recorded, so capture runs at the source's
    // real-time pace.
    if (pa_simple_read(stream_, stereo, frames * kChannels * sizeof(int16_t), &error) < 0) {
      *why = PulseError(error);
      return false;
    }
    return true;
  }
  // Frames still in the server; 0 when unknown.
  int64_t LatencyFrames() {
    int error = 0;
    const pa_usec_t usec = pa_simple_get_latency(stream_, &error);
    // The server reports failure as (pa_usec_t)-1. Otherwise microseconds become frames: 100000 µs
    // at 44100 Hz gives 4410.
    if (usec == static_cast<pa_usec_t>(-1)) return 0;
    return static_cast<int64_t>(usec * static_cast<uint64_t>(rate_) / 1000000);
  }
  void Flush() {
    int error = 0;
    // Drops what the server still holds, so a seek or a new command is heard at once rather than
    // after the buffered latency.
    pa_simple_flush(stream_, &error);
  }

 private:
  pa_simple* stream_ = nullptr;
  int rate_ = 0;
  bool record_ = false;
};

// ===== One audio file =======================================================

class Playback::Decoder {
 public:
  bool Open(const std::string& path, std::string* why) {
    if (!file_.Open(path, why)) return false;
    // One chunk of interleaved samples in the file's own channel count; Read narrows or widens it
    // to stereo.
    buffer_.assign(kChunkFrames * static_cast<size_t>(file_.Channels()), 0);
    return true;
  }
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }
  TrackInfo Info(const std::string& path) const { return TrackInfoOf(path, file_); }
  int Rate() const { return file_.Rate(); }
  int64_t Frames() const { return file_.Frames(); }
  // Up to kChunkFrames stereo frames into `stereo`; 0 at the end (or on a
  // read error, which ends the file as well).
  size_t Read(int16_t* stereo) {
    const size_t got = file_.Read(buffer_.data(), kChunkFrames);
    const size_t channels = static_cast<size_t>(file_.Channels());
    for (size_t i = 0; i < got; ++i) {
      const int16_t* frame = &buffer_[i * channels];
      stereo[i * kChannels] = frame[0];
      // Mono is copied to both sides; files with more than two channels keep only their first two.
      stereo[i * kChannels + 1] = channels > 1 ? frame[1] : frame[0];
    }
    return got;
  }
  // Returns the frame actually reached, which ReadFileChunk uses as the track's offset.
  int64_t Seek(int64_t frame) { return file_.Seek(frame); }

 private:
  AudioFile file_;
  std::vector<int16_t> buffer_;
};

// ===== Playback =============================================================

Playback::Playback(PlayerLink* link, Listener listener, bool sound)
    : link_(link), listener_(std::move(listener)), soundWanted_(sound) {
  // A zeroed ring means windows read before any audio arrives publish silence.
  history_.assign(kHistoryFrames * kChannels, 0);
  writtenAt_ = Clock::now();
  audio_ = std::thread([this] { AudioLoop(); });
  publisher_ = std::thread([this] { PublishLoop(); });
}

Playback::~Playback() {
  {
    // quit_ is set under the lock so neither thread can check its wait predicate and then miss the
    // wake-up; both threads wait on commandChanged_, hence notify_all.
    std::lock_guard<std::mutex> hold(commandLock_);
    quit_ = true;
  }
  commandChanged_.notify_all();
  audio_.join();
  publisher_.join();
}

void Playback::PlayFiles(std::vector<std::string> files, int first) {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    // An empty list becomes kNone. The new serial makes the audio thread take the command, and
    // clearing seekTo_ keeps a pending seek from landing in the new track.
    command_.kind = files.empty() ? SourceKind::kNone : SourceKind::kFiles;
    command_.files = std::move(files);
    command_.index = first;
    ++command_.serial;
    seekTo_ = -1;
  }
  paused_.store(false);
  commandChanged_.notify_all();
}

void Playback::Jump(int index) {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    // Ignored unless a file list is playing and the entry exists; the list itself is kept and only
    // the position and serial change.
    if (command_.kind != SourceKind::kFiles || index < 0 ||
        static_cast<size_t>(index) >= command_.files.size()) {
      return;
    }
    command_.index = index;
    ++command_.serial;
    seekTo_ = -1;
  }
  paused_.store(false);
  commandChanged_.notify_all();
}

void Playback::PlayTestSignal() {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    // Replaces the whole command and drops the file list, so a later Jump is ignored until
    // PlayFiles runs again.
    command_ = Command{SourceKind::kTestSignal, {}, 0, command_.serial + 1, {}};
  }
  paused_.store(false);
  commandChanged_.notify_all();
}

void Playback::PlayCapture(std::string source) {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    command_ = Command{SourceKind::kCapture, {}, 0, command_.serial + 1, std::move(source)};
  }
  paused_.store(false);
  commandChanged_.notify_all();
}

void Playback::Stop() {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    // Unlike the other commands, Stop leaves paused_ as it is.
    command_ = Command{SourceKind::kNone, {}, 0, command_.serial + 1, {}};
  }
  commandChanged_.notify_all();
}

void Playback::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    // Stored under the lock so the audio thread's wait predicate, which reads it under the same
    // lock, cannot miss the change before the notify.
    paused_.store(paused);
  }
  commandChanged_.notify_all();
}

void Playback::Seek(int64_t frame) {
  {
    std::lock_guard<std::mutex> hold(commandLock_);
    // Negative positions become 0. The audio thread takes the value on its next pass, and only the
    // file source applies it; for other sources it is simply dropped.
    seekTo_ = std::max<int64_t>(frame, 0);
  }
  commandChanged_.notify_all();
}

void Playback::SetTrackText(std::string text) {
  std::lock_guard<std::mutex> hold(historyLock_);
  trackText_ = std::move(text);
  // The serial tells the publisher that a new text is waiting, so each text is written to the link
  // once.
  ++trackTextSerial_;
}

void Playback::Remember(const int16_t* stereo, size_t frames) {
  // The caller holds historyLock_. Each frame goes to slot (written_ + i) mod 16384, overwriting
  // the oldest: with written_ at 16380, eight frames fill slots 16380 to 16383 and then 0 to 3.
  for (size_t i = 0; i < frames; ++i) {
    const size_t slot = static_cast<size_t>((written_ + static_cast<int64_t>(i)) %
                                            static_cast<int64_t>(kHistoryFrames));
    history_[slot * kChannels] = stereo[i * kChannels];
    history_[slot * kChannels + 1] = stereo[i * kChannels + 1];
  }
  written_ += static_cast<int64_t>(frames);
}

int64_t Playback::HeardTotal() const {
  // What left the player at writtenAt_, less what the output still held then,
  // plus what it has played since: never past what was written.
  const double elapsed = std::chrono::duration<double>(Clock::now() - writtenAt_).count();
  // The caller holds historyLock_. Example: written_ 10000, latency 4410 at 44100 Hz and 50 ms
  // since the send give played 2205, so heard is 7795. From 100 ms on, played is capped at the
  // latency and heard stays at 10000 until more is written.
  const int64_t played = static_cast<int64_t>(elapsed * rate_);
  const int64_t heard = written_ - latencyFrames_ + std::min(played, latencyFrames_);
  return std::max<int64_t>(heard, 0);
}

// ===== The audio thread ======================================================

// What the audio thread plays and how far it got; only that thread uses it.
struct Playback::AudioState {
  Output output;
  Decoder decoder;
  // The server failed or went away: silent from then on.
  bool soundLost = false;
  bool soundAnnounced = false;
  // The command being played, as taken from command_.
  uint64_t serial = 0;
  SourceKind kind = SourceKind::kNone;
  std::vector<std::string> files;
  int index = 0;
  std::string captureSource;
  CaptureGain captureGain;
  // Set after a loss has been reported, so ReopenCapture reports the loss once and the return only
  // after a loss.
  bool captureLost = false;  // reported lost; silence until it is back
  Clock::time_point captureRetryAt = Clock::now();
  uint64_t synthFrame = 0;
  // `chunk` holds the source at full level for the history; `loud` is the volume-scaled copy sent
  // to the server.
  std::vector<int16_t> chunk = std::vector<int16_t>(kChunkFrames * kChannels);
  std::vector<int16_t> loud = std::vector<int16_t>(kChunkFrames * kChannels);
  // Silent pacing: frames since `pacedFrom`, played out on the monotonic clock.
  Clock::time_point pacedFrom = Clock::now();
  int64_t pacedFrames = 0;
};

void Playback::SetPlaying(bool playing) {
  std::lock_guard<std::mutex> hold(historyLock_);
  playing_ = playing;
}

void Playback::StartTrack(int rate, int64_t offset) {
  std::lock_guard<std::mutex> hold(historyLock_);
  // Marks where the entry begins in the history, so the heard position within it is the heard
  // total less trackStart_ plus offset.
  trackStart_ = written_;
  trackOffset_ = offset;
  rate_ = rate;
}

void Playback::RememberSent(const int16_t* stereo, size_t frames, int rate, int64_t latencyFrames) {
  std::lock_guard<std::mutex> hold(historyLock_);
  rate_ = rate;
  Remember(stereo, frames);
  // For capture the latency given is 0, so everything read counts as heard at once.
  latencyFrames_ = latencyFrames;
  writtenAt_ = Clock::now();
}

void Playback::FallBackToSilence(AudioState& state, const std::string& why) {
  // With the output closed, SendToServer returns false and PlayChunk paces on the clock, starting
  // afresh from now.
  state.output.Close();
  state.pacedFrom = Clock::now();
  state.pacedFrames = 0;
  listener_.outputChanged(false, why);
}

void Playback::TakeCommand(AudioState& state) {
  // Runs with commandLock_ held, from AudioLoop. It copies the command so the audio thread never
  // reads command_ without the lock.
  state.serial = command_.serial;
  state.kind = command_.kind;
  state.files = command_.files;
  state.index = command_.index;
  state.captureSource = command_.source;
  state.captureGain.Reset();
  state.captureLost = false;
  state.captureRetryAt = Clock::now();
  state.decoder.Close();
  // A playback stream is only flushed, so the next source can reuse it when its rate matches. A
  // recording stream is closed so that CaptureChunk reopens it with the new source right away,
  // since captureRetryAt is now.
  if (state.output.IsOpen() && !state.output.IsRecording()) state.output.Flush();
  if (state.output.IsRecording()) state.output.Close();
  state.synthFrame = 0;
  state.pacedFrom = Clock::now();
  state.pacedFrames = 0;
  SetPlaying(state.kind != SourceKind::kNone);
  // The test signal has no file to open in ReadFileChunk, so its track start is announced here;
  // capture starts its track without an announcement.
  if (state.kind == SourceKind::kTestSignal) {
    StartTrack(kSynthRate, 0);
    listener_.trackStarted(-1, 0, kSynthRate, TestSignalInfo());
  } else if (state.kind == SourceKind::kCapture) {
    StartTrack(kCaptureRate, 0);
  }
}

void Playback::AudioLoop() {
  AudioState state;
  for (;;) {
    int64_t seek = -1;
    {
      std::unique_lock<std::mutex> hold(commandLock_);
      // Sleeps while nothing plays or playback is paused, and wakes on quit, on a new command, or
      // when playing resumes.
      commandChanged_.wait(hold, [&] {
        return quit_ || command_.serial != state.serial ||
               (state.kind != SourceKind::kNone && !paused_.load());
      });
      if (quit_) break;
      if (command_.serial != state.serial) {
        TakeCommand(state);
        // Loops back so the new command's state, such as a pause, is checked before any audio is
        // produced.
        continue;
      }
      // exchange applies each seek exactly once. The chunk work below runs outside the lock, so
      // public calls never wait on audio I/O.
      seek = std::exchange(seekTo_, -1);
    }
    switch (state.kind) {
      case SourceKind::kFiles: {
        const size_t frames = ReadFileChunk(state, seek);
        if (frames > 0) PlayChunk(state, frames, state.decoder.Rate());
        break;
      }
      case SourceKind::kTestSignal:
        for (size_t i = 0; i < kChunkFrames; ++i)
          SynthesizeFrame(state.synthFrame++, kSynthRate, &state.chunk[i * kChannels]);
        PlayChunk(state, kChunkFrames, kSynthRate);
        break;
      case SourceKind::kCapture:
        CaptureChunk(state);
        break;
      case SourceKind::kNone:
        break;
    }
  }
  state.decoder.Close();
  state.output.Close();
}

size_t Playback::ReadFileChunk(AudioState& state, int64_t seek) {
  Decoder& decoder = state.decoder;
  if (!decoder.IsOpen()) {
    if (state.index < 0 || static_cast<size_t>(state.index) >= state.files.size()) {
      // Past the end of the list: setting kind to kNone makes the loop sleep until the next
      // command.
      state.kind = SourceKind::kNone;
      SetPlaying(false);
      listener_.finished();
      return 0;
    }
    const std::string& path = state.files[static_cast<size_t>(state.index)];
    std::string why;
    if (!decoder.Open(path, &why)) {
      // The index moves on and 0 is returned; the next pass tries the following entry at once,
      // because the wait predicate still holds.
      listener_.trackSkipped(state.index, why);
      ++state.index;
      return 0;
    }
    StartTrack(decoder.Rate(), 0);
    listener_.trackStarted(state.index, decoder.Frames(), decoder.Rate(), decoder.Info(path));
  }
  if (seek >= 0) {
    const int64_t at = decoder.Seek(seek);
    // Buffered audio from before the seek is dropped, and the track restarts in the history at the
    // position the decoder reached, with pacing restarted as well.
    if (state.output.IsOpen()) state.output.Flush();
    StartTrack(decoder.Rate(), at);
    state.pacedFrom = Clock::now();
    state.pacedFrames = 0;
  }
  const size_t frames = decoder.Read(state.chunk.data());
  if (frames == 0) {
    // The next file follows at once, into the same output: no gap.
    decoder.Close();
    ++state.index;
  }
  return frames;
}

void Playback::ReopenCapture(AudioState& state, const std::string& source) {
  std::string why;
  if (state.output.Open(true, kCaptureRate, &why, state.captureSource)) {
    if (state.captureLost) listener_.captureChanged(true, "listening to " + source + " again");
    state.captureLost = false;
    return;
  }
  // While the source is lost, CaptureChunk tries again only after kCaptureRetryMs, not on every
  // chunk.
  state.captureRetryAt = Clock::now() + std::chrono::milliseconds(kCaptureRetryMs);
  if (!state.captureLost) {
    listener_.captureChanged(false, "cannot listen to " + source + " (" + why + "): trying again");
  }
  state.captureLost = true;
}

void Playback::CaptureChunk(AudioState& state) {
  // While the server is away the display goes on with silence, and the
  // server is asked again every kCaptureRetryMs.
  const std::string source =
      state.captureSource.empty() ? "the default output's monitor" : state.captureSource;
  // Reopens only once the retry time has come; in between, the silent path below fills the time.
  if (!state.output.IsRecording() && Clock::now() >= state.captureRetryAt)
    ReopenCapture(state, source);
  // 512 frames at 44100 Hz are about 11.6 ms, read at a time.
  const size_t frames = kCaptureChunkFrames;
  if (state.output.IsRecording()) {
    std::string why;
    if (state.output.Read(state.chunk.data(), frames, &why)) {
      if (captureAutoGain_.load())
        state.captureGain.Apply(state.chunk.data(), frames, kChannels, kCaptureRate);
      RememberSent(state.chunk.data(), frames, kCaptureRate, 0);
      return;
    }
    // A failed read drops the stream, schedules a retry and reports the loss, then falls through
    // so this chunk is published as silence.
    state.output.Close();
    state.captureRetryAt = Clock::now() + std::chrono::milliseconds(kCaptureRetryMs);
    state.captureLost = true;
    listener_.captureChanged(false,
                             "stopped listening to " + source + " (" + why + "): trying again");
  }
  std::fill(state.chunk.begin(),
            state.chunk.begin() + static_cast<std::ptrdiff_t>(frames * kChannels), 0);
  RememberSent(state.chunk.data(), frames, kCaptureRate, 0);
  // 512 frames at 44100 Hz give a wait of 11609 µs; the wait ends early on quit or a new command.
  const auto due = Clock::now() + std::chrono::microseconds(frames * 1000000 / kCaptureRate);
  std::unique_lock<std::mutex> hold(commandLock_);
  commandChanged_.wait_until(hold, due, [&] { return quit_ || command_.serial != state.serial; });
}

bool Playback::SendToServer(AudioState& state, size_t frames, int rate) {
  Output& output = state.output;
  // The server is asked once; after it failed or went away the player
  // stays silent rather than stall every chunk on a reconnection.
  if (soundWanted_ && !state.soundLost &&
      (!output.IsOpen() || output.IsRecording() || output.Rate() != rate)) {
    std::string why;
    if (output.Open(false, rate, &why)) {
      // soundAnnounced makes outputChanged(true) fire only for the first successful open.
      if (!state.soundAnnounced) listener_.outputChanged(true, std::string());
      state.soundAnnounced = true;
    } else {
      state.soundLost = true;
      FallBackToSilence(state, "no sound server (" + why + "): playing silently");
    }
  }
  if (!output.IsOpen()) return false;
  const float volume = volume_.load();
  for (size_t i = 0; i < frames * kChannels; ++i) {
    // Only the output copy is scaled; the history below keeps the full level.
    state.loud[i] = static_cast<int16_t>(std::lround(state.chunk[i] * volume));
  }
  std::string why;
  if (output.Write(state.loud.data(), frames, &why)) {
    const int64_t latency = output.LatencyFrames();
    // Capped so that the published window stays within the ring (see kHistoryFrames).
    RememberSent(state.chunk.data(), frames, rate,
                 std::min<int64_t>(latency, static_cast<int64_t>(kHistoryFrames - kPortalFrames)));
    return true;
  }
  state.soundLost = true;
  FallBackToSilence(state, "the sound server went away (" + why + "): playing silently");
  return false;
}

void Playback::PlayChunk(AudioState& state, size_t frames, int rate) {
  if (SendToServer(state, frames, rate)) return;
  // Paced silently.
  RememberSent(state.chunk.data(), frames, rate, static_cast<int64_t>(frames));
  state.pacedFrames += static_cast<int64_t>(frames);
  // The deadline counts from pacedFrom, so rounding does not build up; each 1024-frame chunk at
  // 44100 Hz adds 23219 µs.
  const auto due = state.pacedFrom + std::chrono::microseconds(state.pacedFrames * 1000000 / rate);
  if (due < Clock::now() - std::chrono::milliseconds(kOutputLatencyMs)) {
    // Far behind (a pause, a stall): start pacing afresh rather than rush.
    state.pacedFrom = Clock::now();
    state.pacedFrames = 0;
  }
  std::unique_lock<std::mutex> hold(commandLock_);
  commandChanged_.wait_until(
      hold, due, [&] { return quit_ || command_.serial != state.serial || seekTo_ >= 0; });
}

void Playback::PublishLoop() {
  std::vector<int16_t> window(kPortalFrames * kChannels);
  uint64_t textSerial = 0;
  std::string text;
  auto next = Clock::now();
  for (;;) {
    // Read on every round, so SetRefreshSleepMs takes effect at the next refresh.
    const auto interval = std::chrono::milliseconds(refreshMs_.load());
    next += interval;
    const auto now = Clock::now();
    // Deadlines step by the interval from the previous one, so the rate does
    // not drift; after a stall of more than one interval, start again from now.
    if (next + interval < now) next = now;
    {
      std::unique_lock<std::mutex> hold(commandLock_);
      // The predicate is true only on quit; a timeout returns false and a refresh follows.
      if (commandChanged_.wait_until(hold, next, [&] { return quit_; })) break;
    }
    bool newText = false;
    {
      std::lock_guard<std::mutex> hold(historyLock_);
      if (playing_ && !paused_.load()) {
        const int64_t end = HeardTotal();
        for (size_t i = 0; i < kPortalFrames; ++i) {
          // The 1024 frames just before the heard point. Frames before the start, not yet written,
          // or already overwritten in the ring are sent as zeros.
          const int64_t frame = end - static_cast<int64_t>(kPortalFrames) + static_cast<int64_t>(i);
          const bool kept = frame >= 0 && frame < written_ &&
                            written_ - frame <= static_cast<int64_t>(kHistoryFrames);
          const size_t slot =
              kept ? static_cast<size_t>(frame % static_cast<int64_t>(kHistoryFrames)) : 0;
          window[i * kChannels] = kept ? history_[slot * kChannels] : 0;
          window[i * kChannels + 1] = kept ? history_[slot * kChannels + 1] : 0;
        }
        // The position within the entry: after a seek to 44100 with trackStart_ 5000, a heard
        // total of 7000 gives 46100.
        heardInTrack_.store(std::max<int64_t>(end - trackStart_, 0) + trackOffset_);
      } else {
        // While paused or stopped the window is silent and the heard position stays where it was.
        std::fill(window.begin(), window.end(), 0);
      }
      if (trackTextSerial_ != textSerial) {
        textSerial = trackTextSerial_;
        text = trackText_;
        newText = true;
      }
    }
    // The link is written after historyLock_ is released, so the audio thread is not held up by
    // publishing.
    link_->WriteSamples(window.data(), kChannels);
    if (newText) link_->WriteTrackText(text);
    link_->SignalRefresh();
    refreshes_.fetch_add(1);
  }
}

}  // namespace sondrel::player

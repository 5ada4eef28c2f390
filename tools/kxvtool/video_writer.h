// Music videos: rendered frames and the sound they were drawn to, encoded into
// one file whose kind follows its name: H.264 and AAC in .mp4, .mkv and .mov,
// VP9 and Opus in .webm. Encoding runs on a thread of its own behind a short queue, so
// that the drawing thread only copies each frame and goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sondrel::kxvtool {

// The kinds of file --video writes, for messages.
inline constexpr const char* kVideoKinds =
    ".mp4, .mkv or .mov (H.264 and AAC), .webm (VP9 and Opus)";
// True when the name of `path` ends in one of kVideoKinds (any case).
bool IsVideoKind(const std::string& path);
// Frames this large or larger (HD) are converted and tagged as BT.709,
// smaller ones as BT.601, as players assume when a file says nothing.
inline constexpr int32_t kHdWidth = 1280;
inline constexpr int32_t kHdHeight = 720;

struct VideoSettings {
  std::string path;    // the file to write; a symbolic link is written through
  int32_t width = 0;   // even, as 4:2:0 chroma needs
  int32_t height = 0;  // even
  double fps = 60;
  // The sound: `soundFrames` sample frames of interleaved 16-bit samples at
  // `rate`, any channel count (the file gets stereo at 44100 or 48000 Hz).
  // `sound` writes frames [first, first + count) into `out`; it is called on
  // the encoding thread. Video frame k is shown at k / fps seconds, and the
  // sound ends with the last frame or before.
  std::function<void(uint64_t first, size_t count, int16_t* out)> sound;
  uint64_t soundFrames = 0;
  int channels = 2;
  int rate = 44100;
  // Container tags ("title", "artist", ...); empty values are left out.
  std::vector<std::pair<std::string, std::string>> metadata;
  int crf = 20;                     // x264's constant quality; lower is better
  std::string preset = "veryfast";  // x264's speed against size
};

// Frames held between the drawing thread and the encoder, besides the one
// being encoded: enough to ride out an uneven frame, little memory.
inline constexpr size_t kQueuedVideoFrames = 3;

// One owner thread calls Open, then Push per frame, then Finish. The file
// appears under its name only when Finish succeeds: until then it is a
// temporary file beside the target, removed on failure, on destruction and on
// SIGINT, SIGTERM, SIGHUP and SIGPIPE.
class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Makes the temporary file, the encoders and the container header, and
  // starts the encoding thread. False with the reason in *error.
  bool Open(VideoSettings settings, std::string* error);

  // A buffer for the next frame, from those the encoder has finished with.
  std::vector<uint32_t> TakeBuffer();
  // Queues one frame: `width` x `height` pixels 0x00RRGGBB, rows bottom-up,
  // stretched without smoothing to the video size (an empty buffer is a black
  // frame). Waits while the queue is full. False once encoding has failed.
  bool Push(std::vector<uint32_t> pixels, int32_t width, int32_t height);

  // Encodes what is queued and the rest of the sound, closes the container
  // and renames the file into place. False with the reason in *error, and
  // nothing under the target's name.
  bool Finish(std::string* error);
  // Stops and removes the temporary file.
  void Abandon();

  // Seconds the encoding thread spent on video frames (conversion and x264),
  // the video encoder's name and the sound's codec ("AAC" or "Opus").
  double EncodeSeconds() const;
  const std::string& EncoderName() const { return encoderName_; }
  const std::string& SoundCodec() const { return soundCodec_; }

  struct Impl;

 private:
  void EncodeLoop();

  struct Frame {
    std::vector<uint32_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    bool last = false;
  };

  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> queue_;
  std::vector<std::vector<uint32_t>> spare_;
  bool failed_ = false;
  std::string error_;
  double encodeSeconds_ = 0;
  std::string encoderName_;
  std::string soundCodec_;
};

}  // namespace sondrel::kxvtool

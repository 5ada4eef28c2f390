// The one reader of audio files: opens a song, tells its format and tags, and
// decodes it as interleaved 16-bit PCM, in chunks (the player) or whole (the
// tools). Only a regular file is opened; a pipe or a device never is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sondrel {

// The file name extensions (lower case, without the dot) of the songs a
// folder is searched for: what the reader decodes and people keep music in.
inline constexpr const char* kAudioFileExtensions[] = {"wav", "flac", "ogg", "oga", "opus", "mp3",
                                                       "m4a", "aac",  "mka", "wma", "wv",   "ape",
                                                       "aif", "aiff", "au",  "w64", "caf"};

// The tags a song carries, UTF-8; empty where the file says nothing.
struct AudioTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string track;  // as written, e.g. "3/12"
  std::string date;
  std::string genre;
  std::string comment;
};

// One open song. Not copyable; one thread at a time.
class AudioFile {
 public:
  AudioFile();
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Opens `path`; false with the reason in *why (a file that is not regular,
  // that cannot be read, or that holds no audio). Closes what was open.
  bool Open(const std::string& path, std::string* why);
  void Close();
  bool IsOpen() const;

  int Channels() const;
  int Rate() const;
  // The length in frames as the file states it; 0 when it does not.
  int64_t Frames() const;
  // "FLAC", "MP3", "AAC", ...
  const std::string& FormatName() const;
  const AudioTags& Tags() const;

  // Up to `frames` frames of Channels() interleaved samples into `out`; 0 at
  // the end (a decoding error ends the song as well).
  size_t Read(int16_t* out, size_t frames);
  // Moves to `frame` (clamped to the song); returns the frame reached.
  int64_t Seek(int64_t frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the whole of `path` as interleaved 16-bit PCM; false with *error.
bool ReadAudio(const std::string& path, std::vector<int16_t>* samples, int* channels, int* rate,
               std::string* error);

}  // namespace sondrel

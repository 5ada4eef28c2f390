// What is known about one song (a playlist entry, a rendered track): the
// eleven track fields that the engine reads as the playing song's
// description, taken from an audio file's tags.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sondrel/play_data_reader.h"

namespace sondrel {

class AudioFile;

// One playlist entry's fields, UTF-8. Empty texts where the file says nothing.
struct TrackInfo {
  std::string title;  // the file name when the file has no title tag
  std::string artist;
  std::string album;
  int32_t trackNumber = -1;  // -1 when unknown
  std::string year;
  std::string duration;  // "m:ss"
  std::string genre;
  std::string comment;
  std::string fileName;  // "song.flac"
  std::string folder;    // the file's folder, ending with "/"
  std::string format;    // "FLAC, 44100 Hz, stereo"
};

// Reads the tags and format of `path`. A file that cannot be read as audio,
// or that is not a regular file (a pipe is never opened), still gives its
// file name, folder and title; `error` (may be null) says why. Any thread.
TrackInfo ReadTrackInfo(const std::string& path, std::string* error = nullptr);
// The fields of `file`, open on `path`: what ReadTrackInfo gives without
// opening the file again.
TrackInfo TrackInfoOf(const std::string& path, const AudioFile& file);
// The file name, folder and title of `path`, from the text alone.
TrackInfo BasicTrackInfo(const std::string& path);
// False with the reason in *why when `path` is not a regular file that an
// audio reader may open without waiting (a pipe, a device, a folder).
bool IsRegularAudioFile(const std::string& path, std::string* why);

// The fields of the built-in test signal and of listening to the system.
TrackInfo TestSignalInfo();
TrackInfo CaptureInfo();

// Seconds as "m:ss" (minutes unbounded), truncated; negative counts as 0.
std::string FormatDuration(double seconds);

// The eleven track fields as the engine's reader hands them to components,
// by index: title, artist, album, track number, year, duration, genre,
// comment, file name, folder, format. A track number that is not known is
// no text.
std::array<std::string, kPlayTrackFieldCount> TrackFieldTexts(const TrackInfo& info);

// The track text of the shared track block: "Artist - Title" when both are
// known, else the title, else the file name.
std::string TrackText(const TrackInfo& info);

}  // namespace sondrel

#include "feed/track_info.h"

#include <cstdio>

#include "feed/audio_file.h"
#include "feed/play_source.h"
#include "platform/file.h"

namespace sondrel {
namespace {

// The leading decimal number of a tag such as "3/12"; -1 without one.
int32_t LeadingNumber(const std::string& text) {
  int32_t value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 9; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return i == first ? -1 : value;
}

std::string ChannelName(int channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(channels) + " channels";
}

}  // namespace

std::string FormatDuration(double seconds) {
  const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof(text), "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

TrackInfo BasicTrackInfo(const std::string& path) {
  TrackInfo info;
  const size_t slash = path.rfind('/');
  info.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  info.folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  info.title = info.fileName;
  return info;
}

bool IsRegularAudioFile(const std::string& path, std::string* why) {
  FileInfo file;
  if (!FindFile(path, &file)) {
    *why = "no such file";
    return false;
  }
  if (file.isFolder) {
    *why = "is a folder";
    return false;
  }
  if (!file.isRegular) {
    *why = "not a regular file";
    return false;
  }
  return true;
}

TrackInfo ReadTrackInfo(const std::string& path, std::string* error) {
  AudioFile file;
  std::string why;
  if (!file.Open(path, &why)) {
    if (error != nullptr) *error = why;
    return BasicTrackInfo(path);
  }
  return TrackInfoOf(path, file);
}

TrackInfo TrackInfoOf(const std::string& path, const AudioFile& file) {
  TrackInfo info = BasicTrackInfo(path);
  const AudioTags& tags = file.Tags();
  if (!tags.title.empty()) info.title = tags.title;
  info.artist = tags.artist;
  info.album = tags.album;
  info.trackNumber = LeadingNumber(tags.track);
  info.year = tags.date;
  info.genre = tags.genre;
  info.comment = tags.comment;
  info.duration = FormatDuration(static_cast<double>(file.Frames()) / file.Rate());
  info.format = file.FormatName() + ", " + std::to_string(file.Rate()) + " Hz, " +
                ChannelName(file.Channels());
  return info;
}

TrackInfo TestSignalInfo() {
  TrackInfo info;
  info.title = "Test signal";
  info.artist = "Sondrel";
  info.duration = FormatDuration(0);
  info.format = "Test signal, " + std::to_string(kSynthRate) + " Hz, stereo";
  return info;
}

TrackInfo CaptureInfo() {
  TrackInfo info;
  info.title = "Listening to the system";
  info.duration = FormatDuration(0);
  info.format = "PulseAudio monitor, 44100 Hz, stereo";
  return info;
}

std::array<std::string, kPlayTrackFieldCount> TrackFieldTexts(const TrackInfo& info) {
  return {info.title,    info.artist,
          info.album,    info.trackNumber >= 0 ? std::to_string(info.trackNumber) : std::string(),
          info.year,     info.duration,
          info.genre,    info.comment,
          info.fileName, info.folder,
          info.format};
}

std::string TrackText(const TrackInfo& info) {
  if (!info.artist.empty() && !info.title.empty()) return info.artist + " - " + info.title;
  if (!info.title.empty()) return info.title;
  return info.fileName;
}

}  // namespace sondrel

// The player's automation objects, as the engine's automation link calls them
// by dispatch identifier: the player (method 3: the playlist), the playlist
// (property 1: the playing position; method 5: the file at a position) and a
// file (its track fields).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feed/track_info.h"
#include "platform/com.h"

namespace sondrel::player {

// One playlist entry: a file path, or fixed fields for the test signal and
// the system's sound (empty path).
struct PlaylistEntry {
  std::string path;
  TrackInfo fixed;
};

// The shared state behind the automation objects. The UI thread changes it;
// the objects read a snapshot under the lock from whichever thread calls them.
// The entries' tags are read by a thread of the state's own, the playing
// position first, so that no caller (the display asks while it paints)
// ever waits on a file.
class AutomationState {
 public:
  AutomationState();
  ~AutomationState();
  AutomationState(const AutomationState&) = delete;
  AutomationState& operator=(const AutomationState&) = delete;

  void SetPlaylist(std::vector<PlaylistEntry> entries);
  void SetPosition(int32_t position);
  int32_t Position() const;
  // The fields of entry `position`; false when there is no such entry. Opens
  // no file: an entry whose tags are not read yet gives its file name,
  // folder and title (BasicTrackInfo).
  bool FieldsAt(int32_t position, TrackInfo* info) const;
  // Waits until every entry's tags are read (for tests).
  void WaitForTags() const;

 private:
  void ReadTags();

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::shared_ptr<const std::vector<PlaylistEntry>> entries_ =
      std::make_shared<const std::vector<PlaylistEntry>>();
  // The tags read so far, one slot per entry of entries_.
  std::vector<std::optional<TrackInfo>> tags_;
  size_t tagsLeft_ = 0;
  int32_t position_ = 0;
  bool stopping_ = false;
  std::thread reader_;
};

// Dispatch identifiers of the automation model.
inline constexpr int32_t kPlayerPlaylist = 3;    // method, no arguments
inline constexpr int32_t kPlaylistPosition = 1;  // property, integer
inline constexpr int32_t kPlaylistItem = 5;      // method (position)
inline constexpr int32_t kFileTitle = 2;
inline constexpr int32_t kFileArtist = 3;
inline constexpr int32_t kFileAlbum = 4;
inline constexpr int32_t kFileYear = 7;
inline constexpr int32_t kFileTrackNumber = 8;  // integer, -1 when unknown
inline constexpr int32_t kFileName = 13;
inline constexpr int32_t kFileFolder = 14;
inline constexpr int32_t kFileFormat = 15;
inline constexpr int32_t kFileComment = 20;
inline constexpr int32_t kFileGenre = 21;
inline constexpr int32_t kFileDuration = 23;  // method (0): "m:ss"

// Makes the player object over `state` (which must outlive every object it
// hands out) with one reference for the caller.
IDispatch* CreatePlayerAutomation(std::shared_ptr<AutomationState> state);

}  // namespace sondrel::player

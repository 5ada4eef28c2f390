// Automatic quality: the display renders at a lower quality level (a smaller
// render size) while frames take longer than the player's refresh interval,
// and climbs back when there is room again, never above the level the user
// chose and never below the lowest.
#pragma once

#include <cstdint>

namespace sondrel {

class AutoQuality {
 public:
  // Frames are judged by their mean over windows of one second: a window over
  // the interval steps down one level at once; five windows in a row well
  // inside it step up one level.
  static constexpr uint32_t kWindowMs = 1000;
  static constexpr int32_t kRoomyWindowsToClimb = 5;
  // "Well inside": at most this share of the interval, so that the next
  // level up (about twice the pixels) still fits.
  static constexpr double kHeadroomShare = 0.5;
  static constexpr int32_t kLowestLevel = 1;

  // Starts at `chosen`, the user's level.
  explicit AutoQuality(int32_t chosen = 3) : chosen_(chosen), level_(chosen) {}

  // The user chose another level: start from it again.
  void Choose(int32_t chosen);
  // One frame drawn at `nowMs` (a monotonic millisecond clock) that took
  // `frameMs`, against the refresh interval `intervalMs`. True when the level
  // changed.
  bool OnFrame(uint32_t nowMs, double frameMs, double intervalMs);

  int32_t Level() const { return level_; }
  int32_t Chosen() const { return chosen_; }

 private:
  void StartWindow(uint32_t nowMs);

  int32_t chosen_;
  int32_t level_;
  bool started_ = false;
  uint32_t windowStart_ = 0;
  double windowSum_ = 0;
  int32_t windowFrames_ = 0;
  int32_t roomyWindows_ = 0;
};

}  // namespace sondrel

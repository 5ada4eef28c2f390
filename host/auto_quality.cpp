#include "host/auto_quality.h"

namespace sondrel {

void AutoQuality::Choose(int32_t chosen) {
  chosen_ = chosen < kLowestLevel ? kLowestLevel : chosen;
  level_ = chosen_;
  started_ = false;
  roomyWindows_ = 0;
}

void AutoQuality::StartWindow(uint32_t nowMs) {
  windowStart_ = nowMs;
  windowSum_ = 0;
  windowFrames_ = 0;
}

bool AutoQuality::OnFrame(uint32_t nowMs, double frameMs, double intervalMs) {
  if (!started_) {
    started_ = true;
    StartWindow(nowMs);
  }
  windowSum_ += frameMs;
  ++windowFrames_;
  // Unsigned differences stay right across the clock's wrap.
  if (nowMs - windowStart_ < kWindowMs) return false;
  const double mean = windowSum_ / windowFrames_;
  StartWindow(nowMs);
  if (intervalMs <= 0) return false;
  if (mean > intervalMs) {
    roomyWindows_ = 0;
    if (level_ <= kLowestLevel) return false;
    --level_;
    return true;
  }
  if (mean > intervalMs * kHeadroomShare || level_ >= chosen_) {
    roomyWindows_ = 0;
    return false;
  }
  if (++roomyWindows_ < kRoomyWindowsToClimb) return false;
  roomyWindows_ = 0;
  ++level_;
  return true;
}

}  // namespace sondrel

// FlashGuard: the photosensitivity guard between the root buffer and what is
// shown. It watches the frames for general flashes and red flashes and, when
// a frame would bring a fourth flash of either kind into one second, shows it
// blended toward the previous shown frame so that the change stays under the
// flash threshold. A run of frames that does not flash is shown untouched.
//
// The measures (luminance in the sRGB-linear scale, 0 to 1):
//   relative luminance  L = 0.2126 R + 0.7152 G + 0.0722 B (linearised channels)
//   general transition  more than a quarter of the frame's pixels change L by
//                       0.1 or more in one direction, with the darker state
//                       below 0.8
//   red transition      more than a quarter of the pixels change the red value
//                       max(0, R - G - B) x 320 by more than 20, and the pixel
//                       is saturated red (R / (R + G + B) >= 0.8) before or
//                       after
//   flash               a pair of opposing transitions; changes in one
//                       direction that follow each other (a fade) are one
//                       transition. Three flashes are six transitions, so the
//                       guard lets at most six transitions of each kind into
//                       any one second (1000 ms).
// Changes are measured against the frame at which the kind's last transition
// happened (the reference), so a slow fade adds up until it is a transition.
// Pixels are sampled on a grid of at most kMaxSamples points, and light is
// averaged over blocks of about a sixteenth of the shorter side, each
// counting with its area: a fine pattern in motion is no flash.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace sondrel {

class CDib;

class FlashGuard {
 public:
  static constexpr int32_t kMaxTransitionsPerSecond = 6;  // three flashes
  static constexpr uint32_t kWindowMs = 1000;
  static constexpr int32_t kMaxSamples = 1 << 15;

  // What one frame did: transitions it started (0 or 1 of each kind), and
  // whether the guard showed a blend instead of the frame.
  struct FrameReport {
    int32_t general = 0;
    int32_t red = 0;
    bool blended = false;
  };

  // `limit` false: the guard only measures and always shows the frame itself
  // (for tools that count flashes).
  explicit FlashGuard(bool limit = true);
  ~FlashGuard();
  FlashGuard(const FlashGuard&) = delete;
  FlashGuard& operator=(const FlashGuard&) = delete;

  // Feeds the frame rendered for `timeMs` (a millisecond clock that may
  // wrap): width x height pixels 0x00RRGGBB, rows in either order, no
  // padding. Returns what to show: `frame` itself, or the guard's own pixels
  // (valid until the next call). `frame` is never written. A frame of a new
  // size, or a clock that went back, starts the watch afresh. Null `frame` or
  // an empty size: returns `frame`. Allocates only when the size changes.
  const uint32_t* Filter(const uint32_t* frame, int32_t width, int32_t height, uint32_t timeMs);
  // The same for a 32-bit bitmap: `frame` itself or the guard's own bitmap.
  const CDib* Filter(const CDib* frame, uint32_t timeMs);

  // Forgets every frame seen.
  void Reset();

  const FrameReport& LastFrame() const { return last_; }

 private:
  // One kind of flash (general or red) and its history.
  struct Series {
    std::vector<int32_t> reference;  // per block, at the last transition
    std::vector<uint8_t> saturated;  // red only: saturated red at the reference
    int32_t direction = 0;           // +1 up, -1 down, 0 none or both at once
    std::deque<uint32_t> times;      // of transitions within the last window
  };
  // How a frame relates to a series' reference.
  enum class Change { kNone, kSame, kNew };

  void Start(const uint32_t* frame, int32_t width, int32_t height, uint32_t timeMs);
  void Sample(const uint32_t* frame, std::vector<uint32_t>* out) const;
  // The direction of the frame's event in each series (+1, -1, 2 for both, 0).
  void Events(const std::vector<uint32_t>& samples, int32_t* general, int32_t* red);
  // The measures of each block of `samples` into luminance_, redValue_, saturated_.
  void MeasureBlocks(const std::vector<uint32_t>& samples);
  size_t BlockOf(int32_t row, int32_t column) const;
  static Change Classify(const Series& series, int32_t event);
  int32_t InWindow(Series& series, uint32_t timeMs) const;
  // Whether events of these directions would start a transition over the limit.
  bool WouldExceed(int32_t general, int32_t red, uint32_t timeMs);
  // Takes `samples` as the shown frame, with the events Events found in it.
  void Commit(const std::vector<uint32_t>& samples, int32_t general, int32_t red, uint32_t timeMs);
  uint32_t* HeldPixels() const;

  bool limit_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t step_ = 1;  // grid spacing in pixels
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  int32_t blockSide_ = 1;  // in samples
  int32_t blockColumns_ = 0;
  std::vector<int32_t> blockWeight_;  // samples in each block
  std::vector<int64_t> sums_;         // linear red, green, blue per block
  std::vector<int32_t> luminance_;    // measures of the blocks last measured
  std::vector<int32_t> redValue_;
  std::vector<uint8_t> saturated_;
  uint32_t lastTime_ = 0;
  bool started_ = false;
  bool heldValid_ = false;         // the held bitmap holds the last shown frame
  std::vector<uint32_t> current_;  // samples of the frame being judged
  std::vector<uint32_t> blended_;  // samples of a trial blend
  std::vector<uint32_t> shown_;    // samples of the last shown frame
  Series general_;
  Series red_;
  std::unique_ptr<CDib> held_;
  FrameReport last_;
};

}  // namespace sondrel

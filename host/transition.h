// Transitions between visualizations: when the display changes file, the last
// frame of the old one gives way to the frames of the new one over a set time
// (a cross-fade, a wipe from the left, or the old picture zooming away), so
// the picture never jumps.
#pragma once

#include <cstdint>
#include <memory>

#include "bitmap/dib.h"

namespace sondrel {

class Transition {
 public:
  enum Style : int32_t {
    kCrossFade = 0,
    kWipe = 1,
    kZoom = 2,
    kRandomStyle = 3,  // one of the three, drawn for each transition
  };
  static constexpr int32_t kMaximumMs = 3000;

  // Keeps a copy of `from` (the last frame shown, 32 bits) and starts a
  // transition of `durationMs` at `nowMs`. Nothing starts for a duration of
  // 0 or less, or without a frame.
  void Start(const CDib* from, int32_t durationMs, int32_t style, uint32_t nowMs);
  // Ends the transition at once.
  void Stop();
  bool Active() const { return from_ != nullptr; }
  // The style of the running transition (never kRandomStyle).
  int32_t CurrentStyle() const { return style_; }

  // The frame to show at `nowMs` for the new visualization's frame `to`: `to`
  // itself when no transition runs (it ends when its time is up, or when the
  // frame size changed under it), else the two pictures composed.
  const CDib* Shown(const CDib* to, uint32_t nowMs);

 private:
  std::unique_ptr<CDib> from_;
  std::unique_ptr<CDib> out_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t durationMs_ = 0;
  int32_t style_ = kCrossFade;
  uint32_t startMs_ = 0;
};

// The share of the new picture, 0 to 256, `elapsedMs` into `durationMs`.
int32_t TransitionWeight(uint32_t elapsedMs, int32_t durationMs);
// One composed frame of `style` with the new picture's weight `weight` (0 to
// 256), over 32-bit pixels of width × height.
void ComposeTransition(const uint32_t* from, const uint32_t* to, uint32_t* out, int32_t width,
                       int32_t height, int32_t style, int32_t weight);

}  // namespace sondrel

/*
 * Start copies the outgoing frame into from_ and allocates out_ at the same size. Each Shown call
 * turns the time since startMs_ into the new picture's weight, 0 to 256, and fills out_ through
 * ComposeTransition while that weight is below 256 and the new frame keeps the stored size.
 * Otherwise Shown stops and hands back the new frame itself, so Active turns false on its own.
 */
#include "host/transition.h"

#include <cstring>

#include "platform/random.h"

namespace sondrel {

namespace {

bool SizeOf(const CDib* dib, int32_t* width, int32_t* height) {
  // width and height may be written for a frame of zero size, but the result is then false.
  if (dib == nullptr || dib->Bits() == nullptr) return false;
  SondrelSize size{};
  dib->GetDimensions(&size);
  *width = size.cx;
  *height = size.cy;
  return size.cx > 0 && size.cy > 0;
}

uint32_t Mix(uint32_t a, uint32_t b, int32_t weight) {
  // Per channel: a × (256 - weight) + b × weight, over 256; two channels at
  // a time.
  const uint32_t w = static_cast<uint32_t>(weight);
  const uint32_t v = 256 - w;
  // Red and blue lie 16 bits apart, so each product, at most 255 × 256, stays in its own lane and
  // both mix in one multiply; red 0xFF at weight 128 gives 255 × 128 >> 8 = 0x7F.
  const uint32_t redBlue = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const uint32_t alphaGreen =
      ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
  return redBlue | alphaGreen;
}

}  // namespace

int32_t TransitionWeight(uint32_t elapsedMs, int32_t durationMs) {
  // A duration of 0 or less, or time already past it, gives the whole new picture.
  if (durationMs <= 0 || elapsedMs >= static_cast<uint32_t>(durationMs)) return 256;
  // The 64-bit product keeps elapsed × 256 from overflowing; 500 of 1000 ms gives 128, 999 gives
  // 255.
  return static_cast<int32_t>(uint64_t{elapsedMs} * 256 / static_cast<uint32_t>(durationMs));
}

void ComposeTransition(const uint32_t* from, const uint32_t* to, uint32_t* out, int32_t width,
                       int32_t height, int32_t style, int32_t weight) {
  const size_t w = static_cast<size_t>(width);
  if (style == Transition::kWipe) {
    // The new picture comes in from the left edge.
    const size_t edge = static_cast<size_t>(int64_t{width} * weight / 256);
    for (int32_t y = 0; y < height; ++y) {
      const size_t row = static_cast<size_t>(y) * w;
      std::memcpy(out + row, to + row, edge * 4);
      std::memcpy(out + row + edge, from + row + edge, (w - edge) * 4);
    }
    return;
  }
  if (style == Transition::kZoom) {
    // The old picture grows about the centre to twice its size as it fades.
    const int64_t scale = 256 + weight;  // in 1/256
    for (int32_t y = 0; y < height; ++y) {
      // Offsets from the centre shrink by 256/scale, so the source row stays inside the frame;
      // with height 4 at weight 128, row 0 reads row 2 + (-2 × 256 / 384) = 1.
      const int64_t sy = height / 2 + (int64_t{y} - height / 2) * 256 / scale;
      const uint32_t* source = from + static_cast<size_t>(sy) * w;
      const uint32_t* fresh = to + static_cast<size_t>(y) * w;
      uint32_t* target = out + static_cast<size_t>(y) * w;
      for (int32_t x = 0; x < width; ++x) {
        const int64_t sx = width / 2 + (int64_t{x} - width / 2) * 256 / scale;
        target[x] = Mix(source[sx], fresh[x], weight);
      }
    }
    return;
  }
  const size_t count = w * static_cast<size_t>(height);
  // The cross-fade, and any style not handled above.
  for (size_t i = 0; i < count; ++i) out[i] = Mix(from[i], to[i], weight);
}

void Transition::Start(const CDib* from, int32_t durationMs, int32_t style, uint32_t nowMs) {
  // Stopping first means a start that fails below leaves no transition active.
  Stop();
  int32_t width = 0;
  int32_t height = 0;
  if (durationMs <= 0 || !SizeOf(from, &width, &height)) return;
  auto copy = std::make_unique<CDib>(width, height, 32);
  auto out = std::make_unique<CDib>(width, height, 32);
  void* bits = copy->CreateSection();
  // If either buffer fails, from_ stays empty, so Active is false.
  if (bits == nullptr || out->CreateSection() == nullptr) return;
  std::memcpy(bits, from->Bits(), static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  from_ = std::move(copy);
  out_ = std::move(out);
  width_ = width;
  height_ = height;
  durationMs_ = durationMs > kMaximumMs ? kMaximumMs : durationMs;
  // A style outside 0 to 2 draws one of the three at random.
  style_ = style >= kCrossFade && style < kRandomStyle ? style
                                                       : static_cast<int32_t>(Random::Draw() % 3);
  startMs_ = nowMs;
}

void Transition::Stop() {
  from_.reset();
  out_.reset();
}

const CDib* Transition::Shown(const CDib* to, uint32_t nowMs) {
  if (!Active()) return to;
  int32_t width = 0;
  int32_t height = 0;
  // Unsigned subtraction counts across a wrapped clock: start 0xFFFFFF00 and now 0x100 give 512
  // ms.
  const int32_t weight = TransitionWeight(nowMs - startMs_, durationMs_);
  if (weight >= 256 || !SizeOf(to, &width, &height) || width != width_ || height != height_) {
    Stop();
    return to;
  }
  ComposeTransition(static_cast<const uint32_t*>(from_->Bits()),
                    static_cast<const uint32_t*>(to->Bits()), static_cast<uint32_t*>(out_->Bits()),
                    width, height, style_, weight);
  return out_.get();
}

}  // namespace sondrel

#include "engine/flash_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitmap/dib.h"

namespace sondrel {
namespace {

// Linear light in integers: 1.0 is kScale.
constexpr int32_t kScale = 65535;
// A general transition: a change of 0.1 or more (6553.5, so 6554 in
// integers), with the darker state below 0.8.
constexpr int32_t kGeneralDelta = 6554;
constexpr int32_t kDarkLimit = 52428;
// A red transition: with R, G, B the linearised channels in 0..1 and
// red = max(0, R - G - B), the change of red x 320 exceeds 20. In integers
// (red' = red x kScale): 320 x delta' / kScale > 20, that is
// 16 x delta' > kScale.
constexpr int32_t kRedChangeFactor = 16;
// Saturated red: R / (R + G + B) >= 0.8, that is R >= 4 (G + B), with R > 0.
constexpr int32_t kSaturationFactor = 4;
// Blocks across the shorter side of the sample grid.
constexpr int32_t kBlocksAcrossShorterSide = 16;
// A transition covers more than a quarter of the samples.
constexpr int32_t kAreaFactor = 4;
// Blends toward the new frame in 256ths.
constexpr int32_t kBlendSteps = 256;
constexpr int32_t kBlendShift = 8;
constexpr uint32_t kColourMask = 0x00FFFFFFu;
// A clock step larger than this is taken as the clock going back.
constexpr uint32_t kBackwards = 0x80000000u;

// Luminance weights of the linear channels in 65536ths (they add up to 65536).
constexpr uint32_t kWeightRed = 13933;    // 0.2126
constexpr uint32_t kWeightGreen = 46871;  // 0.7152
constexpr uint32_t kWeightBlue = 4732;    // 0.0722
constexpr uint32_t kWeightShift = 16;
constexpr uint32_t kWeightHalf = 1u << (kWeightShift - 1);

// The sRGB transfer function undone, per 8-bit channel: 0 to kScale.
struct Tables {
  int32_t linear[256];
};

Tables BuildTables() {
  Tables tables{};
  for (int c = 0; c < 256; ++c) {
    const double v = c / 255.0;
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    tables.linear[c] = static_cast<int32_t>(std::lround(linear * kScale));
  }
  return tables;
}

const Tables& Linear() {
  static const Tables tables = BuildTables();
  return tables;
}

// Luminance of linear channel values (each 0 to kScale): at most
// 65535 x 65536 + 32768, which fits 32 unsigned bits.
inline int32_t Luminance(int32_t r, int32_t g, int32_t b) {
  const uint32_t weighted = kWeightRed * static_cast<uint32_t>(r) +
                            kWeightGreen * static_cast<uint32_t>(g) +
                            kWeightBlue * static_cast<uint32_t>(b) + kWeightHalf;
  return static_cast<int32_t>(weighted >> kWeightShift);
}

// from + (to - from) x alpha / 256 per channel, rounded down; the same as
// (from x (256 - alpha) + to x alpha) / 256, so red and blue go together.
// The samples and the whole frame must agree, so both use this.
inline uint32_t BlendPixel(uint32_t from, uint32_t to, int32_t alpha) {
  const auto a = static_cast<uint32_t>(alpha);
  const uint32_t keep = static_cast<uint32_t>(kBlendSteps) - a;
  const uint32_t redBlue =
      (((from & 0xFF00FFu) * keep + (to & 0xFF00FFu) * a) >> kBlendShift) & 0xFF00FFu;
  const uint32_t green =
      (((from & 0x00FF00u) * keep + (to & 0x00FF00u) * a) >> kBlendShift) & 0x00FF00u;
  return redBlue | green;
}

// +1 up, -1 down, 2 both at once, 0 neither.
int32_t Direction(int64_t up, int64_t down, int64_t samples) {
  const bool isUp = up * kAreaFactor > samples;
  const bool isDown = down * kAreaFactor > samples;
  if (isUp && isDown) return 2;
  if (isUp) return 1;
  return isDown ? -1 : 0;
}

}  // namespace

FlashGuard::FlashGuard(bool limit) : limit_(limit) {}

FlashGuard::~FlashGuard() = default;

void FlashGuard::Reset() {
  started_ = false;
  heldValid_ = false;
  width_ = height_ = 0;
  general_ = Series{};
  red_ = Series{};
  last_ = FrameReport{};
}

uint32_t* FlashGuard::HeldPixels() const {
  return held_ ? static_cast<uint32_t*>(held_->Bits()) : nullptr;
}

void FlashGuard::Start(const uint32_t* frame, int32_t width, int32_t height, uint32_t timeMs) {
  if (width != width_ || height != height_ || !held_) {
    width_ = width;
    height_ = height;
    step_ = 1;
    while (int64_t{std::max(1, width / step_)} * std::max(1, height / step_) > kMaxSamples) ++step_;
    columns_ = std::max(1, width / step_);
    rows_ = std::max(1, height / step_);
    const auto count = static_cast<size_t>(columns_) * static_cast<size_t>(rows_);
    current_.resize(count);
    blended_.resize(count);
    shown_.resize(count);
    // Blocks of about a sixteenth of the shorter side: light is averaged
    // over each, so that a fine pattern moving is not taken for flashing
    // while a flashing area of any shape still is.
    blockSide_ = std::max(1, std::min(columns_, rows_) / kBlocksAcrossShorterSide);
    blockColumns_ = (columns_ + blockSide_ - 1) / blockSide_;
    const int32_t blockRows = (rows_ + blockSide_ - 1) / blockSide_;
    const auto blocks = static_cast<size_t>(blockColumns_) * static_cast<size_t>(blockRows);
    blockWeight_.assign(blocks, 0);
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) ++blockWeight_[BlockOf(r, c)];
    }
    sums_.resize(blocks * 3);
    luminance_.resize(blocks);
    redValue_.resize(blocks);
    saturated_.resize(blocks);
    general_.reference.resize(blocks);
    red_.reference.resize(blocks);
    red_.saturated.resize(blocks);
    held_.reset();
    if (limit_) {
      held_ = std::make_unique<CDib>(width, height, 32);
      if (held_->CreateSection() == nullptr) held_.reset();
    }
  }
  started_ = true;
  heldValid_ = false;
  lastTime_ = timeMs;
  general_.direction = red_.direction = 0;
  general_.times.clear();
  red_.times.clear();
  Sample(frame, &shown_);
  MeasureBlocks(shown_);
  general_.reference = luminance_;
  red_.reference = redValue_;
  red_.saturated = saturated_;
  last_ = FrameReport{};
}

void FlashGuard::Sample(const uint32_t* frame, std::vector<uint32_t>* out) const {
  uint32_t* dst = out->data();
  const int32_t half = step_ / 2;
  for (int32_t r = 0; r < rows_; ++r) {
    const int32_t y = std::min(r * step_ + half, height_ - 1);
    const uint32_t* row = frame + static_cast<size_t>(y) * static_cast<size_t>(width_);
    for (int32_t c = 0; c < columns_; ++c) {
      *dst++ = row[std::min(c * step_ + half, width_ - 1)] & kColourMask;
    }
  }
}

size_t FlashGuard::BlockOf(int32_t row, int32_t column) const {
  return static_cast<size_t>(row / blockSide_) * static_cast<size_t>(blockColumns_) +
         static_cast<size_t>(column / blockSide_);
}

void FlashGuard::MeasureBlocks(const std::vector<uint32_t>& samples) {
  const Tables& t = Linear();
  std::fill(sums_.begin(), sums_.end(), 0);
  const uint32_t* p = samples.data();
  for (int32_t r = 0; r < rows_; ++r) {
    int64_t* rowSums = sums_.data() + BlockOf(r, 0) * 3;
    for (int32_t c = 0; c < columns_; ++c, ++p) {
      int64_t* sum = rowSums + static_cast<size_t>(c / blockSide_) * 3;
      sum[0] += t.linear[(*p >> 16) & 0xFF];
      sum[1] += t.linear[(*p >> 8) & 0xFF];
      sum[2] += t.linear[*p & 0xFF];
    }
  }
  for (size_t b = 0; b < blockWeight_.size(); ++b) {
    const int64_t weight = std::max(1, blockWeight_[b]);
    const auto red = static_cast<int32_t>(sums_[b * 3] / weight);
    const auto green = static_cast<int32_t>(sums_[b * 3 + 1] / weight);
    const auto blue = static_cast<int32_t>(sums_[b * 3 + 2] / weight);
    luminance_[b] = Luminance(red, green, blue);
    redValue_[b] = std::max(0, red - green - blue);
    saturated_[b] = (red > 0 && red >= kSaturationFactor * (green + blue)) ? 1 : 0;
  }
}

void FlashGuard::Events(const std::vector<uint32_t>& samples, int32_t* general, int32_t* red) {
  MeasureBlocks(samples);
  int64_t up = 0, down = 0, redUp = 0, redDown = 0;
  for (size_t b = 0; b < blockWeight_.size(); ++b) {
    const int64_t weight = blockWeight_[b];
    const int32_t luminance = luminance_[b];
    const int32_t before = general_.reference[b];
    const int32_t change = luminance - before;
    if (change >= kGeneralDelta && before < kDarkLimit) up += weight;
    if (-change >= kGeneralDelta && luminance < kDarkLimit) down += weight;
    const int32_t redChange = redValue_[b] - red_.reference[b];
    if (redChange != 0 && (red_.saturated[b] != 0 || saturated_[b] != 0)) {
      if (redChange * kRedChangeFactor > kScale) redUp += weight;
      if (-redChange * kRedChangeFactor > kScale) redDown += weight;
    }
  }
  const auto n = static_cast<int64_t>(samples.size());
  *general = Direction(up, down, n);
  *red = Direction(redUp, redDown, n);
}

FlashGuard::Change FlashGuard::Classify(const Series& series, int32_t event) {
  if (event == 0) return Change::kNone;
  // A change in the direction of the last transition continues it (a fade);
  // after a change both ways at once any change is a new one.
  if ((event == 1 || event == -1) && event == series.direction) return Change::kSame;
  return Change::kNew;
}

int32_t FlashGuard::InWindow(Series& series, uint32_t timeMs) const {
  while (!series.times.empty() && timeMs - series.times.front() >= kWindowMs)
    series.times.pop_front();
  return static_cast<int32_t>(series.times.size());
}

bool FlashGuard::WouldExceed(int32_t general, int32_t red, uint32_t timeMs) {
  if (!limit_) return false;
  return (Classify(general_, general) == Change::kNew &&
          InWindow(general_, timeMs) >= kMaxTransitionsPerSecond) ||
         (Classify(red_, red) == Change::kNew &&
          InWindow(red_, timeMs) >= kMaxTransitionsPerSecond);
}

void FlashGuard::Commit(const std::vector<uint32_t>& samples, int32_t general, int32_t red,
                        uint32_t timeMs) {
  const Change generalChange = Classify(general_, general);
  const Change redChange = Classify(red_, red);
  if (generalChange != Change::kNone || redChange != Change::kNone) MeasureBlocks(samples);
  if (generalChange != Change::kNone) {
    general_.reference = luminance_;
    general_.direction = general == 2 ? 0 : general;
  }
  if (generalChange == Change::kNew) {
    general_.times.push_back(timeMs);
    last_.general = 1;
  }
  if (redChange != Change::kNone) {
    red_.reference = redValue_;
    red_.saturated = saturated_;
    red_.direction = red == 2 ? 0 : red;
  }
  if (redChange == Change::kNew) {
    red_.times.push_back(timeMs);
    last_.red = 1;
  }
  std::copy(samples.begin(), samples.end(), shown_.begin());
}

const uint32_t* FlashGuard::Filter(const uint32_t* frame, int32_t width, int32_t height,
                                   uint32_t timeMs) {
  if (frame == nullptr || width <= 0 || height <= 0) return frame;
  if (!started_ || width != width_ || height != height_ || timeMs - lastTime_ >= kBackwards) {
    Start(frame, width, height, timeMs);
    return frame;
  }
  lastTime_ = timeMs;
  last_ = FrameReport{};
  Sample(frame, &current_);
  const uint32_t* out = frame;
  uint32_t* held = HeldPixels();
  int32_t general = 0, red = 0;
  Events(current_, &general, &red);
  if (WouldExceed(general, red, timeMs) && held != nullptr && heldValid_) {
    // The largest blend toward the new frame that starts no transition over
    // the limit; 0 (the previous shown frame again) always qualifies.
    int32_t lo = 0, hi = kBlendSteps;
    while (hi - lo > 1) {
      const int32_t mid = (lo + hi) / 2;
      for (size_t i = 0; i < current_.size(); ++i)
        blended_[i] = BlendPixel(shown_[i], current_[i], mid);
      Events(blended_, &general, &red);
      if (WouldExceed(general, red, timeMs)) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    for (size_t i = 0; i < current_.size(); ++i)
      blended_[i] = BlendPixel(shown_[i], current_[i], lo);
    Events(blended_, &general, &red);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < pixels; ++i) held[i] = BlendPixel(held[i], frame[i], lo);
    Commit(blended_, general, red, timeMs);
    last_.blended = true;
    out = held;
  } else {
    Commit(current_, general, red, timeMs);
  }
  // The next frame can only be blended when a kind already has its full
  // count in the window; only then is the shown frame kept (in the held
  // bitmap, which a blend already is).
  const bool full = limit_ && (InWindow(general_, timeMs) >= kMaxTransitionsPerSecond ||
                               InWindow(red_, timeMs) >= kMaxTransitionsPerSecond);
  if (out == frame) {
    if (full && held != nullptr) {
      std::memcpy(held, frame, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      heldValid_ = true;
    } else {
      heldValid_ = false;
    }
  }
  return out;
}

const CDib* FlashGuard::Filter(const CDib* frame, uint32_t timeMs) {
  if (frame == nullptr || frame->Bits() == nullptr || frame->Header() == nullptr ||
      frame->Header()->bitCount != 32) {
    return frame;
  }
  const int32_t width = frame->Header()->width;
  const int32_t height = std::abs(frame->Header()->height);
  const auto* bits = static_cast<const uint32_t*>(frame->Bits());
  return Filter(bits, width, height, timeMs) == bits ? frame : held_.get();
}

}  // namespace sondrel

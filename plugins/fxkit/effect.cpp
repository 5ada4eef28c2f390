/*
 * Implements the effect base class and its helpers. Render cuts the latest rectangle to the frame
 * buffer's bitmap, sums the reader's audio up into a Music value (level, three spectrum bands,
 * beat) and hands both to the subclass's Draw, then counts the frame. GetProperties and
 * SetProperties walk the table that the registration calls fill, formatting and parsing each
 * member with the colour and number helpers defined below. The drawing helpers at the end clip to
 * the area they are given, so callers may pass points that lie outside it.
 */
#include "plugins/fxkit/effect.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "plugins/fxkit/pixel_runs.h"

namespace sondrel::fx {
namespace {

// Zero-initialised audio, used when the reader has none, so that Music::audio is never null while
// Draw runs.
constexpr PlayAudioData kSilence{};
constexpr int32_t kBassFirst = 1, kBassEnd = 8, kMidEnd = 64;
// Spectrum bytes of loud music sit well below 255; this much counts as full.
constexpr float kSpectrumFull = 96.0f;
constexpr float kSampleFull = 128.0f;

// Mean of both spectra over bins first to end - 1, as a fraction of kSpectrumFull, capped at 1.
// For example, bins 1 to 7 all at 96 give 1344 / (2 * 7 * 96) = 1.
float MeanBins(const PlayAudioData& audio, int32_t first, int32_t end) {
  int32_t sum = 0;
  for (int32_t i = first; i < end; ++i) {
    sum += audio.firstSpectrum[i] + audio.secondSpectrum[i];
  }
  return std::min(
      1.0f, static_cast<float>(sum) / (2.0f * static_cast<float>(end - first) * kSpectrumFull));
}

}  // namespace

float Music::Wave(float at) const {
  // Clamping first keeps the index in the block; the cast truncates, so only at = 1 reaches the
  // last sample.
  const auto index = static_cast<int32_t>(std::clamp(at, 0.0f, 1.0f) * (kPlayBlockSamples - 1));
  return static_cast<float>(audio->first[index]) / kSampleFull;
}

float Music::Spectrum(float at) const {
  constexpr int32_t kBins = kPlaySpectrumBins / 2;
  const auto index = static_cast<int32_t>(std::clamp(at, 0.0f, 1.0f) * (kBins - 1));
  // Both spectra at 48 give 96 / 192 = 0.5; louder bins are capped at 1 below.
  const float value =
      (audio->firstSpectrum[index] + audio->secondSpectrum[index]) / (2 * kSpectrumFull);
  return std::min(value, 1.0f);
}

const char* Music::TrackField(int32_t index) const {
  // A missing reader, an index out of range or a null field all end as "", so callers never see
  // null.
  const char* text = reader != nullptr && index >= 0 && index < kPlayTrackFieldCount
                         ? reader->GetTrackField(index)
                         : nullptr;
  return text != nullptr ? text : "";
}

void Effect::Destroy(uint32_t flag) {
  // Bit 0 set deletes the object; otherwise only the destructor runs and the memory stays with the
  // caller.
  if (flag & 1) {
    delete this;
  } else {
    this->~Effect();
  }
}

int32_t Effect::GetProperties(PropertySet* set) {
  for (const Property& p : properties_) {
    std::string value;
    switch (p.type) {
      case Type::kInt: {
        char text[16];
        std::snprintf(text, sizeof text, "%d", *static_cast<int32_t*>(p.value));
        value = text;
        break;
      }
      case Type::kFloat: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(*static_cast<float*>(p.value)));
        value = text;
        break;
      }
      case Type::kColor:
        value = FormatColor(*static_cast<SondrelColor*>(p.value));
        break;
      case Type::kText:
        value = *static_cast<std::string*>(p.value);
        break;
    }
    // Only plain text without presets goes out with a caption; numbers, colours and texts with
    // presets are written as choices, with a null table and 0 rows where none was registered.
    if (p.type == Type::kText && p.rows == 0) {
      set->Add(p.name, value.c_str(), p.kind, p.caption);
    } else {
      set->AddChoice(p.name, value.c_str(), p.choices, p.rows, p.kind);
    }
  }
  return 0;
}

int32_t Effect::SetProperties(PropertySet* set) {
  // Every entry is matched against every property, so an entry whose name appears twice in the set
  // is taken twice and the later value stays.
  for (int32_t i = 0; i < set->Size(); ++i) {
    const PropertyEntry& entry = set->entries[i];
    const std::string name = entry.Name();
    for (const Property& p : properties_) {
      if (name == p.name) {
        Take(p, entry);
      }
    }
  }
  // Called once after all entries, even when no name matched.
  PropertiesChanged();
  return 0;
}

void Effect::Take(const Property& p, const PropertyEntry& entry) {
  const std::string text = entry.ValueThrough(p.choices, p.rows);
  switch (p.type) {
    case Type::kInt: {
      // The strict rule: the whole text must be a base-10 whole number within range, or the value
      // keeps what it had; "7.5" and " 7" are both ignored.
      if (!clampInts_) {
        if (text.empty()) {
          break;
        }
        char* end = nullptr;
        errno = 0;
        const long number = std::strtol(text.c_str(), &end, 10);
        if (errno == 0 && *end == '\0' && number >= p.minimum && number <= p.maximum) {
          *static_cast<int32_t*>(p.value) = static_cast<int32_t>(number);
        }
        break;
      }
      double number = 0;
      // The clamping rule: "7.9" with a range of 0 to 5 truncates to 7 and clamps to 5.
      if (ParseNumber(text, &number)) {
        *static_cast<int32_t*>(p.value) =
            static_cast<int32_t>(std::clamp(std::trunc(number), p.minimum, p.maximum));
      }
      break;
    }
    case Type::kFloat: {
      double number = 0;
      if (ParseNumber(text, &number)) {
        *static_cast<float*>(p.value) =
            static_cast<float>(std::clamp(number, p.minimum, p.maximum));
      }
      break;
    }
    case Type::kColor:
      ParseColor(text, static_cast<SondrelColor*>(p.value));
      break;
    case Type::kText: {
      std::string value = text;
      // Texts longer than maxBytes are cut to exactly maxBytes bytes.
      if (value.size() > p.maxBytes) {
        value.resize(p.maxBytes);
      }
      *static_cast<std::string*>(p.value) = std::move(value);
      break;
    }
  }
}

int32_t Effect::SetRect(SondrelRect rect) {
  rect_ = rect;
  return 0;
}

int32_t Effect::Render(FrameBuffer* target, PlayDataReader* reader) {
  // Every path returns 0, drawn or not.
  if (target == nullptr) {
    return 0;
  }
  SondrelSize size{};
  target->GetSize(&size);
  void* bits = target->GetBits(0);
  if (bits == nullptr || size.cx <= 0 || size.cy <= 0) {
    return 0;
  }
  const Pixels pixels{static_cast<uint32_t*>(bits), size.cx, size.cy};
  // The rectangle is cut to the bitmap: left -10 and right 500 on a 320-pixel-wide bitmap give 0
  // to 320. An area left empty draws nothing.
  const Area area{std::max(rect_.left, 0), std::max(rect_.top, 0), std::min(rect_.right, size.cx),
                  std::min(rect_.bottom, size.cy)};
  if (area.right <= area.left || area.bottom <= area.top) {
    return 0;
  }
  bands_ = RowBands(FindRenderService(target));
  Music music;
  music.reader = reader;
  music.audio = reader != nullptr ? reader->GetAudioData() : nullptr;
  if (music.audio == nullptr) {
    music.audio = &kSilence;
  }
  if (reader != nullptr) {
    music.beat = reader->GetValue(kPlayValueBeat) > 0;
    music.levelChange = reader->GetValue(kPlayValueLevelChange);
  }
  // Sums in 64 bits across both blocks; the root mean square is then divided by 64, so samples of
  // magnitude 64 already give a level of 1.
  int64_t squares = 0;
  for (int32_t i = 0; i < kPlayBlockSamples; ++i) {
    squares += music.audio->first[i] * music.audio->first[i] +
               music.audio->second[i] * music.audio->second[i];
  }
  music.level =
      std::min(1.0f, std::sqrt(static_cast<float>(squares) / (2 * kPlayBlockSamples)) / 64.0f);
  music.bass = MeanBins(*music.audio, kBassFirst, kBassEnd);
  music.mid = MeanBins(*music.audio, kBassEnd, kMidEnd);
  music.treble = MeanBins(*music.audio, kMidEnd, kPlaySpectrumBins);
  Draw(pixels, area, music, target);
  // Counted after Draw, so Draw sees the number of frames drawn before this one.
  ++frame_;
  return 0;
}

void Effect::IntProperty(const char* name, int32_t* value, int32_t minimum, int32_t maximum,
                         const Choice* choices, int32_t rows, int32_t kind) {
  properties_.push_back(
      {name, Type::kInt, value, double(minimum), double(maximum), choices, rows, kind, 0, ""});
}

void Effect::FloatProperty(const char* name, float* value, float minimum, float maximum,
                           const Choice* choices, int32_t rows) {
  properties_.push_back(
      {name, Type::kFloat, value, minimum, maximum, choices, rows, kPropertyChoiceOrText, 0, ""});
}

void Effect::ColorProperty(const char* name, SondrelColor* value) {
  properties_.push_back({name, Type::kColor, value, 0, 0, nullptr, 0, kPropertyText, 0, ""});
}

void Effect::TextProperty(const char* name, std::string* value, size_t maxBytes,
                          const Choice* choices, int32_t rows, int32_t kind, const char* caption) {
  // Presets force the choice-or-text kind, whatever `kind` was passed.
  properties_.push_back({name, Type::kText, value, 0, 0, choices, rows,
                         rows > 0 ? kPropertyChoiceOrText : kind, maxBytes, caption});
}

void FillArea(const Pixels& pixels, const RowBands& bands, const Area& rect, uint32_t color) {
  // Chosen once per call and shared by every run, which may be filled on several render threads.
  const Simd simd = BestSimd();
  ForEachRun(pixels, bands, rect,
             [&](uint32_t* run, int64_t count) { FillPixels(run, count, color, simd); });
}

std::string FormatColor(SondrelColor color) {
  char text[16];
  // Only the low 24 bits are written, zero-padded: 0x12AB gives "0x0012AB".
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(color & 0xFFFFFF));
  return text;
}

bool ParseColor(const std::string& text, SondrelColor* color) {
  constexpr size_t kMaxDigits = 6;
  size_t start = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    start = 2;
  }
  const size_t digits = text.size() - start;
  // Rejects "", a bare "0x" and more than six digits before any digit is read; `color` is written
  // only on success.
  if (digits == 0 || digits > kMaxDigits) {
    return false;
  }
  SondrelColor value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value << 4 | static_cast<SondrelColor>(digit);
  }
  *color = value;
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  // strtod skips leading white space but the end must be the whole string; overflow comes back
  // infinite and is rejected by isfinite.
  const double number = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(number)) {
    return false;
  }
  *value = number;
  return true;
}

uint32_t ColorFromFractions(float red, float green, float blue) {
  const auto channel = [](float f) {
    // NaN compares false both ways and ends at 0.
    const float clamped = f > 1.0f ? 1.0f : (f > 0.0f ? f : 0.0f);
    // Rounds to nearest: 0.5 gives 128, 1 gives 255.
    return static_cast<uint32_t>(clamped * 255.0f + 0.5f);
  };
  return channel(red) << 16 | channel(green) << 8 | channel(blue);
}

void PlotPoint(const Pixels& pixels, const Area& area, int32_t x, int32_t y, uint32_t color,
               int32_t size) {
  // The square starts half its size before the point: size 3 at x = 10 covers 9 to 11, size 4
  // covers 8 to 11. A size of 0 or less plots nothing.
  const int32_t half = size / 2;
  const int32_t x0 = std::max(area.left, x - half), x1 = std::min(area.right, x - half + size);
  const int32_t y0 = std::max(area.top, y - half), y1 = std::min(area.bottom, y - half + size);
  for (int32_t row = y0; row < y1; ++row) {
    uint32_t* line = pixels.Row(row);
    for (int32_t col = x0; col < x1; ++col) {
      line[col] = color;
    }
  }
}

void DrawLine(const Pixels& pixels, const Area& area, float x0, float y0, float x1, float y1,
              uint32_t color, int32_t width) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return;
  }
  // Clip the segment to the area (grown by the pen) so that its steps are
  // bounded by the area's size, however far away the ends are.
  const float left = static_cast<float>(area.left - width),
              right = static_cast<float>(area.right + width);
  const float top = static_cast<float>(area.top - width),
              bottom = static_cast<float>(area.bottom + width);
  // Liang-Barsky clipping: t0 and t1 bound the part of the segment inside the grown area, raised
  // at each edge it enters through and lowered at each edge it leaves by.
  float t0 = 0, t1 = 1;
  const float dx = x1 - x0, dy = y1 - y0;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
  for (int k = 0; k < 4; ++k) {
    // A segment parallel to this edge is either wholly outside it, and nothing is drawn, or it is
    // not bounded by it.
    if (p[k] == 0) {
      if (q[k] < 0) return;
      continue;
    }
    const float r = q[k] / p[k];
    if (p[k] < 0) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
    if (t0 > t1) return;
  }
  const float ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  const float bx = x0 + t1 * dx, by = y0 + t1 * dy;
  const float span = std::max(std::fabs(bx - ax), std::fabs(by - ay));
  // One step per pixel along the longer axis, at most 65537 steps: from (0, 0) to (10, 5) gives 11
  // steps of 1 and 0.5.
  const auto steps = static_cast<int32_t>(std::min(span, 65536.0f)) + 1;
  const float sx = steps > 1 ? (bx - ax) / static_cast<float>(steps - 1) : 0;
  const float sy = steps > 1 ? (by - ay) / static_cast<float>(steps - 1) : 0;
  for (int32_t k = 0; k < steps; ++k) {
    PlotPoint(pixels, area, static_cast<int32_t>(std::floor(ax + sx * static_cast<float>(k))),
              static_cast<int32_t>(std::floor(ay + sy * static_cast<float>(k))), color, width);
  }
}

}  // namespace sondrel::fx

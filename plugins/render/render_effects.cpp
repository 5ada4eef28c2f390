// zfx_render: effects that draw: a scope from equations, a starfield,
// particles, a ring, a spectrogram, a plane of dots, a picture from a bitmap
// file and text from track fields.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "bitmap/dib.h"
#include "plugins/fxkit/effect.h"
#include "plugins/fxkit/equations.h"
#include "plugins/fxkit/gradient.h"
#include "plugins/fxkit/kernels.h"
#include "plugins/fxkit/plugin_table.h"

namespace sondrel::fx {
namespace {

// Eight drawing effects built on Effect and listed in kTypes, each with a display name, the draw
// category and a factory, for the export at the end. Each constructor binds its properties to
// member fields. PropertiesChanged, where a class overrides it, rebuilds derived state: compiled
// equations, a gradient or a decoded picture. Draw runs once a frame with the pixels, the area,
// the music and the frame buffer. Anything carried from one frame to the next (stars, particles,
// swells, history rows) lives in members, and frame_ drives the slow turning motions.
constexpr float kPi = std::numbers::pi_v<float>;
// Each Choice pairs a label with the stored value; kWidths only suggests widths inside the 1 to 16
// range that LineWidth allows.
constexpr Choice kOffOn[] = {{"Off", "0"}, {"On", "1"}};
constexpr Choice kSources[] = {{"Waveform", "0"}, {"Spectrum", "1"}};
constexpr Choice kWidths[] = {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"5", "5"}};
// Longest text accepted for each of the four equation texts.
constexpr size_t kMaxEquation = 4096;

// ===== Scope Equations =====================================================

// Presets of the four texts: on start, per frame, on beat, per point.
struct ScopePreset {
  const char* name;
  const char* start;
  const char* frame;
  const char* beat;
  const char* point;
};
// Each start text sets n, and because the start text runs after PropertiesChanged has written
// Points into n, a preset's n overrides the Points property.
constexpr ScopePreset kScopePresets[] = {
    {"Spiral", "n=400", "t2=t2+0.02", "t2=t2+0.5",
     "a=i*12.566+t2;r=i*0.9*(0.6+v*0.8);x=r*cos(a);y=r*sin(a);red=i;green=0.5+0.5*sin(a);blue=1-i"},
    {"Ring", "n=360", "s=0.5+0.1*sin(t)", "s=0.75",
     "a=i*6.2832;r=s+v*0.3;x=r*cos(a);y=r*sin(a);red=0.5+0.5*cos(a+t);green=0.8;blue=0.5+0.5*sin("
     "a)"},
    {"Wave", "n=256", "p=p+0.05", "red2=rand(100)/100",
     "x=i*2-1;y=v*0.6+0.2*sin(i*9+p);red=red2;green=1-i;blue=1"},
    {"Helix", "n=500", "rot=rot+0.03", "rot=rot+0.8",
     "a=i*25+rot;z=1.5+0.5*sin(a);x=(i*1.6-0.8)/z*1.5;y=(0.4+v*0.4)*cos(a)/"
     "z*1.5;red=0.3+0.7*i;green=0.6-0.6*cos(a);blue=1;linesize=2"},
};
// The stored values are indexes into kScopePresets; -1 (Custom) makes ApplyPreset leave the texts
// as they are.
constexpr Choice kScopePresetChoices[] = {
    {"Spiral", "0"}, {"Ring", "1"}, {"Wave", "2"}, {"Helix", "3"}, {"Custom", "-1"}};
constexpr Choice kPointCounts[] = {
    {"100", "100"}, {"256", "256"}, {"500", "500"}, {"1000", "1000"}};
// Caps both the Points property and the count that the equations ask for through n.
constexpr int32_t kMaxPoints = 16384;
// Indexes into texts_ and the sections of equations_; kScopeCount, 4, sizes both.
enum ScopeEquation : int32_t { kStart, kFrame, kBeat, kPoint, kScopeCount };

// A scope whose every point comes from an equation over i (0 to 1 along the
// scope), v (the sample or spectrum value there), b, t, w, h and n, giving x
// and y (-1 to 1), red, green, blue (0 to 1) and linesize. A text that does
// not compile draws nothing until it is fixed.
class ScopeEquations final : public Effect {
 public:
  // ApplyPreset runs before PropertiesChanged, so appliedPreset_ already equals preset_ and the
  // texts of preset 0 are kept and compiled.
  ScopeEquations() : equations_(kScopeCount) {
    IntProperty("Preset", &preset_, -1, static_cast<int32_t>(std::size(kScopePresets)) - 1,
                kScopePresetChoices, std::size(kScopePresetChoices), kPropertyChoiceOnly);
    TextProperty("OnStart", &texts_[kStart], kMaxEquation, nullptr, 0, kPropertyTextButton,
                 "Edit...");
    TextProperty("PerFrame", &texts_[kFrame], kMaxEquation, nullptr, 0, kPropertyTextButton,
                 "Edit...");
    TextProperty("OnBeat", &texts_[kBeat], kMaxEquation, nullptr, 0, kPropertyTextButton,
                 "Edit...");
    TextProperty("PerPoint", &texts_[kPoint], kMaxEquation, nullptr, 0, kPropertyTextButton,
                 "Edit...");
    IntProperty("Points", &points_, 1, kMaxPoints, kPointCounts, std::size(kPointCounts));
    IntChoice("Source", &source_, kSources);
    IntChoice("Dots", &dots_, kOffOn);
    IntProperty("LineWidth", &lineWidth_, 1, 16, kWidths, std::size(kWidths));
    ApplyPreset();
    PropertiesChanged();
  }

 protected:
  // Example: picking Wave while the texts still match previousTexts_ loads the Wave texts. If a
  // stored file changes the preset and the texts together, the texts differ from previousTexts_,
  // so they are kept and only appliedPreset_ moves. Every call then recompiles and clears
  // started_, so the start text runs again on the next Draw.
  void PropertiesChanged() override {
    // A new preset replaces the texts unless the same change brought texts
    // of its own (a file stores both).
    if (preset_ != appliedPreset_) {
      if (texts_ == previousTexts_) {
        ApplyPreset();
      } else {
        appliedPreset_ = preset_;
      }
    }
    previousTexts_ = texts_;
    compiled_ = equations_.Compile(texts_, {"n", "i", "v", "b", "t", "w", "h", "x", "y", "red",
                                            "green", "blue", "linesize", "dots"});
    started_ = false;
    // The point section's cells are looked up once after each compile, so that the per-point loop
    // in Draw writes its inputs and reads its outputs through these pointers rather than by name.
    i_ = equations_.Cell(kPoint, "i");
    v_ = equations_.Cell(kPoint, "v");
    x_ = equations_.Cell(kPoint, "x");
    y_ = equations_.Cell(kPoint, "y");
    red_ = equations_.Cell(kPoint, "red");
    green_ = equations_.Cell(kPoint, "green");
    blue_ = equations_.Cell(kPoint, "blue");
    lineSize_ = equations_.Cell(kPoint, "linesize");
    dotsCell_ = equations_.Cell(kPoint, "dots");
    *equations_.Shared("n") = static_cast<float>(points_);
  }

  // The inputs are set first, then the start text (once after each compile), the frame text, the
  // beat text on beats and finally the point text for each point. linesize and dots are reset from
  // the properties every frame, so the texts can override them only for that frame. t is frame_
  // divided by 60, so frame 120 gives t = 2.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    if (!compiled_) return;
    *equations_.Shared("t") = static_cast<float>(frame_) / 60.0f;
    *equations_.Shared("b") = music.beat ? 1.0f : 0.0f;
    *equations_.Shared("w") = static_cast<float>(area.Width());
    *equations_.Shared("h") = static_cast<float>(area.Height());
    *equations_.Shared("linesize") = static_cast<float>(lineWidth_);
    *equations_.Shared("dots") = static_cast<float>(dots_);
    if (!started_) {
      equations_.Run(kStart);
      started_ = true;
    }
    equations_.Run(kFrame);
    if (music.beat) equations_.Run(kBeat);
    // n is read after the frame and beat texts have run, so either can change the point count. For
    // example, 400.7 gives 400 points, 1e9 gives 16384, and NaN or 0.5 give 1.
    const float wanted = *equations_.Shared("n");
    // NaN and absurd counts end within the limit.
    const int32_t count =
        wanted >= 1 ? static_cast<int32_t>(std::min(wanted, static_cast<float>(kMaxPoints))) : 1;
    // x and y from -1 to 1 span the whole area around its centre, with y flipped so that y = 1 is
    // the top edge.
    const float halfW = static_cast<float>(area.Width()) / 2,
                halfH = static_cast<float>(area.Height()) / 2;
    const float cx = static_cast<float>(area.left) + halfW,
                cy = static_cast<float>(area.top) + halfH;
    // Enter and Leave bracket the Evaluate calls of the point section for this frame.
    equations_.Enter(kPoint);
    float lastX = 0, lastY = 0;
    for (int32_t k = 0; k < count; ++k) {
      // i runs from 0 at the first point to exactly 1 at the last: with 256 points, k = 255 gives
      // 255 / 255. A single point gets 0.
      const float at = count > 1 ? static_cast<float>(k) / static_cast<float>(count - 1) : 0;
      *i_ = at;
      *v_ = source_ == 0 ? music.Wave(at) : music.Spectrum(at);
      equations_.Evaluate(kPoint);
      const float px = cx + *x_ * halfW, py = cy - *y_ * halfH;
      // The colour is built from the fractions that the point text left in red, green and blue.
      const uint32_t color = ColorFromFractions(*red_, *green_, *blue_);
      const float size = *lineSize_;
      // linesize is clamped to 1 to 16 and truncated, so 2.7 draws 2 wide, and NaN or anything
      // below 1 draws 1 wide.
      const int32_t width = size >= 1 ? static_cast<int32_t>(std::min(size, 16.0f)) : 1;
      // The first point has no point before it, so it is plotted even in line mode; plotted points
      // are dropped when not finite or 1e6 or more from zero, which keeps the conversion to
      // int32_t in range.
      if (*dotsCell_ > 0 || k == 0) {
        if (std::isfinite(px) && std::isfinite(py) && std::fabs(px) < 1e6f &&
            std::fabs(py) < 1e6f) {
          PlotPoint(pixels, area, static_cast<int32_t>(px), static_cast<int32_t>(py), color, width);
        }
      } else {
        DrawLine(pixels, area, lastX, lastY, px, py, color, width);
      }
      // The previous position is kept even for dropped points, so the next line starts from it.
      lastX = px;
      lastY = py;
    }
    equations_.Leave(kPoint);
  }

 private:
  // The preset is recorded as applied even when it is -1, so Custom leaves the texts as typed.
  void ApplyPreset() {
    appliedPreset_ = preset_;
    if (preset_ < 0) return;
    const ScopePreset& p = kScopePresets[preset_];
    texts_ = {p.start, p.frame, p.beat, p.point};
  }

  Equations equations_;
  // Four slots, indexed by ScopeEquation.
  std::vector<std::string> texts_{"", "", "", ""};
  // The texts as of the last PropertiesChanged, compared there to tell whether new texts arrived
  // with a preset change.
  std::vector<std::string> previousTexts_;
  int32_t preset_ = 0;
  // -2 matches no preset value.
  int32_t appliedPreset_ = -2;
  int32_t points_ = 256;
  int32_t source_ = 0;
  int32_t dots_ = 0;
  int32_t lineWidth_ = 1;
  // False when the texts did not compile; Draw then draws nothing.
  bool compiled_ = false;
  bool started_ = false;
  // Cells of the point section; they are valid only after PropertiesChanged has run, which the
  // constructor ensures.
  float* i_ = nullptr;
  float* v_ = nullptr;
  float* x_ = nullptr;
  float* y_ = nullptr;
  float* red_ = nullptr;
  float* green_ = nullptr;
  float* blue_ = nullptr;
  float* lineSize_ = nullptr;
  float* dotsCell_ = nullptr;
};

// ===== Starfield ===========================================================

constexpr Choice kStarCounts[] = {{"100", "100"}, {"300", "300"}, {"1000", "1000"}};
// Shared by Speed and BeatBurst here and by the Spectrogram's Gain.
constexpr Choice kSpeeds[] = {{"0.5", "0.5"}, {"1", "1"}, {"2", "2"}, {"4", "4"}};
constexpr int32_t kMaxStars = 4096;
// A star nearer than this depth is respawned; Respawn never places one nearer than twice this.
constexpr float kNear = 0.05f;

// Stars flying out of the middle: their speed follows the level, and a beat
// sends them in a burst.
class Starfield final : public Effect {
 public:
  Starfield() {
    IntProperty("Stars", &count_, 1, kMaxStars, kStarCounts, std::size(kStarCounts));
    FloatProperty("Speed", &speed_, 0, 20, kSpeeds, std::size(kSpeeds));
    FloatProperty("BeatBurst", &burst_, 0, 20, kSpeeds, std::size(kSpeeds));
    ColorProperty("Color", &color_);
  }

 protected:
  // Any change of the star count respawns every star at a random depth, not only the added ones.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    if (stars_.size() != static_cast<size_t>(count_)) {
      stars_.resize(static_cast<size_t>(count_));
      for (Star& star : stars_) Respawn(star, random_.Unit());
    }
    // A beat sets the kick, which then decays by 0.85 a frame. At speed 1, level 0 and no kick,
    // the step is 0.004 × 0.3 = 0.0012 of depth a frame; a kick of 4 makes it five times that.
    if (music.beat) kick_ = burst_;
    const float step = 0.004f * speed_ * (0.3f + 2 * music.level) * (1 + kick_);
    kick_ *= 0.85f;
    const float cx = static_cast<float>(area.left + area.right) / 2,
                cy = static_cast<float>(area.top + area.bottom) / 2;
    // Half the longer side is the projection scale, so a star at x / z = 1 lands that far from the
    // centre.
    const float scale = static_cast<float>(std::max(area.Width(), area.Height())) / 2;
    for (Star& star : stars_) {
      // The position before the move is projected too, so each star draws a streak from where it
      // was to where it is.
      const float x0 = cx + star.x / star.z * scale, y0 = cy + star.y / star.z * scale;
      star.z -= step;
      // A star that passes kNear restarts at depth 1 and is not drawn this frame.
      if (star.z < kNear) {
        Respawn(star, 1);
        continue;
      }
      const float x1 = cx + star.x / star.z * scale, y1 = cy + star.y / star.z * scale;
      // Brightness is (1 - z) × 300 clamped to 40 to 256: z = 0.5 gives 150, while far stars keep
      // at least 40. Stars nearer than 0.3 draw 2 pixels wide.
      const auto brightness = static_cast<uint32_t>(std::clamp((1 - star.z) * 300, 40.0f, 256.0f));
      DrawLine(pixels, area, x0, y0, x1, y1, ScaleColor(color_, brightness), star.z < 0.3f ? 2 : 1);
    }
  }

 private:
  struct Star {
    float x, y, z;
  };
  // The new x and y come from random_.Signed(); the depth is raised to at least 2 × kNear.
  void Respawn(Star& star, float depth) {
    star.x = random_.Signed();
    star.y = random_.Signed();
    star.z = std::max(kNear * 2, depth);
  }

  int32_t count_ = 300;
  float speed_ = 1;
  float burst_ = 4;
  SondrelColor color_ = 0xFFFFFF;
  float kick_ = 0;
  std::vector<Star> stars_;
  Lcg random_{5};
};

// ===== Particles ===========================================================

constexpr Choice kSpawnCounts[] = {{"20", "20"}, {"50", "50"}, {"100", "100"}, {"200", "200"}};
constexpr Choice kGravities[] = {{"0", "0"}, {"0.5", "0.5"}, {"1", "1"}, {"2", "2"}};
constexpr Choice kLives[] = {{"30", "30"}, {"60", "60"}, {"120", "120"}};
// Spawning stops while this many particles are alive.
constexpr size_t kMaxParticles = 4096;

// Sparks thrown from a point on each beat (and a trickle between), falling
// under gravity, each drawing a trail from where it was that fades with age.
class Particles final : public Effect {
 public:
  Particles() {
    IntProperty("PerBeat", &perBeat_, 0, 1000, kSpawnCounts, std::size(kSpawnCounts));
    FloatProperty("Gravity", &gravity_, -10, 10, kGravities, std::size(kGravities));
    IntProperty("Life", &life_, 1, 1000, kLives, std::size(kLives));
    ColorProperty("Color", &color_);
    IntChoice("RandomColors", &rainbow_, kOffOn);
  }

 protected:
  // Each frame spawns PerBeat sparks on a beat plus one on every fourth frame. All of them share
  // one origin, within the middle 60 percent of the width and 30 to 70 percent of the height, and
  // one colour.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    const float w = static_cast<float>(area.Width()), h = static_cast<float>(area.Height());
    const int32_t spawn = (music.beat ? perBeat_ : 0) + (frame_ % 4 == 0 ? 1 : 0);
    const float ox = static_cast<float>(area.left) + w * (0.2f + 0.6f * random_.Unit());
    const float oy = static_cast<float>(area.top) + h * (0.3f + 0.4f * random_.Unit());
    // With RandomColors on, the colour is a random 24-bit value with 0x400000 set; otherwise it is
    // the Color property.
    const uint32_t hue = rainbow_ ? (0x400000u | (random_.Next() & 0xFFFFFF)) : color_;
    for (int32_t k = 0; k < spawn && particles_.size() < kMaxParticles; ++k) {
      // The launch speed scales with the longer side of the area; subtracting half the speed from
      // vy tilts every launch toward negative y, against positive gravity.
      const float angle = random_.Unit() * 2 * kPi,
                  speed = (0.5f + random_.Unit()) * std::max(w, h) / 80;
      particles_.push_back(
          {ox, oy, speed * std::cos(angle), speed * std::sin(angle) - speed / 2, 0, hue});
    }
    // Gravity is scaled to the area height: gravity 1 on an area 400 pixels high adds 0.2 to vy
    // each frame.
    const float g = gravity_ * h / 2000;
    // k only advances for a kept particle, because removal moves the last particle into slot k and
    // that one must still be stepped this frame; the order of particles is not kept.
    for (size_t k = 0; k < particles_.size();) {
      Particle& p = particles_[k];
      const float x0 = p.x, y0 = p.y;
      p.x += p.vx;
      p.y += p.vy;
      p.vy += g;
      ++p.age;
      // Age is counted before this test, so with Life 60 a particle draws 59 frames. Lowering Life
      // removes any older particles on the next frame.
      if (p.age >= life_) {
        particles_[k] = particles_.back();
        particles_.pop_back();
        continue;
      }
      // Integer arithmetic: age 30 of 60 gives 256 - 7680 / 60 = 128, half brightness.
      const auto fade = static_cast<uint32_t>(256 - 256 * p.age / life_);
      DrawLine(pixels, area, x0, y0, p.x, p.y, ScaleColor(p.color, fade), 2);
      ++k;
    }
  }

 private:
  struct Particle {
    float x, y, vx, vy;
    int32_t age;
    uint32_t color;
  };
  int32_t perBeat_ = 50;
  float gravity_ = 1;
  int32_t life_ = 60;
  SondrelColor color_ = 0xFFC040;
  int32_t rainbow_ = 0;
  std::vector<Particle> particles_;
  Lcg random_{9};
};

// ===== Ring ================================================================

constexpr Choice kRadii[] = {{"20", "20"}, {"40", "40"}, {"60", "60"}, {"80", "80"}};
// Percentages, used for the ring's Scale and the dot plane's Height.
constexpr Choice kScales[] = {{"25", "25"}, {"50", "50"}, {"100", "100"}};
// The ring is drawn as this many segments.
constexpr int32_t kRingPoints = 256;

// A circular scope or spectrum about the middle of the rectangle, turning
// slowly; a beat swells it.
class Ring final : public Effect {
 public:
  Ring() {
    IntChoice("Source", &source_, kSources);
    FloatProperty("Radius", &radius_, 0, 100, kRadii, std::size(kRadii));
    FloatProperty("Scale", &scale_, 0, 400, kScales, std::size(kScales));
    ColorProperty("Color", &color_);
    IntProperty("LineWidth", &lineWidth_, 1, 16, kWidths, std::size(kWidths));
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    // A beat swells the radius by 15 percent, which decays by 0.8 a frame.
    if (music.beat) swell_ = 0.15f;
    const float cx = static_cast<float>(area.left + area.right) / 2,
                cy = static_cast<float>(area.top + area.bottom) / 2;
    // Radius and Scale are percentages of half the shorter side. On a 200 × 100 area, half is 50,
    // Radius 50 gives a base of 25, and a value of 0.5 at Scale 50 adds 12.5.
    const float half = static_cast<float>(std::min(area.Width(), area.Height())) / 2;
    const float base = half * radius_ / 100 * (1 + swell_);
    swell_ *= 0.8f;
    // The ring turns 0.01 radian a frame.
    const float turn = static_cast<float>(frame_) * 0.01f;
    float lastX = 0, lastY = 0;
    for (int32_t k = 0; k <= kRingPoints; ++k) {
      // k runs to kRingPoints inclusive and wraps to position 0, so the last segment ends where
      // the first began, turn included.
      const float at = static_cast<float>(k % kRingPoints) / kRingPoints;
      // The spectrum is mirrored so that the ring closes smoothly.
      const float value =
          source_ == 0 ? music.Wave(at) : music.Spectrum(at < 0.5f ? at * 2 : 2 - at * 2);
      const float r = base + value * half * scale_ / 100;
      const float a = at * 2 * kPi + turn;
      const float x = cx + r * std::cos(a), y = cy + r * std::sin(a);
      // Nothing is drawn for k = 0, which only sets the start of the first segment.
      if (k > 0) DrawLine(pixels, area, lastX, lastY, x, y, color_, lineWidth_);
      lastX = x;
      lastY = y;
    }
  }

 private:
  int32_t source_ = 0;
  float radius_ = 50;
  float scale_ = 50;
  SondrelColor color_ = 0x80C0FF;
  int32_t lineWidth_ = 2;
  float swell_ = 0;
};

// ===== Spectrogram =========================================================

constexpr Choice kDirections[] = {{"Left", "0"}, {"Up", "1"}};
// The stored value is the key list that BuildGradient turns into the 256 entries of gradient_.
constexpr Choice kSpectrogramGradients[] = {
    {"Heat", "0x000000,0x200040,0xA00060,0xFF8000,0xFFFF80"},
    {"Ocean", "0x000010,0x003060,0x0090C0,0x80FFFF"},
    {"Mono", "0x000000,0xFFFFFF"},
};
constexpr size_t kMaxKeysText = 256;

// Time across, frequency up (or frequency across, time up): each frame adds
// one column of the spectrum, coloured through a gradient, and the picture
// scrolls on.
class Spectrogram final : public Effect {
 public:
  Spectrogram() {
    IntChoice("Direction", &direction_, kDirections);
    TextProperty("Gradient", &keys_, kMaxKeysText, kSpectrogramGradients,
                 std::size(kSpectrogramGradients));
    FloatProperty("Gain", &gain_, 0, 100, kSpeeds, std::size(kSpeeds));
    PropertiesChanged();
  }

 protected:
  // The gradient is rebuilt here, and by the constructor, so it is never empty when Draw runs.
  void PropertiesChanged() override { BuildGradient(keys_, gradient_); }

  // The history keeps each bin's past values in a row of its own when time
  // runs along the rows (direction 0), and each moment's bins in a row of
  // its own when it runs down the columns, so that every picture row is
  // drawn from one row of the history, read in order.
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    const int32_t w = area.Width(), h = area.Height();
    const int32_t length = direction_ == 0 ? w : h;  // columns of time kept
    const int32_t bins = direction_ == 0 ? h : w;    // frequency cells a column
    // A change of size clears the history and starts writing at slot 0. A change of direction
    // alone keeps the sizes only when the area is square, and the history is then transposed
    // instead of cleared.
    if (length != length_ || bins != bins_) {
      history_.assign(static_cast<size_t>(length) * static_cast<size_t>(bins), 0);
      length_ = length;
      bins_ = bins;
      head_ = 0;
      layout_ = direction_;
    } else if (layout_ != direction_) {
      Transpose();
    }
    // at(slot, bin) finds a value in either layout: for direction 0 a row per bin holding length
    // moments, otherwise a row per moment holding bins values.
    const auto at = [&](int32_t slot, int32_t bin) -> uint8_t& {
      return direction_ == 0 ? history_[static_cast<size_t>(bin) * static_cast<size_t>(length) +
                                        static_cast<size_t>(slot)]
                             : history_[static_cast<size_t>(slot) * static_cast<size_t>(bins) +
                                        static_cast<size_t>(bin)];
    };
    // std::max keeps the divisor at least 1 when the area is one pixel high or wide. With 5 bins,
    // k = 2 gives f = 0.5 and reads the spectrum at 0.25.
    for (int32_t k = 0; k < bins; ++k) {
      // Low frequencies get more room: the bins spread on a square law.
      const float f = static_cast<float>(k) / static_cast<float>(std::max(bins - 1, 1));
      // Each value is the spectrum times Gain on a 0 to 255 scale, clamped, so Gain can saturate
      // it but never wrap it.
      at(head_, k) =
          static_cast<uint8_t>(std::clamp(music.Spectrum(f * f) * gain_ * 255, 0.0f, 255.0f));
    }
    // After this step head_ points at the oldest moment, which the drawing below relies on.
    head_ = (head_ + 1) % length;
    const Simd simd = BestSimd();
    for (int32_t y = 0; y < h; ++y) {
      uint32_t* out = pixels.Row(area.top + y) + area.left;
      if (direction_ == 0) {
        // Column x shows moment (head_ + x) % length of bin h - 1 - y: the
        // row from head_ on, then from its start.
        const uint8_t* line = &at(0, h - 1 - y);
        // length equals w here, so w - first is head_. With w = 100 and head_ = 30, pixels 0 to 69
        // show slots 30 to 99 and pixels 70 to 99 show slots 0 to 29, putting the newest moment at
        // the right edge.
        const int32_t first = length - head_;
        MapLevels(line + head_, out, first, gradient_, simd);
        MapLevels(line, out + first, w - first, gradient_, simd);
      } else {
        // The bottom row shows slot head_, the oldest moment, and the top row shows head_ - 1, the
        // newest, so time runs upward.
        const uint8_t* line = &at((head_ + h - 1 - y) % length, 0);
        MapLevels(line, out, w, gradient_, simd);
      }
    }
  }

 private:
  // The history laid out for the other direction, on an area as high as it
  // is wide (else it starts afresh): rows become columns.
  void Transpose() {
    // Only called when length_ equals bins_, so the history is a square of side length_.
    std::vector<uint8_t> turned(history_.size());
    const auto side = static_cast<size_t>(length_);
    for (size_t r = 0; r < side; ++r) {
      for (size_t c = 0; c < side; ++c) turned[c * side + r] = history_[r * side + c];
    }
    history_.swap(turned);
    layout_ = direction_;
  }

  int32_t direction_ = 0;
  std::string keys_ = kSpectrogramGradients[0].stored;
  float gain_ = 1.5f;
  uint32_t gradient_[256] = {};
  std::vector<uint8_t> history_;
  int32_t length_ = 0;
  int32_t bins_ = 0;
  int32_t head_ = 0;
  // When this differs from direction_ on an unchanged size, Draw transposes before writing.
  int32_t layout_ = 0;  // the direction history_ is laid out for
};

// ===== Dot Plane ===========================================================

constexpr Choice kPlaneSizes[] = {{"16", "16"}, {"24", "24"}, {"32", "32"}, {"48", "48"}};
// The row store is always this many rows deep and wide; Size only chooses how much of it is drawn.
constexpr int32_t kMaxPlane = 64;

// A plane of dots seen in perspective, each row a past spectrum, heights
// lifting the dots; the newest row is at the front and a beat lights it up.
class DotPlane final : public Effect {
 public:
  DotPlane() {
    IntProperty("Size", &size_, 2, kMaxPlane, kPlaneSizes, std::size(kPlaneSizes));
    FloatProperty("Height", &height_, 0, 400, kScales, std::size(kScales));
    ColorProperty("Color", &color_);
    ColorProperty("BeatColor", &beatColor_);
  }

 protected:
  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    const int32_t n = size_;
    // head_ steps back one slot a frame, so the newest row is at head_ and the row depth d frames
    // old is at head_ + d, modulo kMaxPlane.
    head_ = (head_ + kMaxPlane - 1) % kMaxPlane;
    for (int32_t k = 0; k < n; ++k) {
      // The n dots of a row sample the lower half of the spectrum, from 0 to 0.5.
      rows_[head_][k] = music.Spectrum(static_cast<float>(k) / static_cast<float>(n - 1) * 0.5f);
    }
    beats_[head_] = music.beat;
    const float w = static_cast<float>(area.Width()), h = static_cast<float>(area.Height());
    const float turn = static_cast<float>(frame_) * 0.005f;
    // Rows are drawn from the back to the front, so nearer dots paint over farther ones.
    for (int32_t depth = n - 1; depth >= 0; --depth) {
      const int32_t slot = (head_ + depth) % kMaxPlane;
      // Depth 0 sits at z = 1.2 and the farthest row approaches 3.2; dividing by z pulls farther
      // rows toward the middle.
      const float z = 1.2f + 2.0f * static_cast<float>(depth) / static_cast<float>(n);
      const uint32_t color = beats_[slot] ? beatColor_ : color_;
      // With n = 32, depth 16 gives 256 - 3200 / 32 = 156; the front row is at full brightness.
      const auto fade = static_cast<uint32_t>(256 - 200 * depth / n);
      for (int32_t k = 0; k < n; ++k) {
        // cos(turn) slowly narrows the plane, flips it over and widens it again as frames pass.
        const float x =
            (static_cast<float>(k) / static_cast<float>(n - 1) * 2 - 1) * std::cos(turn) * 1.2f;
        // Spectrum values lift the dots from the plane's level at 0.5, by Height percent.
        const float y = 0.5f - rows_[slot][k] * height_ / 100;
        const float sx = static_cast<float>(area.left) + w / 2 + x / z * w / 2;
        const float sy = static_cast<float>(area.top) + h * 0.35f + y / z * h * 0.8f;
        // Dots 1e6 or more from zero are skipped so that the conversion to int32_t stays in range;
        // the nearest third of rows draw 2 pixels wide.
        if (sx > -1e6f && sx < 1e6f && sy > -1e6f && sy < 1e6f) {
          PlotPoint(pixels, area, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                    ScaleColor(color, fade), depth < n / 3 ? 2 : 1);
        }
      }
    }
  }

 private:
  int32_t size_ = 32;
  float height_ = 50;
  SondrelColor color_ = 0x40C0FF;
  SondrelColor beatColor_ = 0xFFFFFF;
  float rows_[kMaxPlane][kMaxPlane] = {};
  bool beats_[kMaxPlane] = {};
  int32_t head_ = 0;
};

// ===== Picture =============================================================

constexpr Choice kPlacements[] = {{"Centre", "0"}, {"Fit", "1"}, {"Stretch", "2"}, {"Tile", "3"}};
constexpr Choice kPulses[] = {{"0", "0"}, {"10", "10"}, {"25", "25"}};
constexpr size_t kMaxPath = 4096;
// Larger bitmaps are refused: a picture is a backdrop, not a photograph.
constexpr int32_t kMaxPictureSide = 4096;

// A bitmap file placed in the rectangle: centred, fitted, stretched or
// tiled, swelling on each beat. A file that is missing or does not read draws
// nothing.
class Picture final : public Effect {
 public:
  Picture() {
    TextProperty("File", &path_, kMaxPath);
    IntChoice("Placement", &placement_, kPlacements);
    FloatProperty("BeatPulse", &pulse_, 0, 100, kPulses, std::size(kPulses));
  }

 protected:
  // A file is read only when the path changes. The image is cleared first, so any rejected file
  // leaves width_ at 0 and Draw draws nothing. Only uncompressed 8, 24 and 32 bit bitmaps, 1 to
  // 4096 pixels on each side, are accepted.
  void PropertiesChanged() override {
    if (path_ == loadedPath_) return;
    loadedPath_ = path_;
    image_.clear();
    width_ = height_ = 0;
    if (path_.empty()) return;
    CDib dib;
    if (!dib.ReadFile(path_)) return;
    const BitmapInfoHeader* header = dib.Header();
    if (header == nullptr || dib.Bits() == nullptr || header->compression != 0) return;
    const int32_t w = header->width;
    // A negative height marks rows stored top first; its size is the same either way.
    const int32_t h = header->height < 0 ? -header->height : header->height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return;
    const uint32_t bits = header->bitCount;
    if (bits != 8 && bits != 24 && bits != 32) return;
    // Rows are padded to a multiple of 4 bytes: 24 bits at width 10 gives (240 + 31) / 32 × 4 = 32
    // bytes.
    const int64_t stride = (int64_t{bits} * w + 31) / 32 * 4;
    // Every row read below must lie inside the image data.
    if (stride * h > dib.ImageSize()) return;
    // An 8-bit picture needs a colour table; index values past its end take the last entry.
    if (bits == 8 && dib.ColourCount() <= 0) return;
    image_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const auto* data = static_cast<const uint8_t*>(dib.Bits());
    for (int32_t y = 0; y < h; ++y) {
      // Rows stored bottom first are flipped, so image_ always holds the top row first.
      const int32_t stored = header->height < 0 ? y : h - 1 - y;
      const uint8_t* row = data + stored * stride;
      for (int32_t x = 0; x < w; ++x) {
        uint32_t pixel;
        if (bits == 8) {
          const int32_t index = std::min<int32_t>(row[x], dib.ColourCount() - 1);
          const RgbQuad& q = dib.ColourTable()[index];
          pixel = SondrelRgb(q.red, q.green, q.blue);
        } else {
          // Pixel bytes are stored blue, green, red; a 32-bit pixel's fourth byte is ignored.
          const uint8_t* p = row + x * static_cast<int32_t>(bits / 8);
          pixel = SondrelRgb(p[2], p[1], p[0]);
        }
        image_[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = pixel;
      }
    }
    width_ = w;
    height_ = h;
  }

  void Draw(const Pixels& pixels, const Area& area, const Music& music, FrameBuffer*) override {
    if (width_ == 0) return;
    // A beat grows the picture by BeatPulse percent, which decays by 0.8 a frame.
    if (music.beat) swell_ = pulse_ / 100;
    const float grow = 1 + swell_;
    swell_ *= 0.8f;
    const float aw = static_cast<float>(area.Width()), ah = static_cast<float>(area.Height());
    float dw = static_cast<float>(width_), dh = static_cast<float>(height_);
    // Fit keeps the aspect: an 800 × 400 picture in a 400 × 300 area scales by min(0.5, 0.75) =
    // 0.5 to 400 × 200, leaving 50 rows free above and below.
    if (placement_ == 1) {
      const float s = std::min(aw / dw, ah / dh);
      dw *= s;
      dh *= s;
    } else if (placement_ == 2) {
      dw = aw;
      dh = ah;
    }
    dw *= grow;
    dh *= grow;
    // Every placement but Tile is centred after the swell, so it grows about the middle.
    const float ox = (aw - dw) / 2, oy = (ah - dh) / 2;
    for (int32_t y = 0; y < area.Height(); ++y) {
      uint32_t* out = pixels.Row(area.top + y) + area.left;
      for (int32_t x = 0; x < area.Width(); ++x) {
        int32_t sx, sy;
        // Tiling starts at the top left corner; the swell enlarges the tiles, and the offsets are
        // not used.
        if (placement_ == 3) {
          sx = static_cast<int32_t>(static_cast<float>(x) / grow) % width_;
          sy = static_cast<int32_t>(static_cast<float>(y) / grow) % height_;
        } else {
          const float fx = (static_cast<float>(x) - ox) / dw * static_cast<float>(width_);
          const float fy = (static_cast<float>(y) - oy) / dh * static_cast<float>(height_);
          // Area pixels that fall outside the placed picture are left as they were.
          if (!(fx >= 0 && fy >= 0 && fx < static_cast<float>(width_) &&
                fy < static_cast<float>(height_)))
            continue;
          sx = static_cast<int32_t>(fx);
          sy = static_cast<int32_t>(fy);
        }
        out[x] =
            image_[static_cast<size_t>(sy) * static_cast<size_t>(width_) + static_cast<size_t>(sx)];
      }
    }
  }

 private:
  std::string path_;
  std::string loadedPath_;
  int32_t placement_ = 1;
  float pulse_ = 10;
  float swell_ = 0;
  std::vector<uint32_t> image_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// ===== Text ================================================================

constexpr Choice kTemplates[] = {{"Title", "%t"},
                                 {"Fields", "%1 - %0"},
                                 {"Now Playing", "Now playing: %t"},
                                 {"Artist and Album", "{artist} - {album} ({year})"}};
// Named placeholders and the track fields they stand for; {text} is the
// track's text (as %t).
struct NamedField {
  const char* name;
  int32_t field;
};
// Stands for the track's text rather than a numbered field, and is handled apart in AppendField.
constexpr int32_t kTrackTextField = -1;
// The numbers are the same field numbers that %0 to %10 use.
constexpr NamedField kNamedFields[] = {{"title", 0},  {"artist", 1},  {"album", 2},
                                       {"track", 3},  {"year", 4},    {"duration", 5},
                                       {"genre", 6},  {"comment", 7}, {"file", 8},
                                       {"folder", 9}, {"format", 10}, {"text", kTrackTextField}};
// The longest name in braces that is looked up; anything longer is text.
constexpr size_t kMaxFieldName = 16;
constexpr Choice kTextSizes[] = {{"16", "16"}, {"24", "24"}, {"32", "32"}, {"48", "48"}};
constexpr Choice kAligns[] = {{"Left", "0"}, {"Center", "1"}, {"Right", "2"}};
constexpr Choice kPositions[] = {{"Top", "0"}, {"Middle", "1"}, {"Bottom", "2"}};
constexpr uint32_t kAlignFormats[] = {kSondrelTextLeft, kSondrelTextCenter, kSondrelTextRight};
constexpr uint32_t kPositionFormats[] = {kSondrelTextTop, kSondrelTextVCenter, kSondrelTextBottom};
constexpr size_t kMaxTemplate = 4096;
// A longer line is cut: no picture is that wide.
constexpr size_t kMaxLine = 1024;
// A line is made smaller to fit its area, down to this many pixels high.
constexpr int32_t kMinFittedSize = 8;

// A line made from a template: %0 to %10 are the track fields, %t the
// track's text, %% a percent sign; the same by name in braces ({artist},
// {title}, ... as kNamedFields lists, any case); braces around anything else
// stay as typed. Drawn with an optional outline, and on a beat it can blink
// (drawn in the outline colour for that frame).
class Text final : public Effect {
 public:
  Text() {
    TextProperty("Template", &template_, kMaxTemplate, kTemplates, std::size(kTemplates));
    IntProperty("Size", &size_, 4, 512, kTextSizes, std::size(kTextSizes));
    ColorProperty("Color", &color_);
    ColorProperty("OutlineColor", &outlineColor_);
    IntChoice("Outline", &outline_, kOffOn);
    IntChoice("Align", &align_, kAligns);
    IntChoice("Position", &position_, kPositions);
    IntChoice("BlinkOnBeat", &blink_, kOffOn);
  }

 protected:
  // The line is drawn through the frame buffer's device context, not the pixels; without a context
  // nothing is drawn.
  void Draw(const Pixels&, const Area& area, const Music& music, FrameBuffer* target) override {
    ::DeviceContext* dc = target->GetDC(0);
    if (dc == nullptr) return;
    line_.clear();
    // Building stops once the line reaches kMaxLine, but a single field can carry it past that,
    // hence the cut below.
    for (size_t k = 0; k < template_.size() && line_.size() < kMaxLine; ++k) {
      const char c = template_[k];
      // An unclosed brace, a name over kMaxFieldName characters or an unknown name leaves the
      // brace to be copied as text, and the characters after it are read normally.
      if (c == '{') {
        const size_t close = template_.find('}', k + 1);
        // close - k - 1 is the length of the name between the braces.
        const int32_t field = close == std::string::npos || close - k - 1 > kMaxFieldName
                                  ? kUnknownField
                                  : NamedFieldIndex(template_.substr(k + 1, close - k - 1));
        if (field != kUnknownField) {
          AppendField(music, field);
          k = close;
          continue;
        }
      }
      // A percent sign at the very end is kept as text.
      if (c != '%' || k + 1 == template_.size()) {
        line_ += c;
        continue;
      }
      const char next = template_[k + 1];
      if (next == '%') {
        line_ += '%';
        ++k;
      } else if (next == 't') {
        AppendField(music, kTrackTextField);
        ++k;
      } else if (next >= '0' && next <= '9') {
        int32_t index = next - '0';
        ++k;
        // Because a 1 followed by 0 is read as field 10, %10 never means field 1 followed by a 0.
        if (index == 1 && k + 1 < template_.size() && template_[k + 1] == '0') {
          index = 10;
          ++k;
        }
        AppendField(music, index);
      } else {
        // Any other character after a percent sign keeps the sign, and that character is copied on
        // the next pass.
        line_ += c;
      }
    }
    if (line_.size() > kMaxLine) line_.resize(kMaxLine);
    if (line_.empty()) return;
    const bool flash = blink_ != 0 && music.beat;
    dc->SelectFont(nullptr, size_, kSondrelWeightBold);
    // A line wider than the area is drawn smaller, so that it fits whole.
    SondrelSize extent{};
    // Two pixels are held back, room for the outline's one-pixel shifts to each side.
    const int32_t width = area.right - area.left - 2;
    if (width > 0 &&
        dc->GetTextExtent(line_.c_str(), static_cast<int32_t>(line_.size()), &extent) == 0 &&
        extent.cx > width) {
      const int32_t fitted = static_cast<int32_t>(int64_t{size_} * width / extent.cx);
      dc->SelectFont(nullptr, std::max(fitted, kMinFittedSize), kSondrelWeightBold);
    }
    dc->SetBkMode(kSondrelTransparent);
    const uint32_t format =
        kSondrelTextSingleLine | kAlignFormats[align_] | kPositionFormats[position_];
    const SondrelRect base{area.left, area.top, area.right, area.bottom};
    // The outline is the line drawn four times, shifted one pixel left, right, up and down, before
    // the main text goes on top. A blink swaps the two colours for the frame.
    if (outline_ != 0) {
      dc->SetTextColor(flash ? color_ : outlineColor_);
      constexpr int32_t kOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (const auto& offset : kOffsets) {
        SondrelRect rect{base.left + offset[0], base.top + offset[1], base.right + offset[0],
                         base.bottom + offset[1]};
        dc->DrawText(line_.c_str(), static_cast<int32_t>(line_.size()), &rect, format);
      }
    }
    dc->SetTextColor(flash ? outlineColor_ : color_);
    SondrelRect rect = base;
    dc->DrawText(line_.c_str(), static_cast<int32_t>(line_.size()), &rect, format);
  }

 private:
  static constexpr int32_t kUnknownField = -2;

  // Only the template's characters are lowered, so the lookup ignores case because every name in
  // kNamedFields is lower case.
  static int32_t NamedFieldIndex(const std::string& name) {
    for (const NamedField& named : kNamedFields) {
      if (name.size() == std::strlen(named.name) &&
          std::equal(name.begin(), name.end(), named.name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
          })) {
        return named.field;
      }
    }
    return kUnknownField;
  }

  // The track text is measured with strnlen within its array, so the read stops at the array's end
  // even without a terminating zero; no reader or no track info adds nothing.
  void AppendField(const Music& music, int32_t field) {
    if (field == kTrackTextField) {
      const PlayTrackInfo* info = music.reader != nullptr ? music.reader->GetTrackInfo() : nullptr;
      if (info != nullptr) line_.append(info->text, strnlen(info->text, sizeof info->text));
      return;
    }
    line_ += music.TrackField(field);
  }

  std::string template_ = "%t";
  int32_t size_ = 24;
  SondrelColor color_ = 0xFFFFFF;
  SondrelColor outlineColor_ = 0x000000;
  int32_t outline_ = 1;
  int32_t align_ = 1;
  int32_t position_ = 2;
  int32_t blink_ = 1;
  std::string line_;
};

// Returns a new instance of T that the caller owns.
template <class T>
Component* Make() {
  return new T;
}

// Each entry pairs an identifier string with the display name, the draw category and the factory
// for one effect.
constexpr PluginType kTypes[] = {
    {"{8C1D4E72-3A5F-4B96-A2E8-6D0B9F3C1E85}", "Scope Equations", kCategoryDraw,
     &Make<ScopeEquations>},
    {"{1F7A3C96-5E2B-4D48-9B6C-0A8E4D2F7C96}", "Starfield", kCategoryDraw, &Make<Starfield>},
    {"{B3E95D28-7F4A-4C61-8E2D-9A1C5B7F3DA7}", "Particles", kCategoryDraw, &Make<Particles>},
    {"{5D2C8A17-9B4E-4F3A-A6D1-2E7C9F4B8EB8}", "Ring", kCategoryDraw, &Make<Ring>},
    {"{A6F41B39-2C8D-4E75-B9A3-7D5E1C8F2AC9}", "Spectrogram", kCategoryDraw, &Make<Spectrogram>},
    {"{2E8B6F43-D1A7-4C59-9F2B-4A6D8E3C1BDA}", "Dot Plane", kCategoryDraw, &Make<DotPlane>},
    {"{F93C7A15-4E6B-4D82-A1F5-8C2E6B9D4AEB}", "Picture", kCategoryDraw, &Make<Picture>},
    {"{6B4E2D91-8A3C-4F17-B5E9-1D7A3C6F8BFC}", "Text", kCategoryDraw, &Make<Text>},
};

}  // namespace
}  // namespace sondrel::fx

// Exports the kTypes table of this file.
SONDREL_FX_EXPORT_TYPES(sondrel::fx::kTypes)

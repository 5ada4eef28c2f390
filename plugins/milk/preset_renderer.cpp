#include "plugins/milk/preset_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "expr/milk_program.h"

namespace sondrel::milk {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kQCount = 32;
constexpr int32_t kTCount = 8;
constexpr int32_t kCustomCount = 4;
constexpr int32_t kMaxShapeInstances = 1024;
constexpr int32_t kMaxShapeSides = 100;
constexpr int32_t kMaxMotionVectors = 64;
// The preset's progress runs from 0 to 1 over this many seconds, then again.
constexpr double kPresetSeconds = 30.0;
constexpr double kDefaultFps = 30.0;
constexpr double kSubpixels = 256.0;
// Mesh cells of margin around the feedback picture: where the warp reads no
// farther out, it runs on the kit's vector warp even when it wraps.
constexpr int32_t kMarginCells = 1;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `prefix` followed by `number` and `suffix` ("q" 3 gives "q3").
std::string Numbered(const char* prefix, int32_t number, const char* suffix = "") {
  std::string name(prefix);
  name += std::to_string(number);
  name += suffix;
  return name;
}

bool ParseDouble(const std::string& text, double* value) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  const double parsed = std::strtod(begin, &end);
  if (end == begin) return false;
  if (!std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

float Clamp01(double value) {
  return static_cast<float>(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0));
}

// ---------------------------------------------------------------------------
// The preset values: the name in the file, the variable the equations see,
// and the value a preset without the line has.
// ---------------------------------------------------------------------------

// clang-format off
enum Value : int32_t {
  kGamma, kDecay, kEchoZoom, kEchoAlpha, kEchoOrient, kWaveMode, kWaveAdditive, kWaveDots,
  kWaveThick, kWaveModAlpha, kWaveBrighten, kWrap, kDarkenCenter, kRedBlue, kBrighten, kDarken,
  kSolarize, kInvert, kWaveA, kWaveScale, kWaveSmoothing, kWaveMystery, kModAlphaStart,
  kModAlphaEnd, kWarpSpeed, kWarpScale, kZoomExp, kZoom, kRot, kCx, kCy, kDx, kDy, kWarp, kSx,
  kSy, kWaveR, kWaveG, kWaveB, kWaveX, kWaveY, kObSize, kObR, kObG, kObB, kObA, kIbSize, kIbR,
  kIbG, kIbB, kIbA, kMvX, kMvY, kMvDx, kMvDy, kMvL, kMvR, kMvG, kMvB, kMvA, kValueCount
};
// clang-format on

struct ValueInfo {
  const char* file;
  const char* variable;
  double fallback;
};

constexpr ValueInfo kValues[kValueCount] = {
    {"fGammaAdj", "gamma", 2.0},
    {"fDecay", "decay", 0.98},
    {"fVideoEchoZoom", "echo_zoom", 2.0},
    {"fVideoEchoAlpha", "echo_alpha", 0.0},
    {"nVideoEchoOrientation", "echo_orient", 0.0},
    {"nWaveMode", "wave_mode", 0.0},
    {"bAdditiveWaves", "wave_additive", 0.0},
    {"bWaveDots", "wave_usedots", 0.0},
    {"bWaveThick", "wave_thick", 0.0},
    {"bModWaveAlphaByVolume", "bmodwavealphabyvolume", 0.0},
    {"bMaximizeWaveColor", "wave_brighten", 1.0},
    {"bTexWrap", "wrap", 1.0},
    {"bDarkenCenter", "darken_center", 0.0},
    {"bRedBlueStereo", "bredbluestereo", 0.0},
    {"bBrighten", "brighten", 0.0},
    {"bDarken", "darken", 0.0},
    {"bSolarize", "solarize", 0.0},
    {"bInvert", "invert", 0.0},
    {"fWaveAlpha", "wave_a", 0.8},
    {"fWaveScale", "wave_scale", 1.0},
    {"fWaveSmoothing", "wave_smoothing", 0.75},
    {"fWaveParam", "wave_mystery", 0.0},
    {"fModWaveAlphaStart", "fmodwavealphastart", 0.75},
    {"fModWaveAlphaEnd", "fmodwavealphaend", 0.95},
    {"fWarpAnimSpeed", "fwarpanimspeed", 1.0},
    {"fWarpScale", "fwarpscale", 1.0},
    {"fZoomExponent", "zoomexp", 1.0},
    {"zoom", "zoom", 1.0},
    {"rot", "rot", 0.0},
    {"cx", "cx", 0.5},
    {"cy", "cy", 0.5},
    {"dx", "dx", 0.0},
    {"dy", "dy", 0.0},
    {"warp", "warp", 1.0},
    {"sx", "sx", 1.0},
    {"sy", "sy", 1.0},
    {"wave_r", "wave_r", 1.0},
    {"wave_g", "wave_g", 1.0},
    {"wave_b", "wave_b", 1.0},
    {"wave_x", "wave_x", 0.5},
    {"wave_y", "wave_y", 0.5},
    {"ob_size", "ob_size", 0.01},
    {"ob_r", "ob_r", 0.0},
    {"ob_g", "ob_g", 0.0},
    {"ob_b", "ob_b", 0.0},
    {"ob_a", "ob_a", 0.0},
    {"ib_size", "ib_size", 0.01},
    {"ib_r", "ib_r", 0.25},
    {"ib_g", "ib_g", 0.25},
    {"ib_b", "ib_b", 0.25},
    {"ib_a", "ib_a", 0.0},
    {"nMotionVectorsX", "mv_x", 12.0},
    {"nMotionVectorsY", "mv_y", 9.0},
    {"mv_dx", "mv_dx", 0.0},
    {"mv_dy", "mv_dy", 0.0},
    {"mv_l", "mv_l", 0.9},
    {"mv_r", "mv_r", 1.0},
    {"mv_g", "mv_g", 1.0},
    {"mv_b", "mv_b", 1.0},
    {"mv_a", "mv_a", 1.0},
};

// The variables every program of a preset sees, set before each run.
// clang-format off
enum Common : int32_t {
  kTime, kFps, kFrame, kProgress, kBass, kMid, kTreb, kBassAtt, kMidAtt, kTrebAtt, kMeshX,
  kMeshY, kAspectX, kAspectY, kPixelsX, kPixelsY, kCommonFixed
};
// clang-format on
constexpr const char* kCommonNames[kCommonFixed] = {
    "time",    "fps",      "frame", "progress", "bass",    "mid",     "treb",    "bass_att",
    "mid_att", "treb_att", "meshx", "meshy",    "aspectx", "aspecty", "pixelsx", "pixelsy"};
constexpr int32_t kCommonCount = kCommonFixed + kQCount;

// The cells of the common variables and the q variables in one scope.
struct CommonCells {
  double* cells[kCommonCount] = {};
  void Bind(Scope& scope) {
    for (int32_t i = 0; i < kCommonFixed; ++i) cells[i] = scope.Cell(kCommonNames[i]);
    for (int32_t i = 0; i < kQCount; ++i)
      cells[kCommonFixed + i] = scope.Cell(Numbered("q", i + 1));
  }
  void Store(const double* values) const {
    for (int32_t i = 0; i < kCommonCount; ++i) *cells[i] = values[i];
  }
};

// A compiled block that does something when run.
struct Block {
  Program program;
  bool active = false;
  void Run() {
    if (active) program.Run();
  }
};

// Custom wave values: the name after "wavecode_K_" and the default.
// clang-format off
enum WaveValue : int32_t {
  kWaveEnabled, kWaveSamplesValue, kWaveSep, kWaveSpectrum, kWaveUseDots, kWaveDrawThick,
  kWaveAdditiveValue, kWaveScaling, kWaveSmoothingValue, kWaveRed, kWaveGreen, kWaveBlue,
  kWaveAlpha, kWaveValueCount
};
// clang-format on
constexpr ValueInfo kWaveValues[kWaveValueCount] = {
    {"enabled", nullptr, 0.0},
    {"samples", "samples", 512.0},
    {"sep", nullptr, 0.0},
    {"bSpectrum", nullptr, 0.0},
    {"bUseDots", nullptr, 0.0},
    {"bDrawThick", nullptr, 0.0},
    {"bAdditive", nullptr, 0.0},
    {"scaling", nullptr, 1.0},
    {"smoothing", nullptr, 0.5},
    {"r", "r", 1.0},
    {"g", "g", 1.0},
    {"b", "b", 1.0},
    {"a", "a", 1.0},
};

// Custom shape values: the name after "shapecode_K_", its variable, the default.
// clang-format off
enum ShapeValue : int32_t {
  kShapeEnabled, kShapeSides, kShapeAdditive, kShapeThick, kShapeTextured, kShapeInstances,
  kShapeX, kShapeY, kShapeRad, kShapeAng, kShapeTexAng, kShapeTexZoom, kShapeR, kShapeG, kShapeB,
  kShapeA, kShapeR2, kShapeG2, kShapeB2, kShapeA2, kShapeBorderR, kShapeBorderG, kShapeBorderB,
  kShapeBorderA, kShapeValueCount
};
// clang-format on
constexpr ValueInfo kShapeValues[kShapeValueCount] = {
    {"enabled", nullptr, 0.0},
    {"sides", "sides", 4.0},
    {"additive", "additive", 0.0},
    {"thickOutline", "thick", 0.0},
    {"textured", "textured", 0.0},
    {"num_inst", "num_inst", 1.0},
    {"x", "x", 0.5},
    {"y", "y", 0.5},
    {"rad", "rad", 0.1},
    {"ang", "ang", 0.0},
    {"tex_ang", "tex_ang", 0.0},
    {"tex_zoom", "tex_zoom", 1.0},
    {"r", "r", 1.0},
    {"g", "g", 0.0},
    {"b", "b", 0.0},
    {"a", "a", 1.0},
    {"r2", "r2", 0.0},
    {"g2", "g2", 1.0},
    {"b2", "b2", 0.0},
    {"a2", "a2", 0.0},
    {"border_r", "border_r", 1.0},
    {"border_g", "border_g", 1.0},
    {"border_b", "border_b", 1.0},
    {"border_a", "border_a", 0.1},
};

struct CustomWave {
  Scope scope;
  CommonCells common;
  Block init, perFrame, perPoint;
  double values[kWaveValueCount] = {};
  double* cells[kWaveValueCount] = {};  // null where the value is no variable
  double* t[kTCount] = {};
  double tInit[kTCount] = {};
  double *sample = nullptr, *value1 = nullptr, *value2 = nullptr, *x = nullptr, *y = nullptr;
};

struct CustomShape {
  Scope scope;
  CommonCells common;
  Block init, perFrame;
  double values[kShapeValueCount] = {};
  double* cells[kShapeValueCount] = {};
  double* t[kTCount] = {};
  double tInit[kTCount] = {};
  double* instance = nullptr;
};

// The per-vertex variables of the warp mesh.
// clang-format off
enum Motion : int32_t { kMZoom, kMZoomExp, kMRot, kMWarp, kMCx, kMCy, kMDx, kMDy, kMSx, kMSy, kMotionCount };
constexpr Value kMotionValues[kMotionCount] = {kZoom, kZoomExp, kRot, kWarp, kCx, kCy, kDx, kDy, kSx, kSy};
// clang-format on

// The running levels of the three bands: MilkDrop's "bass" is the level
// of this frame over its long-run average, "bass_att" a short-run average
// over the same.
struct BandLevels {
  double average[3] = {};
  double longAverage[3] = {};
  double now[3] = {};
  double relative[3] = {};
  double attenuated[3] = {};

  void Update(const FrameAudio& audio, double fps, int64_t frame) {
    // Bins of each band: about 0 to 300 Hz, to 2.6 kHz, and above.
    constexpr int32_t kEdges[4] = {1, 8, 64, kWaveSamples};
    const double fpsRatio = 30.0 / std::max(fps, 1.0);
    for (int b = 0; b < 3; ++b) {
      double sum = 0;
      for (int32_t i = kEdges[b]; i < kEdges[b + 1]; ++i)
        sum += audio.leftSpectrum[i] + audio.rightSpectrum[i];
      now[b] = sum / (2.0 * (kEdges[b + 1] - kEdges[b]));
      const double rate = std::pow(now[b] > average[b] ? 0.2 : 0.5, fpsRatio);
      average[b] = average[b] * rate + now[b] * (1 - rate);
      const double longRate = std::pow(frame < 50 ? 0.9 : 0.992, fpsRatio);
      longAverage[b] = longAverage[b] * longRate + now[b] * (1 - longRate);
      if (longAverage[b] < 1e-4) {
        relative[b] = attenuated[b] = 1.0;
      } else {
        relative[b] = now[b] / longAverage[b];
        attenuated[b] = average[b] / longAverage[b];
      }
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// PresetState: everything a Load makes.
// ---------------------------------------------------------------------------

class PresetState {
 public:
  std::shared_ptr<Memory> memory = std::make_shared<Memory>();
  Scope frameScope;
  Scope pixelScope;
  CommonCells frameCommon, pixelCommon;
  Block frameInit, perFrame, perPixel;
  double base[kValueCount] = {};
  double* cells[kValueCount] = {};
  double values[kValueCount] = {};  // after this frame's per-frame code
  double qInit[kQCount] = {};
  double common[kCommonCount] = {};
  // Other numeric values of the file, given back to the per-frame code each frame.
  std::vector<std::pair<double*, double>> extras;
  double* pixelX = nullptr;
  double* pixelY = nullptr;
  double* pixelRad = nullptr;
  double* pixelAng = nullptr;
  double* pixelMotion[kMotionCount] = {};
  CustomWave waves[kCustomCount];
  CustomShape shapes[kCustomCount];
  int32_t meshWidth = PresetRenderer::kDefaultMeshWidth;
  int32_t meshHeight = PresetRenderer::kDefaultMeshHeight;
  double time = 0;
  int64_t frame = 0;
  BandLevels bands;
};

FrameAudio FrameAudio::FromBlocks(const int8_t* first, const int8_t* second,
                                  const uint8_t* firstSpectrum, const uint8_t* secondSpectrum) {
  FrameAudio audio;
  for (int32_t i = 0; i < kWaveSamples; ++i) {
    if (first != nullptr) audio.left[i] = (first[2 * i] + first[2 * i + 1]) / 256.0f;
    if (second != nullptr) audio.right[i] = (second[2 * i] + second[2 * i + 1]) / 256.0f;
    if (firstSpectrum != nullptr) audio.leftSpectrum[i] = firstSpectrum[i] / 255.0f;
    if (secondSpectrum != nullptr) audio.rightSpectrum[i] = secondSpectrum[i] / 255.0f;
  }
  return audio;
}

PresetRenderer::PresetRenderer() : state_(std::make_unique<PresetState>()) {
  Load({}, kDefaultMeshWidth, kDefaultMeshHeight);
}

PresetRenderer::~PresetRenderer() = default;

size_t PresetRenderer::MemoryBytes() const {
  const auto padded = [](const Canvas& c) {
    return static_cast<size_t>(c.Stride()) * static_cast<size_t>(c.Height() + 2 * c.MarginY());
  };
  return (padded(pictures_[0]) + padded(pictures_[1])) * sizeof(uint32_t) +
         pictures_[0].RecordedBytes() + pictures_[1].RecordedBytes() +
         mesh_.capacity() * sizeof(float) + echoColumns_.capacity() * sizeof(int32_t) +
         sizeof(PresetState);
}

void PresetRenderer::Load(const std::vector<std::pair<std::string, std::string>>& properties,
                          int32_t meshWidth, int32_t meshHeight) {
  state_ = std::make_unique<PresetState>();
  PresetState& s = *state_;
  errors_.clear();
  s.meshWidth = std::clamp(meshWidth, 1, kMaxMeshSide);
  s.meshHeight = std::clamp(meshHeight, 1, kMaxMeshSide);

  // Names compared without regard to case; the first of a name counts.
  std::vector<std::pair<std::string, const std::string*>> byName;
  byName.reserve(properties.size());
  for (const auto& [name, value] : properties) byName.emplace_back(Lower(name), &value);
  const auto find = [&](std::string_view lowerName) -> const std::string* {
    for (const auto& [name, value] : byName) {
      if (name == lowerName) return value;
    }
    return nullptr;
  };
  const auto number = [&](const std::string& lowerName, double fallback) {
    const std::string* text = find(lowerName);
    double value = fallback;
    if (text != nullptr && !ParseDouble(*text, &value)) value = fallback;
    return value;
  };
  const auto compile = [&](Block& block, const std::string& name, Scope& scope) {
    const std::string* text = find(name);
    if (text == nullptr || IsBlank(*text)) return;
    if (block.program.Compile(*text, scope)) {
      block.active = true;
    } else {
      errors_.push_back({name, block.program.Error()});
    }
  };

  s.frameScope.SetGlobalMemory(s.memory);
  s.pixelScope.SetGlobalMemory(s.memory);
  s.frameCommon.Bind(s.frameScope);
  s.pixelCommon.Bind(s.pixelScope);
  for (int32_t i = 0; i < kValueCount; ++i) {
    s.base[i] = number(Lower(kValues[i].file), kValues[i].fallback);
    s.cells[i] = s.frameScope.Cell(kValues[i].variable);
    *s.cells[i] = s.base[i];
  }
  // Every other numeric value of the file is a variable too.
  for (const auto& [name, value] : byName) {
    if (name.rfind("wavecode_", 0) == 0 || name.rfind("shapecode_", 0) == 0) continue;
    double parsed = 0;
    if (s.frameScope.Find(name) == nullptr && ParseDouble(*value, &parsed) &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
      double* cell = s.frameScope.Cell(name);
      *cell = parsed;
      s.extras.emplace_back(cell, parsed);
    }
  }
  s.pixelX = s.pixelScope.Cell("x");
  s.pixelY = s.pixelScope.Cell("y");
  s.pixelRad = s.pixelScope.Cell("rad");
  s.pixelAng = s.pixelScope.Cell("ang");
  for (int32_t i = 0; i < kMotionCount; ++i)
    s.pixelMotion[i] = s.pixelScope.Cell(kValues[kMotionValues[i]].variable);

  compile(s.frameInit, "per_frame_init", s.frameScope);
  compile(s.perFrame, "per_frame", s.frameScope);
  compile(s.perPixel, "per_pixel", s.pixelScope);

  for (int32_t k = 0; k < kCustomCount; ++k) {
    CustomWave& wave = s.waves[k];
    const std::string prefix = Numbered("wavecode_", k, "_");
    wave.scope.SetGlobalMemory(s.memory);
    wave.common.Bind(wave.scope);
    for (int32_t i = 0; i < kWaveValueCount; ++i) {
      wave.values[i] = number(Lower(prefix + kWaveValues[i].file), kWaveValues[i].fallback);
      if (kWaveValues[i].variable != nullptr) {
        wave.cells[i] = wave.scope.Cell(kWaveValues[i].variable);
        *wave.cells[i] = wave.values[i];
      }
    }
    for (int32_t i = 0; i < kTCount; ++i) wave.t[i] = wave.scope.Cell(Numbered("t", i + 1));
    wave.sample = wave.scope.Cell("sample");
    wave.value1 = wave.scope.Cell("value1");
    wave.value2 = wave.scope.Cell("value2");
    wave.x = wave.scope.Cell("x");
    wave.y = wave.scope.Cell("y");
    const std::string block = Numbered("wave_", k, "_");
    compile(wave.init, block + "init", wave.scope);
    compile(wave.perFrame, block + "per_frame", wave.scope);
    compile(wave.perPoint, block + "per_point", wave.scope);

    CustomShape& shape = s.shapes[k];
    const std::string shapePrefix = Numbered("shapecode_", k, "_");
    shape.scope.SetGlobalMemory(s.memory);
    shape.common.Bind(shape.scope);
    for (int32_t i = 0; i < kShapeValueCount; ++i) {
      shape.values[i] = number(Lower(shapePrefix + kShapeValues[i].file), kShapeValues[i].fallback);
      if (kShapeValues[i].variable != nullptr) {
        shape.cells[i] = shape.scope.Cell(kShapeValues[i].variable);
        *shape.cells[i] = shape.values[i];
      }
    }
    for (int32_t i = 0; i < kTCount; ++i) shape.t[i] = shape.scope.Cell(Numbered("t", i + 1));
    shape.instance = shape.scope.Cell("instance");
    const std::string shapeBlock = Numbered("shape_", k, "_");
    compile(shape.init, shapeBlock + "init", shape.scope);
    compile(shape.perFrame, shapeBlock + "per_frame", shape.scope);
  }

  // Init code: the frame's first, whose q values every other init sees and
  // every frame starts from.
  s.common[kMeshX] = s.meshWidth;
  s.common[kMeshY] = s.meshHeight;
  s.common[kFps] = kDefaultFps;
  s.common[kAspectX] = s.common[kAspectY] = 1.0;
  s.frameCommon.Store(s.common);
  s.frameInit.Run();
  for (int32_t i = 0; i < kQCount; ++i) {
    s.qInit[i] = *s.frameCommon.cells[kCommonFixed + i];
    s.common[kCommonFixed + i] = s.qInit[i];
  }
  for (int32_t k = 0; k < kCustomCount; ++k) {
    CustomWave& wave = s.waves[k];
    wave.common.Store(s.common);
    wave.init.Run();
    for (int32_t i = 0; i < kTCount; ++i) wave.tInit[i] = *wave.t[i];
    CustomShape& shape = s.shapes[k];
    shape.common.Store(s.common);
    shape.init.Run();
    for (int32_t i = 0; i < kTCount; ++i) shape.tInit[i] = *shape.t[i];
  }
}

namespace {

// Pixel position of a point given in the preset's 0-to-1 units with y up.
struct Screen {
  float width, height;
  float X(double x) const { return static_cast<float>(x) * width; }
  float Y(double y) const { return (1.0f - static_cast<float>(y)) * height; }
  // From clip units (-1 to 1, y up).
  float ClipX(double x) const { return static_cast<float>(x * 0.5 + 0.5) * width; }
  float ClipY(double y) const { return static_cast<float>(0.5 - y * 0.5) * height; }
};

// Smooths `values` in place: each value moves toward its neighbour before it
// by `amount` (0 to 1), forward then back, so the curve keeps its place.
void Smooth(float* values, int32_t count, double amount) {
  const auto s = static_cast<float>(std::clamp(amount, 0.0, 0.98));
  for (int32_t i = 1; i < count; ++i) values[i] = values[i] * (1 - s) + values[i - 1] * s;
  for (int32_t i = count - 2; i >= 0; --i) values[i] = values[i] * (1 - s) + values[i + 1] * s;
}

void DrawPolyline(Canvas& canvas, const float* xs, const float* ys, int32_t count,
                  const Rgba& color, bool dots, bool thick, bool additive) {
  if (dots) {
    for (int32_t i = 0; i < count; ++i) canvas.Dot(xs[i], ys[i], color, thick, additive);
    return;
  }
  for (int32_t i = 0; i + 1 < count; ++i)
    canvas.Line(xs[i], ys[i], xs[i + 1], ys[i + 1], color, thick, additive);
}

// The built-in wave's opacity factors of the spiro modes for pictures up to
// 256, 512, 1024, 2048 pixels on their longer side, and larger.
constexpr double kSpiroAlpha[5] = {0.07, 0.09, 0.11, 0.13, 0.15};
constexpr double kTrebleSpiroAlpha[5] = {0.075, 0.15, 0.22, 0.33, 0.44};

void DrawBuiltInWave(Canvas& canvas, const PresetState& s, const FrameAudio& audio) {
  const double* v = s.values;
  double alpha = v[kWaveA];
  const int mode = ((static_cast<int>(std::floor(v[kWaveMode])) % 8) + 8) % 8;
  const double volume = (s.bands.relative[0] + s.bands.relative[1] + s.bands.relative[2]) / 3.0;
  if (v[kWaveModAlpha] != 0) {
    const double span = v[kModAlphaEnd] - v[kModAlphaStart];
    alpha *= span > 1e-6 ? std::clamp((volume - v[kModAlphaStart]) / span, 0.0, 1.0)
                         : (volume >= v[kModAlphaEnd] ? 1.0 : 0.0);
  }
  // The centred spiro and explosive hash modes draw hundreds of crossing
  // lines around one spot: they are drawn faint, the more so the smaller the
  // picture, and the treble's spiro follows the treble.
  const int32_t pictureSize = std::max(canvas.Width(), canvas.Height());
  const auto bySize = [&](const double(&factors)[5]) {
    return factors[pictureSize <= 256    ? 0
                   : pictureSize <= 512  ? 1
                   : pictureSize <= 1024 ? 2
                   : pictureSize <= 2048 ? 3
                                         : 4];
  };
  if (mode == 2 || mode == 5) alpha *= bySize(kSpiroAlpha);
  if (mode == 3)
    alpha *= bySize(kTrebleSpiroAlpha) * 1.3 * s.bands.relative[2] * s.bands.relative[2];
  Rgba color{Clamp01(v[kWaveR]), Clamp01(v[kWaveG]), Clamp01(v[kWaveB]), Clamp01(alpha)};
  if (v[kWaveBrighten] != 0) {
    const float top = std::max({color.r, color.g, color.b});
    if (top > 0.01f) {
      color.r /= top;
      color.g /= top;
      color.b /= top;
    }
  }
  if (color.a <= 0.0f) return;
  const auto scale = static_cast<float>(v[kWaveScale]);
  float left[kWaveSamples], right[kWaveSamples];
  for (int32_t i = 0; i < kWaveSamples; ++i) {
    left[i] = audio.left[i] * scale;
    right[i] = audio.right[i] * scale;
  }
  Smooth(left, kWaveSamples, v[kWaveSmoothing]);
  Smooth(right, kWaveSamples, v[kWaveSmoothing]);
  const Screen screen{static_cast<float>(canvas.Width()), static_cast<float>(canvas.Height())};
  const double aspect = screen.height / std::max(screen.width, 1.0f);  // x of a round figure
  const double cx = v[kWaveX] * 2 - 1, cy = v[kWaveY] * 2 - 1;
  const double mystery = v[kWaveMystery];
  const double time = s.time;
  float xs[2 * kWaveSamples], ys[2 * kWaveSamples];
  int32_t count = 0;
  const auto put = [&](double x, double y) {
    xs[count] = screen.ClipX(x);
    ys[count] = screen.ClipY(y);
    ++count;
  };
  const bool dots = v[kWaveDots] != 0, thick = v[kWaveThick] != 0, additive = v[kWaveAdditive] != 0;
  constexpr int32_t kOffset = 32;  // the second channel's lag in the spiro figures
  switch (mode) {
    case 0: {  // a circle whose radius follows the sound, closed on itself
      const int32_t n = kWaveSamples / 2;
      for (int32_t i = 0; i <= n; ++i) {
        const int32_t j = i % n;
        // The ends blend into each other so the loop closes without a step.
        const double blend = static_cast<double>(j) / n;
        const double sample = right[j] * (1 - blend) + right[n - 1 - j] * blend;
        const double rad = 0.5 + 0.4 * sample + mystery;
        const double ang = 2 * kPi * i / n + time * 0.2;
        put(cx + rad * std::cos(ang) * aspect, cy + rad * std::sin(ang));
      }
      break;
    }
    case 1: {  // an x-y oscilloscope wound into a spiral
      const int32_t n = kWaveSamples - kOffset;
      for (int32_t i = 0; i < n; ++i) {
        const double rad = 0.53 + 0.43 * right[i] + mystery;
        const double ang = left[i + kOffset] * 1.57 + time * 2.3;
        put(cx + rad * std::cos(ang) * aspect, cy + rad * std::sin(ang));
      }
      break;
    }
    case 2:
    case 3: {  // centred spiro; mode 3's alpha follows the treble
      const int32_t n = kWaveSamples - kOffset;
      for (int32_t i = 0; i < n; ++i) put(cx + right[i] * aspect, cy + left[i + kOffset]);
      break;
    }
    case 4: {  // a horizontal line bent by the sound and its rate of change
      const int32_t n = kWaveSamples / 2;
      const double start = -1.0 + std::clamp(mystery, -1.0, 1.0) * 0.5;
      for (int32_t i = 0; i < n; ++i) {
        const double x = start + 2.0 * i / n + cx;
        const double slope = i > 0 ? left[i] - left[i - 1] : 0.0;
        put(x + slope * 0.44, cy + left[i] * 0.47);
      }
      break;
    }
    case 5: {  // explosive hash: products of the channels, turning
      const double c = std::cos(time * 0.3), sn = std::sin(time * 0.3);
      const int32_t n = kWaveSamples - kOffset;
      for (int32_t i = 0; i < n; ++i) {
        const double x0 = right[i] * left[i + kOffset] + left[i] * right[i + kOffset];
        const double y0 = right[i] * right[i] - left[i + kOffset] * left[i + kOffset];
        put(cx + (x0 * c - y0 * sn) * aspect, cy + (x0 * sn + y0 * c));
      }
      break;
    }
    case 6:
    case 7: {  // one line, or two apart, at an angle set by the mystery value
      const double ang = mystery * kPi * 0.5;
      const double dirX = std::cos(ang), dirY = std::sin(ang);
      const int32_t n = kWaveSamples / 2;
      const int lines = mode == 6 ? 1 : 2;
      const double separation = mode == 7 ? std::pow(v[kWaveY] * 0.5, 2.0) : 0.0;
      for (int line = 0; line < lines; ++line) {
        const float* data = line == 0 ? left : right;
        const double offset = lines == 1 ? 0.0 : (line == 0 ? separation : -separation);
        count = 0;
        for (int32_t i = 0; i < n; ++i) {
          const double along = -1.0 + 2.0 * i / n;
          const double across = data[i] * 0.25 + offset;
          const double baseX = mode == 7 ? 0.0 : cx;
          const double baseY = mode == 7 ? 0.0 : cy;
          put(baseX + along * dirX - across * dirY, baseY + along * dirY + across * dirX);
        }
        DrawPolyline(canvas, xs, ys, count, color, dots, thick, additive);
      }
      return;
    }
    default:
      break;
  }
  DrawPolyline(canvas, xs, ys, count, color, dots, thick, additive);
}

void RunCustomWave(Canvas& canvas, CustomWave& wave, const double* common,
                   const FrameAudio& audio) {
  if (wave.values[kWaveEnabled] == 0) return;
  wave.common.Store(common);
  for (int32_t i = 0; i < kWaveValueCount; ++i) {
    if (wave.cells[i] != nullptr) *wave.cells[i] = wave.values[i];
  }
  for (int32_t i = 0; i < kTCount; ++i) *wave.t[i] = wave.tInit[i];
  wave.perFrame.Run();
  const double samplesValue = *wave.cells[kWaveSamplesValue];
  const int32_t samples =
      std::isfinite(samplesValue)
          ? static_cast<int32_t>(std::clamp(samplesValue, 0.0, double{kWaveSamples}))
          : 0;
  if (samples < 2) return;
  const double frameColor[4] = {*wave.cells[kWaveRed], *wave.cells[kWaveGreen],
                                *wave.cells[kWaveBlue], *wave.cells[kWaveAlpha]};
  const bool spectrum = wave.values[kWaveSpectrum] != 0;
  const auto scaling = static_cast<float>(wave.values[kWaveScaling]);
  const int32_t sep =
      static_cast<int32_t>(std::clamp(wave.values[kWaveSep], 0.0, double{kWaveSamples}));
  float one[kWaveSamples], two[kWaveSamples];
  for (int32_t i = 0; i < samples; ++i) {
    if (spectrum) {
      // The lower half of the spectrum, where music has most of its energy.
      const int32_t bin = i * (kWaveSamples / 2) / samples;
      one[i] = audio.leftSpectrum[bin] * scaling;
      two[i] = audio.rightSpectrum[std::min(bin + sep, kWaveSamples - 1)] * scaling;
    } else {
      one[i] = audio.left[i] * scaling;
      two[i] = audio.right[std::min(i + sep, kWaveSamples - 1)] * scaling;
    }
  }
  Smooth(one, samples, wave.values[kWaveSmoothingValue]);
  Smooth(two, samples, wave.values[kWaveSmoothingValue]);
  const Screen screen{static_cast<float>(canvas.Width()), static_cast<float>(canvas.Height())};
  float xs[kWaveSamples], ys[kWaveSamples];
  Rgba colors[kWaveSamples];
  for (int32_t i = 0; i < samples; ++i) {
    *wave.sample = static_cast<double>(i) / (samples - 1);
    *wave.value1 = one[i];
    *wave.value2 = two[i];
    *wave.x = 0.5 + one[i];
    *wave.y = 0.5 + two[i];
    *wave.cells[kWaveRed] = frameColor[0];
    *wave.cells[kWaveGreen] = frameColor[1];
    *wave.cells[kWaveBlue] = frameColor[2];
    *wave.cells[kWaveAlpha] = frameColor[3];
    wave.perPoint.Run();
    xs[i] = screen.X(*wave.x);
    ys[i] = screen.Y(*wave.y);
    colors[i] = Rgba{Clamp01(*wave.cells[kWaveRed]), Clamp01(*wave.cells[kWaveGreen]),
                     Clamp01(*wave.cells[kWaveBlue]), Clamp01(*wave.cells[kWaveAlpha])};
  }
  const bool dots = wave.values[kWaveUseDots] != 0, thick = wave.values[kWaveDrawThick] != 0;
  const bool additive = wave.values[kWaveAdditiveValue] != 0;
  for (int32_t i = 0; i < samples; ++i) {
    if (dots) {
      canvas.Dot(xs[i], ys[i], colors[i], thick, additive);
    } else if (i + 1 < samples) {
      canvas.Line(xs[i], ys[i], xs[i + 1], ys[i + 1], colors[i], thick, additive);
    }
  }
}

void RunCustomShape(Canvas& canvas, CustomShape& shape, const double* common,
                    const Canvas& texture) {
  if (shape.values[kShapeEnabled] == 0) return;
  const double instancesValue = shape.values[kShapeInstances];
  const int32_t instances =
      static_cast<int32_t>(std::clamp(instancesValue, 1.0, double{kMaxShapeInstances}));
  const float width = static_cast<float>(canvas.Width()),
              height = static_cast<float>(canvas.Height());
  const Screen screen{width, height};
  const float radiusUnit = std::min(width, height) * 0.5f;
  // Texture x per unit of y, so a round texture stays round on the picture.
  const double textureAspect = height / std::max(width, 1.0f);
  for (int32_t instance = 0; instance < instances; ++instance) {
    shape.common.Store(common);
    for (int32_t i = 0; i < kShapeValueCount; ++i) {
      if (shape.cells[i] != nullptr) *shape.cells[i] = shape.values[i];
    }
    for (int32_t i = 0; i < kTCount; ++i) *shape.t[i] = shape.tInit[i];
    *shape.instance = instance;
    shape.perFrame.Run();
    double v[kShapeValueCount];
    for (int32_t i = 0; i < kShapeValueCount; ++i) {
      v[i] = shape.cells[i] != nullptr ? *shape.cells[i] : shape.values[i];
      if (!std::isfinite(v[i])) v[i] = 0;
    }
    const int32_t sides =
        static_cast<int32_t>(std::clamp(v[kShapeSides], 3.0, double{kMaxShapeSides}));
    const float cx = screen.X(v[kShapeX]), cy = screen.Y(v[kShapeY]);
    const auto radius = static_cast<float>(v[kShapeRad]) * radiusUnit;
    const bool textured = v[kShapeTextured] != 0, additive = v[kShapeAdditive] != 0;
    const double texZoom = std::fabs(v[kShapeTexZoom]) < 1e-6 ? 1e-6 : v[kShapeTexZoom];
    Vertex center;
    center.x = cx;
    center.y = cy;
    center.color =
        Rgba{Clamp01(v[kShapeR]), Clamp01(v[kShapeG]), Clamp01(v[kShapeB]), Clamp01(v[kShapeA])};
    center.u = center.v = 0.5f;
    const Rgba edgeColor{Clamp01(v[kShapeR2]), Clamp01(v[kShapeG2]), Clamp01(v[kShapeB2]),
                         Clamp01(v[kShapeA2])};
    Vertex edge[kMaxShapeSides + 1];
    for (int32_t i = 0; i <= sides; ++i) {
      const double turn = 2 * kPi * (i % sides) / sides + kPi * 0.25;
      const double angle = turn + v[kShapeAng];
      edge[i].x = cx + radius * static_cast<float>(std::cos(angle));
      edge[i].y = cy - radius * static_cast<float>(std::sin(angle));
      edge[i].color = edgeColor;
      const double texAngle = turn + v[kShapeTexAng];
      edge[i].u = static_cast<float>(0.5 + 0.5 * std::cos(texAngle) / texZoom * textureAspect);
      edge[i].v = static_cast<float>(0.5 - 0.5 * std::sin(texAngle) / texZoom);
    }
    if (center.color.a > 0 || edgeColor.a > 0) {
      for (int32_t i = 0; i < sides; ++i) {
        canvas.Triangle(center, edge[i], edge[i + 1], additive, textured ? &texture : nullptr);
      }
    }
    const Rgba border{Clamp01(v[kShapeBorderR]), Clamp01(v[kShapeBorderG]),
                      Clamp01(v[kShapeBorderB]), Clamp01(v[kShapeBorderA])};
    if (border.a > 0) {
      for (int32_t i = 0; i < sides; ++i) {
        canvas.Line(edge[i].x, edge[i].y, edge[i + 1].x, edge[i + 1].y, border, v[kShapeThick] != 0,
                    additive);
      }
    }
  }
}

// The source position (picture pixels) the mesh gives the picture position
// (x, y); the mesh spans the canvas with its margins.
void MeshAt(const std::vector<float>& mesh, const Canvas& canvas, int32_t columns, int32_t rows,
            float x, float y, float* sx, float* sy) {
  const auto paddedWidth = static_cast<float>(canvas.Width() + 2 * canvas.MarginX());
  const auto paddedHeight = static_cast<float>(canvas.Height() + 2 * canvas.MarginY());
  const float gx =
      std::clamp((x + canvas.MarginX()) / paddedWidth * columns, 0.0f, columns - 1e-3f);
  const float gy = std::clamp((y + canvas.MarginY()) / paddedHeight * rows, 0.0f, rows - 1e-3f);
  const auto i = static_cast<int32_t>(gx), j = static_cast<int32_t>(gy);
  const float fx = gx - i, fy = gy - j;
  const auto at = [&](int32_t a, int32_t b, int c) {
    return mesh[2 * (static_cast<size_t>(b) * (columns + 1) + a) + c];
  };
  for (int c = 0; c < 2; ++c) {
    const float top = at(i, j, c) * (1 - fx) + at(i + 1, j, c) * fx;
    const float bottom = at(i, j + 1, c) * (1 - fx) + at(i + 1, j + 1, c) * fx;
    (c == 0 ? *sx : *sy) =
        top * (1 - fy) + bottom * fy - (c == 0 ? canvas.MarginX() : canvas.MarginY());
  }
}

void DrawMotionVectors(Canvas& canvas, const PresetState& s, const std::vector<float>& mesh) {
  const double* v = s.values;
  if (!(v[kMvA] > 0.001)) return;
  const int32_t nx = static_cast<int32_t>(std::clamp(v[kMvX], 0.0, double{kMaxMotionVectors}));
  const int32_t ny = static_cast<int32_t>(std::clamp(v[kMvY], 0.0, double{kMaxMotionVectors}));
  if (nx <= 0 || ny <= 0) return;
  const float width = static_cast<float>(canvas.Width()),
              height = static_cast<float>(canvas.Height());
  const Rgba color{Clamp01(v[kMvR]), Clamp01(v[kMvG]), Clamp01(v[kMvB]), Clamp01(v[kMvA])};
  const auto length = static_cast<float>(v[kMvL]);
  for (int32_t j = 0; j < ny; ++j) {
    const double fy = (j + 0.5) / ny + v[kMvDy];
    if (fy < 0 || fy > 1) continue;
    for (int32_t i = 0; i < nx; ++i) {
      const double fx = (i + 0.5) / nx + v[kMvDx];
      if (fx < 0 || fx > 1) continue;
      const auto px = static_cast<float>(fx) * width, py = static_cast<float>(fy) * height;
      float sx = 0, sy = 0;
      MeshAt(mesh, canvas, s.meshWidth + 2 * kMarginCells, s.meshHeight + 2 * kMarginCells, px, py,
             &sx, &sy);
      // A trail from the point back toward where its pixels came from.
      float ex = px + (sx + 0.5f - px) * length, ey = py + (sy + 0.5f - py) * length;
      if (std::fabs(ex - px) < 1 && std::fabs(ey - py) < 1) ex = px + 1;
      canvas.Line(px, py, ex, ey, color, false, false);
    }
  }
}

void DrawBorders(Canvas& canvas, const double* v) {
  const int32_t width = canvas.Width(), height = canvas.Height();
  // The border from (x0, y0) pixels in from each side out to `to` of the
  // picture (0 to 0.5), at least one pixel wide where its size is above 0
  // (a thin border stays visible on a small picture); (*x1, *y1) is where
  // it ends.
  const auto frame = [&](int32_t x0, int32_t y0, double to, double size, const Rgba& color,
                         int32_t* x1, int32_t* y1) {
    *x1 = x0;
    *y1 = y0;
    if (!(size > 0)) return;
    const auto edge = [&](int32_t from, int32_t side) {
      return std::max(static_cast<int32_t>(std::lround(std::clamp(to, 0.0, 0.5) * side)),
                      std::min(from + 1, side / 2));
    };
    const int32_t ox = edge(x0, width), oy = edge(y0, height);
    *x1 = ox;
    *y1 = oy;
    if (!(color.a > 0)) return;
    canvas.FillRect(x0, y0, width - x0, oy, color);                    // top
    canvas.FillRect(x0, height - oy, width - x0, height - y0, color);  // bottom
    canvas.FillRect(x0, oy, ox, height - oy, color);                   // left
    canvas.FillRect(width - ox, oy, width - x0, height - oy, color);   // right
  };
  // The sizes are in the preset's clip units, which span the picture twice:
  // a border of size 1 reaches the centre from each side. The inner border
  // lies inside the outer one.
  const double outer = std::max(v[kObSize], 0.0) * 0.5;
  int32_t outerX = 0, outerY = 0, innerX = 0, innerY = 0;
  frame(0, 0, outer, outer,
        Rgba{Clamp01(v[kObR]), Clamp01(v[kObG]), Clamp01(v[kObB]), Clamp01(v[kObA])}, &outerX,
        &outerY);
  frame(outerX, outerY, outer + v[kIbSize] * 0.5, v[kIbSize] * 0.5,
        Rgba{Clamp01(v[kIbR]), Clamp01(v[kIbG]), Clamp01(v[kIbB]), Clamp01(v[kIbA])}, &innerX,
        &innerY);
}

// The warp mesh: the per-vertex code on each point, then the point's motion
// (zoom with its exponent, stretch, the animated warp, rotation, translation)
// in a space where the picture's units are equal in x and y.
void BuildMesh(PresetState& s, std::vector<float>& mesh, const Canvas& canvas) {
  // Rings of cells more than the preset asks for cover the margins.
  const int32_t columns = s.meshWidth + 2 * kMarginCells, rows = s.meshHeight + 2 * kMarginCells;
  const int32_t width = canvas.Width(), height = canvas.Height();
  const int32_t marginX = canvas.MarginX(), marginY = canvas.MarginY();
  const int32_t paddedWidth = width + 2 * marginX, paddedHeight = height + 2 * marginY;
  mesh.resize(2 * static_cast<size_t>(columns + 1) * (rows + 1));
  const double aspectX = s.common[kAspectX], aspectY = s.common[kAspectY];
  const double warpTime = s.time * s.values[kWarpSpeed];
  const double warpScaleInv =
      std::fabs(s.values[kWarpScale]) < 1e-6 ? 1.0 : 1.0 / s.values[kWarpScale];
  const double f0 = 11.68 + 4.0 * std::cos(warpTime * 1.413 + 10);
  const double f1 = 8.77 + 3.0 * std::cos(warpTime * 1.113 + 7);
  const double f2 = 10.54 + 3.0 * std::cos(warpTime * 1.233 + 3);
  const double f3 = 11.49 + 4.0 * std::cos(warpTime * 0.933 + 5);
  double frameMotion[kMotionCount];
  for (int32_t k = 0; k < kMotionCount; ++k) frameMotion[k] = s.values[kMotionValues[k]];
  const bool code = s.perPixel.active;
  if (code) s.pixelCommon.Store(s.common);
  double m[kMotionCount];
  std::copy(frameMotion, frameMotion + kMotionCount, m);
  float* out = mesh.data();
  for (int32_t j = 0; j <= rows; ++j) {
    const int32_t py = static_cast<int32_t>(int64_t{paddedHeight} * j / rows) - marginY;
    const double fy = 2.0 * (py + 0.5) / height - 1.0;  // -1 at the top
    for (int32_t i = 0; i <= columns; ++i) {
      const int32_t px = static_cast<int32_t>(int64_t{paddedWidth} * i / columns) - marginX;
      const double fx = 2.0 * (px + 0.5) / width - 1.0;
      const double rad = std::sqrt(fx * fx * aspectX * aspectX + fy * fy * aspectY * aspectY);
      if (code) {
        *s.pixelX = fx * 0.5 * aspectX + 0.5;
        *s.pixelY = fy * 0.5 * aspectY + 0.5;
        *s.pixelRad = rad;
        *s.pixelAng = std::atan2(fy * aspectY, fx * aspectX);
        for (int32_t k = 0; k < kMotionCount; ++k) *s.pixelMotion[k] = frameMotion[k];
        s.perPixel.program.Run();
        for (int32_t k = 0; k < kMotionCount; ++k) m[k] = *s.pixelMotion[k];
      }
      const double zoom = std::pow(m[kMZoom], std::pow(m[kMZoomExp], rad * 2.0 - 1.0));
      const double zoomInv = std::fabs(zoom) < 1e-9 ? 1e9 : 1.0 / zoom;
      double u = fx * aspectX * 0.5 * zoomInv + 0.5;
      double v = fy * aspectY * 0.5 * zoomInv + 0.5;
      const double cx = m[kMCx], cy = m[kMCy];
      if (m[kMSx] != 0) u = (u - cx) / m[kMSx] + cx;
      if (m[kMSy] != 0) v = (v - cy) / m[kMSy] + cy;
      const double warp = m[kMWarp];
      if (warp != 0) {
        const double gx = fx, gy = -fy;  // y up, as the warp's pattern was laid out
        u += warp * 0.0035 * std::sin(warpTime * 0.333 + warpScaleInv * (gx * f0 - gy * f3));
        v += warp * 0.0035 * std::cos(warpTime * 0.375 - warpScaleInv * (gx * f2 + gy * f1));
        u += warp * 0.0035 * std::cos(warpTime * 0.753 - warpScaleInv * (gx * f1 - gy * f2));
        v += warp * 0.0035 * std::sin(warpTime * 0.825 + warpScaleInv * (gx * f0 + gy * f3));
      }
      const double du = u - cx, dv = v - cy;
      const double c = std::cos(m[kMRot]), sn = std::sin(m[kMRot]);
      u = du * c - dv * sn + cx - m[kMDx];
      v = du * sn + dv * c + cy - m[kMDy];
      u = (u - 0.5) / aspectX + 0.5;
      v = (v - 0.5) / aspectY + 0.5;
      if (!std::isfinite(u)) u = 0.5;
      if (!std::isfinite(v)) v = 0.5;
      // Whole 256ths of a pixel, which the float holds exactly and the
      // warp's fixed point takes without rounding down: a still mesh gives
      // back every pixel, the bilinear weights having 8 bits anyway.
      *out++ =
          static_cast<float>(std::round((u * width - 0.5 + marginX) * kSubpixels) / kSubpixels);
      *out++ =
          static_cast<float>(std::round((v * height - 0.5 + marginY) * kSubpixels) / kSubpixels);
    }
  }
}

}  // namespace

void PresetRenderer::Render(const FrameAudio& audio, double fps, int32_t width, int32_t height,
                            uint32_t* target, int64_t stride, int32_t x0, int32_t y0, int32_t w,
                            int32_t h, const fx::RowBands& bands) {
  if (width <= 0 || height <= 0) return;
  PresetState& s = *state_;
  // A margin of kMarginCells mesh cells around the picture.
  const int32_t marginX = kMarginCells * ((width + s.meshWidth - 1) / s.meshWidth);
  const int32_t marginY = kMarginCells * ((height + s.meshHeight - 1) / s.meshHeight);
  if (previous_->Width() != width || previous_->Height() != height ||
      previous_->MarginX() != marginX || previous_->MarginY() != marginY) {
    pictures_[0].Resize(width, height, marginX, marginY);
    pictures_[1].Resize(width, height, marginX, marginY);
    echoColumns_.assign(static_cast<size_t>(width), 0);
  }
  if (!std::isfinite(fps) || fps < 1 || fps > 1000) fps = kDefaultFps;
  s.bands.Update(audio, fps, s.frame);

  double* c = s.common;
  c[kTime] = s.time;
  c[kFps] = fps;
  c[kFrame] = static_cast<double>(s.frame);
  c[kProgress] = std::fmod(s.time, kPresetSeconds) / kPresetSeconds;
  for (int b = 0; b < 3; ++b) {
    c[kBass + b] = s.bands.relative[b];
    c[kBassAtt + b] = s.bands.attenuated[b];
  }
  c[kMeshX] = s.meshWidth;
  c[kMeshY] = s.meshHeight;
  c[kAspectX] = height > width ? static_cast<double>(width) / height : 1.0;
  c[kAspectY] = width > height ? static_cast<double>(height) / width : 1.0;
  c[kPixelsX] = width;
  c[kPixelsY] = height;
  for (int32_t i = 0; i < kQCount; ++i) c[kCommonFixed + i] = s.qInit[i];

  // Per-frame code, starting each frame from the file's values.
  s.frameCommon.Store(c);
  for (int32_t i = 0; i < kValueCount; ++i) *s.cells[i] = s.base[i];
  for (const auto& [cell, value] : s.extras) *cell = value;
  s.perFrame.Run();
  for (int32_t i = 0; i < kValueCount; ++i)
    s.values[i] = std::isfinite(*s.cells[i]) ? *s.cells[i] : s.base[i];
  for (int32_t i = 0; i < kQCount; ++i)
    c[kCommonFixed + i] = *s.frameCommon.cells[kCommonFixed + i];

  BuildMesh(s, mesh_, *previous_);
  const auto keep =
      static_cast<uint32_t>(std::lround(std::clamp(s.values[kDecay], 0.0, 1.0) * 256.0));
  const bool wrap = s.values[kWrap] != 0;
  previous_->RefreshMargin(wrap);
  WarpCanvas(*previous_, *current_,
             Mesh{mesh_.data(), s.meshWidth + 2 * kMarginCells, s.meshHeight + 2 * kMarginCells},
             wrap, keep, fx::BestSimd(), bands);

  // The code of the shapes and waves runs once, in order, noting what they
  // draw; the notes are then drawn in bands of rows, which may run at once.
  Canvas& canvas = *current_;
  canvas.StartRecording();
  DrawMotionVectors(canvas, s, mesh_);
  for (CustomShape& shape : s.shapes) RunCustomShape(canvas, shape, c, *previous_);
  for (CustomWave& wave : s.waves) RunCustomWave(canvas, wave, c, audio);
  DrawBuiltInWave(canvas, s, audio);
  DrawBorders(canvas, s.values);
  canvas.StopRecording();
  bands.ForEach(canvas.Height(), canvas.Width(),
                [&](int32_t first, int32_t end) { canvas.DrawRecorded(first, end); });

  if (target != nullptr) Present(target, stride, x0, y0, w, h, bands);
  std::swap(previous_, current_);
  s.time += 1.0 / fps;
  ++s.frame;
}

void PresetRenderer::Present(uint32_t* target, int64_t stride, int32_t x0, int32_t y0, int32_t w,
                             int32_t h, const fx::RowBands& bands) {
  const Canvas& picture = *current_;
  const int32_t width = picture.Width(), height = picture.Height();
  x0 = std::clamp(x0, 0, width);
  y0 = std::clamp(y0, 0, height);
  w = std::clamp(w, 0, width - x0);
  h = std::clamp(h, 0, height - y0);
  if (w <= 0 || h <= 0) return;
  const double* v = state_->values;
  const double echoAlpha = std::clamp(v[kEchoAlpha], 0.0, 1.0);
  const bool echo = echoAlpha > 0.001;
  const auto echoWeight = static_cast<uint32_t>(std::lround(echoAlpha * 256.0));
  const int orient = ((static_cast<int>(std::floor(v[kEchoOrient])) % 4) + 4) % 4;
  const double echoZoom = std::clamp(v[kEchoZoom], 0.001, 1000.0);
  if (echo) {
    for (int32_t x = 0; x < width; ++x) {
      double sx = (x + 0.5 - width * 0.5) / echoZoom + width * 0.5;
      if (orient & 1) sx = width - sx;
      echoColumns_[x] = std::clamp(static_cast<int32_t>(std::floor(sx)), 0, width - 1);
    }
  }
  const auto gamma = static_cast<uint32_t>(std::lround(std::clamp(v[kGamma], 0.0, 7.9) * 32.0));
  ColorTable table;
  const bool tabled = v[kBrighten] != 0 || v[kDarken] != 0 || v[kSolarize] != 0 || v[kInvert] != 0;
  if (tabled) {
    for (int32_t i = 0; i < 256; ++i) {
      double c = std::min(255u, static_cast<uint32_t>(i) * gamma >> 5) / 255.0;
      if (v[kBrighten] != 0) c = 1 - (1 - c) * (1 - c);
      if (v[kDarken] != 0) c = c * c;
      if (v[kSolarize] != 0) c = std::min(1.0, 2 * c * (1 - c));
      if (v[kInvert] != 0) c = 1 - c;
      table.values[i] = static_cast<uint8_t>(std::lround(c * 255.0));
    }
  }
  const bool stereo = v[kRedBlue] != 0;
  const int32_t stereoShift = std::max(1, width / 100);
  // A soft dark spot in the middle, 3/32 black at its centre.
  const bool darkenCenter = v[kDarkenCenter] != 0;
  const float radius =
      std::max(2.0f, 0.05f * 0.5f * static_cast<float>(std::min(width, height)) * 2.0f);
  const float centerX = width * 0.5f, centerY = height * 0.5f;
  const int32_t spotTop = std::max(y0, static_cast<int32_t>(centerY - radius));
  const int32_t spotBottom = std::min(y0 + h, static_cast<int32_t>(centerY + radius) + 1);
  const int32_t spotLeft = std::max(x0, static_cast<int32_t>(centerX - radius));
  const int32_t spotRight = std::min(x0 + w, static_cast<int32_t>(centerX + radius) + 1);
  const int32_t* picks = echoColumns_.data();

  // One sweep per row, the rows split over the bands: each row's echo,
  // stereo, colour and dark spot are worked out from the picture alone and
  // written straight to the target. Allocates nothing.
  bands.ForEach(h, w, [&](int32_t first, int32_t end) {
    for (int32_t y = y0 + first; y < y0 + end; ++y) {
      const uint32_t* base = picture.Row(y);
      uint32_t* out = target + static_cast<int64_t>(y - y0) * stride;
      const uint32_t* echoRow = nullptr;
      if (echo) {
        double sy = (y + 0.5 - height * 0.5) / echoZoom + height * 0.5;
        if (orient & 2) sy = height - sy;
        echoRow = picture.Row(std::clamp(static_cast<int32_t>(std::floor(sy)), 0, height - 1));
      }
      const uint32_t* source = base + x0;
      if (stereo) {
        // Red from the picture moved one way, green and blue from it moved
        // the other, for red and blue glasses.
        const auto mixed = [&](int32_t x) {
          return echo ? MixPixels(base[x], echoRow[picks[x]], echoWeight) : base[x];
        };
        for (int32_t x = x0; x < x0 + w; ++x) {
          out[x - x0] = (mixed(std::min(x + stereoShift, width - 1)) & 0xFF0000) |
                        (mixed(std::max(x - stereoShift, 0)) & 0x00FFFF);
        }
        source = out;
      } else if (echo) {
        MixPicked(base + x0, echoRow, width, picks + x0, out, w, echoWeight);
        source = out;
      }
      if (tabled) {
        MapBytes(source, out, w, table);
      } else {
        ScaleBytes(source, out, w, gamma);
      }
      if (darkenCenter && y >= spotTop && y < spotBottom) {
        for (int32_t x = spotLeft; x < spotRight; ++x) {
          const float d = std::hypot(x + 0.5f - centerX, y + 0.5f - centerY) / radius;
          if (d >= 1) continue;
          const auto keep =
              static_cast<uint32_t>(256 - std::lround((3.0 / 32.0) * (1 - d) * 256.0));
          out[x - x0] = ScalePixel(out[x - x0], keep);
        }
      }
    }
  });
}

}  // namespace sondrel::milk

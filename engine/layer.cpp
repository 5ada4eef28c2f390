/*
 * Implements the layer tree's node: text conversions for layer properties that ignore the process
 * locale, creating and emptying component and group layers, reading and writing their properties,
 * and drawing one frame. Each frame Render sets the equation's "beat" and "impact" cells,
 * evaluates it, and only when "on" is above 0 hands over to RenderComponent or RenderGroup. Both
 * time the draw into a running mean and worst. A component that throws repeatedly or runs over the
 * owner's time limit is isolated until Reinstate is called.
 */
#include "engine/layer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/layer_list.h"
#include "engine/visualization.h"

namespace sondrel {

// The stored values are read back with ParseDecimal in SetProperties.
const PropertyChoice kOutputModeNames[3] = {
    {"Replace", "0"},
    {"Blend (50 / 50)", "1"},
    {"Add", "2"},
};

const PropertyChoice kClearNames[2] = {
    {"No", "0"},
    {"Yes", "1"},
};

const PropertyChoice kRectanglePresets[5] = {
    {"Full Window", "0,0,1,1"}, {"Bottom Half", "0,0.5,1,1"}, {"Top Half", "0,0,1,0.5"},
    {"Left Half", "0,0,0.5,1"}, {"Right Half", "0.5,0,1,1"},
};

// Render draws while "on" is above 0, so "Impact On (lasting)" sets on to rand(50) at an impact
// and then lowers it by one each frame, drawing until it reaches 0; the Off variants count up from
// a negative value instead.
const PropertyChoice kOnEquationPresets[15] = {
    {"Always On", "on=1"},
    {"Always Off", "on=0"},
    {"Once", "on=if(once,0,1);once=1;"},
    {"Impact On", "on=impact"},
    {"Beat On", "on=beat"},
    {"Impact On (lasting)", "on=if(impact,rand(50),on-1)"},
    {"Beat On (lasting)", "on=if(beat,rand(50),on-1)"},
    {"Impact Off", "on=if(impact,0,1)"},
    {"Beat Off", "on=if(beat,0,1)"},
    {"Impact Off (lasting)", "on=if(impact,-rand(50),on+1)"},
    {"Beat Off (lasting)", "on=if(beat,-rand(50),on+1)"},
    {"Every 2nd Frame", "on=if(on,0,1)"},
    {"Every 3rd Frame", "on=if(t<1,1,0);t=(t+1)%3;"},
    {"Every 10th Frame", "on=if(t<1,1,0);t=(t+1)%10;"},
    {"Random", "on=if(rand(1)>.5,1,0)"},
};

namespace {

// Reader values the layers read every frame.
// A level change above this counts as an impact.
constexpr int32_t kImpactThreshold = 100;

// Drawing times: the monotonic clock, read through the vDSO (tens of
// nanoseconds), twice per layer drawn.
using DrawClock = std::chrono::steady_clock;

double MillisecondsSince(DrawClock::time_point started) {
  return std::chrono::duration<double, std::milli>(DrawClock::now() - started).count();
}

// `value` with `decimals` digits after the point, or as short as it reads
// exactly when `decimals` is negative; with a point whatever the process
// locale says.
std::string FormatNumber(double value, int decimals) {
  char text[64];
  // With a negative `decimals` the shortest exact form is used, so a limit of 40.0 prints "40",
  // while 57.34 with one decimal prints "57.3".
  const auto result = decimals < 0 ? std::to_chars(text, text + sizeof text, value)
                                   : std::to_chars(text, text + sizeof text, value,
                                                   std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

// What a component threw, in a few words for the user.
std::string DescribeCurrentException() {
  try {
    // Rethrows the exception being handled, so this may only be called inside a catch block, as
    // RenderComponent's catch (...) does.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (const char* text) {
    return text ? text : "a null text";
  } catch (...) {
    return "an exception of an unknown type";
  }
}

// The cast keeps chars above 127 from reaching isspace as negative values, which it does not
// accept.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips leading blanks and one sign; where the number starts.
size_t SkipBlanksAndSign(const std::string& text, bool* negative) {
  // For " -2.5" this returns 2 with `negative` set.
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  *negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    *negative = text[at] == '-';
    ++at;
  }
  return at;
}

// A decimal floating-point number as the C library's atof reads it in the
// "C" locale: leading blanks, an optional sign, the longest number that
// parses, 0 when there is none. Locale-independent on purpose: the host may
// run under a locale whose decimal separator is a comma.
double ParseDouble(const std::string& text) {
  bool negative = false;
  const size_t at = SkipBlanksAndSign(text, &negative);
  // A second sign, as in "--5" or "+-1", reads as 0 as atof does; without this check from_chars
  // would accept the '-' and the two signs would cancel to 5.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) return 0;
  double value = 0;
  const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
  // ptr marks the end of the matched number, so strtod sees exactly those characters: "1e999"
  // becomes infinity, and the sign is applied below.
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it overflows; atof gives
    // infinity or 0.
    const char* end = result.ptr;
    std::string digits(text.data() + at, end);
    value = std::strtod(digits.c_str(), nullptr);
  } else if (result.ec != std::errc()) {
    // No number at all, as in "" or "abc", gives 0.
    return 0;
  }
  return negative ? -value : value;
}

}  // namespace

bool ParseRectangle(const std::string& text, LayerRectangle* out) {
  std::string parts[4];
  int count = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Checked before storing, so a fifth part returns false without writing past the array and
    // before `out` is touched; "0,0,1" ends with a count of 3 and also fails.
    if (count == 4) return false;
    parts[count++] =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (count != 4) return false;
  // Parts that hold no number still succeed as 0, so "a,b,c,d" gives a rectangle of all zeros.
  out->x1 = static_cast<float>(ParseDouble(parts[0]));
  out->y1 = static_cast<float>(ParseDouble(parts[1]));
  out->x2 = static_cast<float>(ParseDouble(parts[2]));
  out->y2 = static_cast<float>(ParseDouble(parts[3]));
  return true;
}

std::string FormatRectangle(const LayerRectangle& rectangle) {
  std::string text;
  for (float value : {rectangle.x1, rectangle.y1, rectangle.x2, rectangle.y2}) {
    // "%f" of the value promoted to double, without the locale's separator.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    std::string number(buffer, result.ptr);
    // Trims "0.500000" to "0.5" and "1.000000" to "1".
    if (number.find('.') != std::string::npos) {
      while (!number.empty() && number.back() == '0') number.pop_back();
      if (!number.empty() && number.back() == '.') number.pop_back();
    }
    if (!text.empty()) text += ',';
    text += number;
  }
  return text;
}

std::string FormatTransparentColor(uint32_t color) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%6X", color);
  for (char* c = buffer; *c; ++c) {
    if (*c == ' ') *c = '0';
  }
  return buffer;
}

int32_t ParseDecimal(const std::string& text) {
  bool negative = false;
  size_t at = SkipBlanksAndSign(text, &negative);
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Stops once the value is past INT32_MAX + 1, so long digit strings cannot overflow int64;
    // INT32_MAX + 1 itself is allowed so "-2147483648" negates to exactly INT32_MIN.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  // Saturates: "99999999999" gives INT32_MAX and "-99999999999" INT32_MIN; "12abc" gives 12.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

namespace {

// Hexadecimal with an optional "0x"; kNoTransparentColor without digits.
uint32_t ParseTransparentColor(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const unsigned long value = std::strtoul(begin, &end, 16);
  // strtoul sets `end` to `begin` when no hex digit is read, which tells "" apart from a real "0".
  if (end == begin) return kNoTransparentColor;
  return static_cast<uint32_t>(value);
}

}  // namespace

// The cells are taken from expression_ in the initializer list, which works only because
// expression_ is declared before beatCell_, impactCell_ and onCell_; moving it below them would
// use an unconstructed expression.
Layer::Layer(Visualization* owner, Layer* parent)
    : parent_(parent),
      owner_(owner),
      beatCell_(expression_.VariableCell("beat")),
      impactCell_(expression_.VariableCell("impact")),
      onCell_(expression_.VariableCell("on")) {
  ParseRectangle("0,0,1,1", &rectangle_);
  expression_.Compile(onEquation_);
}

Layer::~Layer() { ReleaseContent(); }

std::unique_ptr<Layer> Layer::CreateComponentLayer(const char* guid, Visualization* owner,
                                                   Layer* parent) {
  Component* component = nullptr;
  owner->Catalogue().CreateByGuid(guid, &component);
  // The catalogue leaves `component` null for an unknown guid.
  if (!component) return nullptr;
  auto layer = std::make_unique<Layer>(owner, parent);
  layer->SetComponent(component);
  return layer;
}

std::unique_ptr<Layer> Layer::CreateGroupLayer(Visualization* owner, Layer* parent) {
  auto layer = std::make_unique<Layer>(owner, parent);
  layer->SetList(std::make_unique<LayerList>(owner, layer.get()));
  return layer;
}

void Layer::ReleaseContent() {
  if (component_) {
    Component* component = component_;
    // Cleared before Destroy, so the layer never points at a component that is being freed.
    component_ = nullptr;
    component->Destroy(kDestroyFreesObject);
  }
  list_.reset();
  kind_ = kLayerEmpty;
}

void Layer::SetComponent(Component* component) {
  // Releasing first keeps a layer holding either a component or a list, never both.
  ReleaseContent();
  component_ = component;
  kind_ = kLayerComponent;
}

void Layer::SetList(std::unique_ptr<LayerList> list) {
  ReleaseContent();
  list_ = std::move(list);
  kind_ = kLayerGroup;
}

void Layer::SetMissingComponent(MissingComponent missing) {
  missing_ = std::make_unique<MissingComponent>(std::move(missing));
}

void Layer::SetFileExtras(FileExtras extras) {
  // Empty extras are stored as null, so Extras() returns null rather than an empty record.
  if (extras.Empty()) {
    extras_.reset();
  } else {
    extras_ = std::make_unique<FileExtras>(std::move(extras));
  }
}

int32_t Layer::GetProperties(PropertySet* set) {
  if (kind_ == kLayerComponent && component_) {
    set->AddChoice("OnEquation", onEquation_.c_str(), kOnEquationPresets);
    component_->GetProperties(set);
    return 0;
  }
  if (kind_ == kLayerGroup && list_) {
    set->AddChoice("OnEquation", onEquation_.c_str(), kOnEquationPresets);
    set->AddInt("ClearEachFrame", clearEachFrame_, kClearNames);
    set->AddInt("OutputMode", outputMode_, kOutputModeNames);
    set->AddChoice("Rectangle", FormatRectangle(rectangle_).c_str(), kRectanglePresets);
    set->Add("TransparentColor", FormatTransparentColor(transparentColor_).c_str(), kPropertyText,
             "");
    return 0;
  }
  return -1;
}

void Layer::TakeEquation(const PropertySet* set) {
  // Resetting first means a set with no "OnEquation" returns the layer to always on; when several
  // entries carry the name, the last one wins.
  onEquation_ = kDefaultEquation;
  if (!set) return;
  for (int32_t i = 0; i < set->Size(); ++i) {
    const PropertyEntry& entry = set->entries[i];
    if (entry.Name() == "OnEquation") onEquation_ = entry.ValueThrough(kOnEquationPresets);
  }
}

int32_t Layer::SetProperties(PropertySet* set) {
  if (kind_ == kLayerComponent && component_) {
    TakeEquation(set);
    if (set) component_->SetProperties(set);
    Recompile();
    return 0;
  }
  if (kind_ == kLayerGroup && list_) {
    // Every group field goes back to its default before the set is read, so a property the set
    // omits does not keep its old value.
    outputMode_ = kOutputReplace;
    clearEachFrame_ = 0;
    ParseRectangle("0,0,1,1", &rectangle_);
    transparentColor_ = kNoTransparentColor;
    TakeEquation(set);
    for (int32_t i = 0; set && i < set->Size(); ++i) {
      const PropertyEntry& entry = set->entries[i];
      const std::string name = entry.Name();
      if (name == "OutputMode") {
        // Text without digits gives 0, the value the table stores for "Replace".
        outputMode_ = ParseDecimal(entry.ValueThrough(kOutputModeNames));
      } else if (name == "ClearEachFrame") {
        clearEachFrame_ = ParseDecimal(entry.ValueThrough(kClearNames));
      } else if (name == "Rectangle") {
        // On malformed text ParseRectangle leaves `out` alone, so the full-area default set above
        // stays.
        ParseRectangle(entry.ValueThrough(kRectanglePresets), &rectangle_);
      } else if (name == "TransparentColor") {
        transparentColor_ = ParseTransparentColor(entry.Value());
      }
    }
    list_->ClearLaidOut();
    Recompile();
    return 0;
  }
  // An empty layer still recompiles its unchanged equation before reporting -1.
  Recompile();
  return -1;
}

void Layer::Recompile() { expression_.Compile(onEquation_); }

int32_t Layer::Layout(const PixelRect& rect) {
  if (kind_ == kLayerComponent && component_) {
    return component_->SetRect(SondrelRect{rect.left, rect.top, rect.right, rect.bottom});
  }
  if (kind_ == kLayerGroup && list_) return list_->Layout(rect);
  return -1;
}

int32_t Layer::Render(::FrameBuffer* target, ::PlayDataReader* reader) {
  // An isolated layer does not evaluate its equation at all, so variables such as a lasting
  // countdown stay frozen.
  if (isolated_) return -1;
  // The hot path of every frame: the variables are set and read through
  // their cells, nothing is looked up by name or allocated.
  const int32_t beat = reader ? reader->GetValue(kPlayValueBeat) : 0;
  const int32_t levelChange = reader ? reader->GetValue(kPlayValueLevelChange) : 0;
  *beatCell_ = static_cast<float>(beat);
  *impactCell_ = levelChange > kImpactThreshold ? 1.0f : 0.0f;
  expression_.Evaluate();
  // Written as !(x > 0) so a NaN result counts as off.
  if (!(*onCell_ > 0)) return -1;

  if (kind_ == kLayerComponent && component_) return RenderComponent(target, reader);
  if (kind_ == kLayerGroup && list_) return RenderGroup(target, reader);
  return -1;
}

int32_t Layer::RenderComponent(::FrameBuffer* target, ::PlayDataReader* reader) {
  const DrawClock::time_point started = DrawClock::now();
  int32_t result = -1;
  std::string failure;
  bool failed = false;
  try {
    result = component_->Render(target, reader);
  } catch (...) {
    failed = true;
    failure = DescribeCurrentException();
  }
  const double ms = MillisecondsSince(started);
  CountDrawTime(ms);
  if (failed) {
    // The count resets on any success, so throw, throw, success, throw leaves it at 1; only the
    // third throw in a row isolates.
    if (++failuresInRow_ >= kFailuresToIsolate) {
      Isolate("threw on " + std::to_string(failuresInRow_) + " frames in a row: " + failure);
    }
    return -1;
  }
  failuresInRow_ = 0;
  // The first frame is exempt: components make their buffers and tables then.
  const double limit = owner_ ? owner_->LayerTimeLimitMs() : 0;
  // CountDrawTime has already counted this frame, so the first frame has framesDrawn_ of 1 and is
  // exempt; the frame that trips the limit still returns its result.
  if (limit > 0 && framesDrawn_ > 1 && ms > limit) {
    Isolate("took " + FormatNumber(ms, 1) + " ms, over the " + FormatNumber(limit, -1) +
            " ms limit");
  }
  return result;
}

int32_t Layer::RenderGroup(::FrameBuffer* target, ::PlayDataReader* reader) {
  const DrawClock::time_point started = DrawClock::now();
  FrameBuffer& own = list_->Buffer();
  // A list laid out already leaves the clearing to the children's turn,
  // when it can tell whether the first one replaces every pixel.
  const bool clear = clearEachFrame_ != 0;
  // Clear set and not laid out: the buffer is cleared here and the list is told not to clear.
  // Clear set and laid out: the list clears during the children's turn. Clear not set: neither.
  const bool clearFirst = clear && !list_->LaidOut();
  if (clearFirst) list_->ClearBuffer();
  SondrelSize targetSize{};
  target->GetSize(&targetSize);
  const int32_t result =
      list_->Render(reader, PixelRect{0, 0, targetSize.cx, targetSize.cy}, clear && !clearFirst);
  // Checked after the list's Render; when it is not laid out nothing is composited and `target`
  // stays untouched.
  if (list_->LaidOut()) {
    SondrelSize ownSize{};
    own.GetSize(&ownSize);
    CompositeGroup(static_cast<uint32_t*>(target->GetBits(0)), targetSize.cx, targetSize.cy,
                   static_cast<const uint32_t*>(own.GetBits(0)), ownSize.cx, ownSize.cy,
                   list_->Rect(), outputMode_, transparentColor_, list_->Threads());
  }
  CountDrawTime(MillisecondsSince(started));
  return result;
}

bool Layer::ReplacesWholeTarget(int32_t width, int32_t height) const {
  if (kind_ != kLayerGroup || !list_ || !list_->LaidOut()) return false;
  if (outputMode_ != kOutputReplace || transparentColor_ != kNoTransparentColor) return false;
  const PixelRect& rect = list_->Rect();
  return rect.left == 0 && rect.top == 0 && rect.right == width && rect.bottom == height;
}

void Layer::CountDrawTime(double ms) {
  ++framesDrawn_;
  // The plain mean while there are few frames, then an exponential one that
  // forgets a slow start and follows changes within a second or so.
  const double weight = 1.0 / static_cast<double>(std::min<uint64_t>(framesDrawn_, kMeanFrames));
  meanDrawMs_ += (ms - meanDrawMs_) * weight;
  worstDrawMs_ = std::max(worstDrawMs_, ms);
}

void Layer::Isolate(std::string reason) {
  // The state is set before the owner is told, so LayerIsolated already sees Isolated() true and
  // the reason.
  isolated_ = true;
  isolationReason_ = std::move(reason);
  if (owner_) owner_->LayerIsolated(*this);
}

void Layer::Reinstate() {
  // framesDrawn_ is not reset, so the first-frame exemption does not return: a reinstated layer
  // over the limit on its next frame is isolated again.
  isolated_ = false;
  isolationReason_.clear();
  failuresInRow_ = 0;
}

std::string LayerPath(const Layer& layer) {
  std::string path;
  // Climbs while the parent holds a list, prepending each index: a layer at index 0 inside the
  // root's layer at index 2 gives "0", then "2.0".
  for (const Layer* at = &layer; at->Parent() && at->Parent()->List(); at = at->Parent()) {
    const int32_t index = at->Parent()->List()->IndexOf(at);
    if (index < 0) return std::string();
    path.insert(0, path.empty() ? std::to_string(index) : std::to_string(index) + ".");
  }
  return path;
}

}  // namespace sondrel

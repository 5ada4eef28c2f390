// Track Text: one line of text in the rectangle, a fixed prefix followed by
// one of the track fields that the player describes the playing file with.
#include <cstdio>
#include <iterator>
#include <string>

#include "plugins/basic/basic_effects.h"
#include "plugins/fxkit/effect.h"

namespace sondrel {
namespace {

// "Field": the reader's track field index; what each one holds is the
// player's.
constexpr PropertyChoice kFieldChoices[] = {
    {"Field 0", "0"}, {"Field 1", "1"}, {"Field 2", "2"},   {"Field 3", "3"},
    {"Field 4", "4"}, {"Field 5", "5"}, {"Field 6", "6"},   {"Field 7", "7"},
    {"Field 8", "8"}, {"Field 9", "9"}, {"Field 10", "10"},
};
constexpr PropertyChoice kAlignChoices[] = {
    {"Left", "0"},
    {"Center", "1"},
    {"Right", "2"},
};
constexpr PropertyChoice kPositionChoices[] = {
    {"Top", "0"},
    {"Middle", "1"},
    {"Bottom", "2"},
};
// "Size": the font's height in pixels.
constexpr PropertyChoice kSizeChoices[] = {
    {"12", "12"}, {"16", "16"}, {"24", "24"}, {"32", "32"}, {"48", "48"},
};
constexpr uint32_t kAlignFormats[] = {kSondrelTextLeft, kSondrelTextCenter, kSondrelTextRight};
constexpr uint32_t kPositionFormats[] = {kSondrelTextTop, kSondrelTextVCenter, kSondrelTextBottom};
constexpr SondrelColor kDefaultColor = 0xFFFFFF;
constexpr int32_t kDefaultSize = 16;
constexpr int32_t kMinSize = 4;
constexpr int32_t kMaxSize = 512;
constexpr int32_t kLastField = kPlayTrackFieldCount - 1;
// Longer lines are cut; a line of this length is wider than any picture.
constexpr size_t kMaxLineBytes = 1024;
// The prefix is kept as given; the line cuts it.
constexpr size_t kUnlimited = std::string::npos;

class TrackText final : public fx::Effect {
 public:
  TrackText() {
    IgnoreIntsOutOfRange();
    ColorProperty("Color", &color_);
    IntProperty("Field", &field_, 0, kLastField, kFieldChoices,
                static_cast<int32_t>(std::size(kFieldChoices)), kPropertyChoiceOnly);
    TextProperty("Prefix", &prefix_, kUnlimited);
    IntProperty("Size", &size_, kMinSize, kMaxSize, kSizeChoices,
                static_cast<int32_t>(std::size(kSizeChoices)));
    IntProperty("Align", &align_, 0, 2, kAlignChoices,
                static_cast<int32_t>(std::size(kAlignChoices)), kPropertyChoiceOnly);
    IntProperty("Position", &position_, 0, 2, kPositionChoices,
                static_cast<int32_t>(std::size(kPositionChoices)), kPropertyChoiceOnly);
  }

 protected:
  // The line is laid out in the whole rectangle; the device context cuts it
  // to the bitmap.
  void Draw(const fx::Pixels&, const fx::Area&, const fx::Music& music,
            FrameBuffer* target) override {
    DeviceContext* dc = target->GetDC(0);
    if (dc == nullptr || music.reader == nullptr) {
      return;
    }
    // The field is null until the player has described a track.
    const char* field = music.reader->GetTrackField(field_);
    std::snprintf(line_, sizeof line_, "%s%s", prefix_.c_str(), field != nullptr ? field : "");
    if (line_[0] == '\0') {
      return;
    }
    dc->SelectFont(nullptr, size_, kSondrelWeightNormal);
    dc->SetTextColor(color_);
    dc->SetBkMode(kSondrelTransparent);
    SondrelRect rect = rect_;
    dc->DrawText(line_, -1, &rect,
                 kSondrelTextSingleLine | kAlignFormats[align_] | kPositionFormats[position_]);
  }

 private:
  SondrelColor color_ = kDefaultColor;
  int32_t field_ = 0;
  std::string prefix_;
  int32_t size_ = kDefaultSize;
  int32_t align_ = 0;
  int32_t position_ = 0;
  char line_[kMaxLineBytes] = {};
};

}  // namespace

Component* NewTrackText() { return new TrackText; }

}  // namespace sondrel

// The component pack under random property sets: every effect, its own
// property names with values built from the input (numbers, choices, texts,
// absurd values), random rectangles and frame sizes, beats and play data. No
// input may make an effect crash, hang or touch memory outside the buffer.
//
// Input: byte 0 picks the effect; bytes 1 and 2 the frame size (1 to 96
// each); bytes 3 to 6 the rectangle's offsets; byte 7 the number of frames
// (1 to 4) and the beats; byte 8 fills the play data; the rest gives each
// property of the effect, in order, a value: a selector byte then, for texts,
// bytes up to a 0 byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/frame_buffer.h"
#include "components/component_catalogue.h"
#include "playdata/tests/fake_play_data_reader.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr size_t kHeaderBytes = 9;
constexpr int32_t kMaxSide = 96;
const char* const kLibraries[] = {"zfx_render.so", "zfx_motion.so", "zfx_colour.so",
                                  "zfx_buffer.so"};
const char* const kNumbers[] = {"0",     "1",   "-1",  "7",       "255", "1e30",
                                "-1e30", "nan", "inf", "1000000", "0.5", "-0"};

// A level change, the beat that the input asks for, and text in every other
// track field.
sondrel::FakePlayDataReader FuzzReader() {
  sondrel::FakePlayDataReader reader;
  reader.SetAllValues(-1);
  reader.values[kPlayValueLevelChange] = 120;
  reader.values[kPlayValueBeat] = 0;
  for (int32_t i = 1; i < kPlayTrackFieldCount; i += 2) reader.fields[i] = "Field text";
  return reader;
}

sondrel::ComponentCatalogue& Catalogue() {
  static sondrel::ComponentCatalogue* catalogue = [] {
    auto* made = new sondrel::ComponentCatalogue;
    std::vector<std::string> paths;
    for (const char* library : kLibraries)
      paths.push_back(std::string(SONDREL_MODULE_DIR) + "/" + library);
    made->LoadLibraries(paths);
    return made;
  }();
  return *catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sondrel::ComponentCatalogue& catalogue = Catalogue();
  if (size < kHeaderBytes || catalogue.Count() == 0) return 0;
  Component* component = nullptr;
  catalogue.Create(data[0] % catalogue.Count(), &component);
  if (component == nullptr) return 0;

  // The effect's own names, with values chosen by the input.
  auto own = std::make_unique<PropertySet>();
  component->GetProperties(own.get());
  auto set = std::make_unique<PropertySet>();
  size_t at = kHeaderBytes;
  for (int32_t i = 0; i < own->Size() && at < size; ++i) {
    const std::string name = own->entries[i].Name();
    const uint8_t selector = data[at++];
    std::string value;
    if (selector < 64) {
      value = kNumbers[selector % std::size(kNumbers)];
    } else if (selector < 128) {
      // One of its choices, by stored value.
      const std::string choices = own->entries[i].Choices();
      size_t start = 0;
      for (int k = selector % 8; k > 0 && start < choices.size(); --k) {
        const size_t bar = choices.find('|', start);
        start = bar == std::string::npos ? choices.size() : bar + 1;
      }
      value = choices.substr(start, choices.find('|', start) - start);
    } else {
      while (at < size && data[at] != 0) value += static_cast<char>(data[at++]);
      ++at;
    }
    set->Add(name.c_str(), value.c_str(), kPropertyText, nullptr);
  }
  component->SetProperties(set.get());

  const int32_t width = 1 + data[1] % kMaxSide, height = 1 + data[2] % kMaxSide;
  sondrel::FrameBuffer buffer;
  if (buffer.Create(width, height, 1) == 0) {
    auto* bits = static_cast<uint32_t*>(buffer.GetBits(0));
    for (int32_t i = 0; i < width * height; ++i)
      bits[i] = static_cast<uint32_t>(i * 0x9E3779B1u) & 0xFFFFFF;
    const auto offset = [](uint8_t byte) {
      return static_cast<int32_t>(static_cast<int8_t>(byte)) / 8;
    };
    component->SetRect(
        {offset(data[3]), offset(data[4]), width + offset(data[5]), height + offset(data[6])});
    sondrel::FakePlayDataReader reader = FuzzReader();
    std::memset(&reader.audio, data[8], sizeof reader.audio);
    const int32_t frames = 1 + (data[7] & 3);
    for (int32_t k = 0; k < frames; ++k) {
      reader.values[kPlayValueBeat] = (data[7] >> (2 + k)) & 1;
      component->Render(&buffer, &reader);
    }
  }
  component->Destroy(1);
  return 0;
}

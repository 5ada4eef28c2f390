// zfx_basic under arbitrary properties (as a visualization file hands them
// over), layout rectangles, bitmap sizes and play data: no input may make an
// effect crash, hang or touch memory outside the frame buffer.
//
// Input: byte 0 picks the effect; bytes 1 to 8 are the rectangle (four
// little-endian 16-bit signed values); bytes 9 and 10 the bitmap size (1 to
// 64 each); byte 11 fills the samples and spectra; the rest is lines of
// "Name=Value" handed to SetProperties.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bitmap/frame_buffer.h"
#include "components/component_catalogue.h"
#include "playdata/tests/fake_play_data_reader.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr int32_t kMaxSide = 64;

// A beat on every frame and text in every track field.
sondrel::FakePlayDataReader FuzzReader() {
  sondrel::FakePlayDataReader reader;
  reader.SetAllValues(-1);
  reader.values[kPlayValueBeat] = 1;
  for (const char*& field : reader.fields) field = "Field text";
  return reader;
}

sondrel::ComponentCatalogue& Catalogue() {
  static sondrel::ComponentCatalogue* catalogue = [] {
    auto* made = new sondrel::ComponentCatalogue;
    made->LoadLibraries({std::string(SONDREL_MODULE_DIR) + "/zfx_basic.so"});
    return made;
  }();
  return *catalogue;
}

int16_t Read16(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sondrel::ComponentCatalogue& catalogue = Catalogue();
  if (size < kHeaderBytes || catalogue.Count() == 0) {
    return 0;
  }
  Component* component = nullptr;
  catalogue.Create(data[0] % catalogue.Count(), &component);
  if (component == nullptr) {
    return 0;
  }

  auto set = std::make_unique<PropertySet>();
  std::string_view text(reinterpret_cast<const char*>(data + kHeaderBytes), size - kHeaderBytes);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const size_t equals = line.find('=');
    const std::string name(line.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? "" : line.substr(equals + 1));
    set->Add(name.c_str(), value.c_str(), kPropertyText, nullptr);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  component->SetProperties(set.get());

  sondrel::FrameBuffer buffer;
  buffer.Create(1 + data[9] % kMaxSide, 1 + data[10] % kMaxSide, 1);
  sondrel::FakePlayDataReader reader = FuzzReader();
  std::memset(&reader.audio, data[11], sizeof reader.audio);
  component->SetRect({Read16(data + 1), Read16(data + 3), Read16(data + 5), Read16(data + 7)});
  component->Render(&buffer, &reader);
  component->Render(&buffer, &reader);

  // What the component reports, in both forms, goes back in unchanged.
  for (const int32_t friendly : {0, 1}) {
    auto round = std::make_unique<PropertySet>();
    round->friendly = friendly;
    component->GetProperties(round.get());
    component->SetProperties(round.get());
  }
  component->Render(&buffer, &reader);
  component->Destroy(1);
  return 0;
}

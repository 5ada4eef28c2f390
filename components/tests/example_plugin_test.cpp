// The SDK's example plug-in, loaded by the catalogue like any other, so that
// the example plug-in authors start from keeps working.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/component_catalogue.h"
#include "playdata/tests/fake_play_data_reader.h"

namespace sondrel {
namespace {

// A one-bitmap buffer over plain memory.
class FakeFrameBuffer final : public ::FrameBuffer {
 public:
  FakeFrameBuffer(int32_t width, int32_t height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width * height)) {}
  void* GetBits(int32_t offset) override { return offset == 0 ? pixels_.data() : nullptr; }
  DeviceContext* GetDC(int32_t) override { return nullptr; }
  SondrelSize* GetSize(SondrelSize* out) override {
    *out = {width_, height_};
    return out;
  }
  int32_t Advance() override { return 0; }
  void Destroy(uint32_t) override {}

  void Clear() { std::fill(pixels_.begin(), pixels_.end(), 0u); }
  // Column x of row y counted from the top.
  uint32_t At(int32_t x, int32_t y) const { return pixels_[(height_ - 1 - y) * width_ + x]; }

 private:
  int32_t width_;
  int32_t height_;
  std::vector<uint32_t> pixels_;
};

TEST(ExamplePluginTest, BeatFlashFillsItsRectangleOnABeatAndFades) {
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({std::string(COMPONENTS_TEST_PLUGIN_DIR) + "zfx_example.so"});
  ASSERT_EQ(catalogue.Count(), 1);
  Component* raw = nullptr;
  catalogue.Create(0, &raw);
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<Component, void (*)(Component*)> flash(raw, [](Component* c) { c->Destroy(1); });
  EXPECT_STREQ(flash->name, "Beat Flash");

  // The friendly form names the decay; a display name is taken back.
  auto set = std::make_unique<PropertySet>();
  set->friendly = 1;
  flash->GetProperties(set.get());
  ASSERT_EQ(set->Size(), 2);
  EXPECT_EQ(set->entries[1].Value(), "Medium");
  EXPECT_EQ(set->entries[1].Choices(), "Short|Medium|Long|");
  set->Clear();
  set->Add("Decay", "Short", kPropertyText, nullptr);
  set->Add("Color", "0x00FF00", kPropertyText, nullptr);
  flash->SetProperties(set.get());

  // A beat, then two quiet frames: full colour, half, nothing.
  FakeFrameBuffer buffer(4, 3);
  FakePlayDataReader reader;
  reader.SetAllValues(-1);
  int32_t& beat = reader.values[kPlayValueBeat];
  beat = 1;
  flash->SetRect({1, 1, 10, 10});
  const uint32_t expected[] = {0x00FF00, 0x007F00, 0x000000};
  for (const uint32_t color : expected) {
    buffer.Clear();
    flash->Render(&buffer, &reader);
    beat = 0;
    EXPECT_EQ(buffer.At(3, 2), color);  // inside, the rectangle cut to the bitmap
    EXPECT_EQ(buffer.At(0, 0), 0u);     // outside
  }
  beat = 1;
  flash->Render(&buffer, &reader);
  EXPECT_EQ(buffer.At(1, 1), 0x00FF00u);
}

}  // namespace
}  // namespace sondrel

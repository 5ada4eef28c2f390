// zfx_basic as the engine sees it: loaded by the catalogue from the module
// folder, driven through the Component slots, drawing into real frame
// buffers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap/frame_buffer.h"
#include "components/component_catalogue.h"
#include "playdata/tests/fake_play_data_reader.h"

namespace sondrel {
namespace {

constexpr char kSpectrum[] = "{3B8E5F2A-91C4-4D7E-B6A1-0C5D2E8F4A17}";
constexpr char kOscilloscope[] = "{7D2C4A91-5E3B-4F86-A0D9-8B1E6C3F2A54}";
constexpr char kTrackText[] = "{C41F8B3E-2A6D-4E95-8F07-D3B5A9E1C628}";
constexpr char kFadeOut[] = "{5A9D3E7C-0B2F-4A81-9C64-E7F1B8D2A395}";
constexpr char kBlur[] = "{E2B76C14-8F3A-4D59-A1E8-4C9D0B6F7E23}";
constexpr char kClearScreen[] = "{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}";

// A reader with data set by the test: no beat, and no other value known.
FakePlayDataReader QuietReader() {
  FakePlayDataReader reader;
  reader.SetAllValues(-1);
  reader.values[kPlayValueBeat] = 0;
  return reader;
}

struct ComponentDestroyer {
  void operator()(Component* component) const { component->Destroy(1); }
};
using ComponentPtr = std::unique_ptr<Component, ComponentDestroyer>;

class BasicEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_.LoadLibraries({std::string(SONDREL_MODULE_DIR) + "/zfx_basic.so"});
    ASSERT_EQ(catalogue_.Count(), 6) << "zfx_basic.so not built or not loadable";
  }

  ComponentPtr Create(const char* guid) {
    Component* component = nullptr;
    catalogue_.CreateByGuid(guid, &component);
    return ComponentPtr(component);
  }

  // A 1-bitmap buffer of `width` x `height` with every pixel `fill`.
  static std::unique_ptr<FrameBuffer> NewBuffer(int32_t width, int32_t height, uint32_t fill = 0) {
    auto buffer = std::make_unique<FrameBuffer>();
    EXPECT_EQ(buffer->Create(width, height, 1), 0);
    auto* bits = static_cast<uint32_t*>(buffer->GetBits(0));
    std::fill(bits, bits + width * height, fill);
    return buffer;
  }

  // The pixel at column x of row y counted from the top.
  static uint32_t Pixel(FrameBuffer& buffer, int32_t x, int32_t y) {
    SondrelSize size{};
    buffer.GetSize(&size);
    return static_cast<const uint32_t*>(buffer.GetBits(0))[(size.cy - 1 - y) * size.cx + x];
  }
  static void SetPixel(FrameBuffer& buffer, int32_t x, int32_t y, uint32_t value) {
    SondrelSize size{};
    buffer.GetSize(&size);
    static_cast<uint32_t*>(buffer.GetBits(0))[(size.cy - 1 - y) * size.cx + x] = value;
  }

  static std::map<std::string, std::string> Values(Component* component, int32_t friendly) {
    auto set = std::make_unique<PropertySet>();
    set->friendly = friendly;
    component->GetProperties(set.get());
    std::map<std::string, std::string> values;
    for (int32_t i = 0; i < set->Size(); ++i) {
      values[set->entries[i].Name()] = set->entries[i].Value();
    }
    return values;
  }

  static void Set(Component* component, const std::string& name, const std::string& value) {
    auto set = std::make_unique<PropertySet>();
    set->Add("OnEquation", "on=1", kPropertyText, nullptr);
    set->Add(name.c_str(), value.c_str(), kPropertyText, nullptr);
    component->SetProperties(set.get());
  }

  ComponentCatalogue catalogue_;
  FakePlayDataReader reader_ = QuietReader();
};

// ---------------------------------------------------------------------------
// The library's types and their properties
// ---------------------------------------------------------------------------

TEST_F(BasicEffectsTest, DescribesSixTypesInTheirCategories) {
  const struct {
    const char* guid;
    const char* name;
    int32_t category;
  } expected[] = {
      {kSpectrum, "Spectrum Analyser", 0},
      {kOscilloscope, "Oscilloscope", 0},
      {kTrackText, "Track Text", 0},
      {kFadeOut, "Fade Out", 1},
      {kBlur, "Blur", 1},
      {kClearScreen, "Clear Screen", 2},
  };
  for (int32_t i = 0; i < 6; ++i) {
    const ComponentInfo* record = catalogue_.RecordAt(i);
    EXPECT_STREQ(record->guid, expected[i].guid);
    EXPECT_STREQ(record->name, expected[i].name);
    EXPECT_EQ(record->category, expected[i].category);
    ComponentPtr component = Create(expected[i].guid);
    ASSERT_NE(component, nullptr) << expected[i].name;
    EXPECT_STREQ(component->name, expected[i].name);
  }
}

TEST_F(BasicEffectsTest, PropertiesUseTheirKindsAndChoices) {
  struct Row {
    const char* name;
    const char* value;
    int32_t kind;
    const char* choices;
  };
  const struct {
    const char* guid;
    std::vector<Row> rows;
  } cases[] = {
      {kSpectrum,
       {{"Color", "0x00FF80", kPropertyText, ""},
        {"Bars", "32", kPropertyChoiceOrText, "8|16|32|64|"},
        {"Channel", "2", kPropertyChoiceOnly, "0|1|2|"},
        {"Falloff", "12", kPropertyChoiceOrText, "4|12|32|255|"}}},
      {kOscilloscope,
       {{"Color", "0xFFFFFF", kPropertyText, ""},
        {"Channel", "0", kPropertyChoiceOnly, "0|1|"},
        {"Scale", "100", kPropertyChoiceOrText, "50|100|200|400|"}}},
      {kTrackText,
       {{"Color", "0xFFFFFF", kPropertyText, ""},
        {"Field", "0", kPropertyChoiceOnly, "0|1|2|3|4|5|6|7|8|9|10|"},
        {"Prefix", "", kPropertyText, ""},
        {"Size", "16", kPropertyChoiceOrText, "12|16|24|32|48|"},
        {"Align", "0", kPropertyChoiceOnly, "0|1|2|"},
        {"Position", "0", kPropertyChoiceOnly, "0|1|2|"}}},
      {kFadeOut, {{"Amount", "16", kPropertyChoiceOrText, "4|16|64|256|"}}},
      {kBlur, {{"Radius", "1", kPropertyChoiceOrText, "1|2|3|4|"}}},
      {kClearScreen, {{"Color", "0x000000", kPropertyText, ""}}},
  };
  for (const auto& c : cases) {
    ComponentPtr component = Create(c.guid);
    auto set = std::make_unique<PropertySet>();
    component->GetProperties(set.get());
    ASSERT_EQ(set->Size(), static_cast<int32_t>(c.rows.size())) << c.guid;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const PropertyEntry& entry = set->entries[i];
      EXPECT_EQ(entry.Name(), c.rows[i].name) << c.guid;
      EXPECT_EQ(entry.Value(), c.rows[i].value) << c.rows[i].name;
      EXPECT_EQ(entry.kind, c.rows[i].kind) << c.rows[i].name;
      EXPECT_EQ(entry.Choices(), c.rows[i].choices) << c.rows[i].name;
    }
  }
}

TEST_F(BasicEffectsTest, SetValuesAreKeptAndBadOnesIgnored) {
  struct Case {
    const char* guid;
    const char* name;
    const char* value;   // as the editor or a file hands it over
    const char* stored;  // what GetProperties gives back with friendly 0
    const char* shown;   // and with friendly 1
  };
  const Case cases[] = {
      // Colours: "0xRRGGBB" text, case-free digits, "0x" optional.
      {kClearScreen, "Color", "0xff8000", "0xFF8000", "0xFF8000"},
      {kClearScreen, "Color", "12ab", "0x0012AB", "0x0012AB"},
      {kClearScreen, "Color", "red", "0x000000", "0x000000"},
      {kClearScreen, "Color", "0x1000000", "0x000000", "0x000000"},
      {kClearScreen, "Color", "0x", "0x000000", "0x000000"},
      // Choices by stored value or display name; typed values in range.
      {kSpectrum, "Channel", "Second", "1", "Second"},
      {kSpectrum, "Channel", "1", "1", "Second"},
      {kSpectrum, "Channel", "3", "2", "Both"},
      {kSpectrum, "Bars", "100", "100", "100"},
      {kSpectrum, "Bars", "0", "32", "32"},
      {kSpectrum, "Bars", "257", "32", "32"},
      {kSpectrum, "Falloff", "Slow", "4", "Slow"},
      {kOscilloscope, "Scale", "250", "250", "250"},
      {kOscilloscope, "Scale", "99999999999", "100", "100"},
      {kTrackText, "Field", "Field 10", "10", "Field 10"},
      {kTrackText, "Field", "11", "0", "Field 0"},
      {kTrackText, "Field", "-1", "0", "Field 0"},
      {kTrackText, "Prefix", "Now playing: ", "Now playing: ", "Now playing: "},
      {kTrackText, "Align", "Right", "2", "Right"},
      {kTrackText, "Size", "12x", "16", "16"},
      {kFadeOut, "Amount", "Full", "256", "Full"},
      {kFadeOut, "Amount", "0", "0", "0"},
      {kFadeOut, "Amount", "", "16", "Medium"},
      {kBlur, "Radius", "32", "32", "32"},
      {kBlur, "Radius", "33", "1", "1"},
  };
  for (const Case& c : cases) {
    ComponentPtr component = Create(c.guid);
    Set(component.get(), c.name, c.value);
    EXPECT_EQ(Values(component.get(), 0)[c.name], c.stored) << c.name << " " << c.value;
    EXPECT_EQ(Values(component.get(), 1)[c.name], c.shown) << c.name << " " << c.value;
  }

  // A set naming one property leaves the others as they were.
  ComponentPtr spectrum = Create(kSpectrum);
  Set(spectrum.get(), "Bars", "16");
  Set(spectrum.get(), "Color", "0x102030");
  const auto values = Values(spectrum.get(), 0);
  EXPECT_EQ(values.at("Bars"), "16");
  EXPECT_EQ(values.at("Color"), "0x102030");
}

TEST_F(BasicEffectsTest, UnloadAllUnmapsTheLibrary) {
  const std::string path = std::string(SONDREL_MODULE_DIR) + "/zfx_basic.so";
  const auto mapped = [&] {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
      dlclose(handle);
    }
    return handle != nullptr;
  };
  EXPECT_TRUE(mapped());
  catalogue_.UnloadAll();
  EXPECT_FALSE(mapped());
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

TEST_F(BasicEffectsTest, ClearScreenFillsItsRectangleCountedFromTheTop) {
  auto buffer = NewBuffer(4, 3, 0x111111);
  ComponentPtr clear = Create(kClearScreen);
  Set(clear.get(), "Color", "0xABCDEF");
  clear->SetRect({1, 0, 3, 2});
  clear->Render(buffer.get(), &reader_);
  const uint32_t expected[3][4] = {
      {0x111111, 0xABCDEF, 0xABCDEF, 0x111111},
      {0x111111, 0xABCDEF, 0xABCDEF, 0x111111},
      {0x111111, 0x111111, 0x111111, 0x111111},
  };
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(Pixel(*buffer, x, y), expected[y][x]) << x << "," << y;
    }
  }
}

TEST_F(BasicEffectsTest, FadeOutScalesEveryChannel) {
  const struct {
    const char* amount;
    uint32_t before;
    uint32_t after;
  } cases[] = {
      {"128", 0xFF8040, 0x7F4020},  // half
      {"Full", 0xFFFFFF, 0x000000},
      {"0", 0x123456, 0x123456},
      {"Slow", 0x010101, 0x000000},  // small values reach black
  };
  for (const auto& c : cases) {
    auto buffer = NewBuffer(2, 2, c.before);
    ComponentPtr fade = Create(kFadeOut);
    Set(fade.get(), "Amount", c.amount);
    fade->SetRect({0, 0, 1, 2});
    fade->Render(buffer.get(), &reader_);
    EXPECT_EQ(Pixel(*buffer, 0, 0), c.after) << c.amount;
    EXPECT_EQ(Pixel(*buffer, 0, 1), c.after) << c.amount;
    EXPECT_EQ(Pixel(*buffer, 1, 0), c.before) << c.amount;  // outside the rectangle
  }
}

TEST_F(BasicEffectsTest, BlurAveragesABoxWithinTheRectangle) {
  // One blue pixel of 90 in the middle of a 3 x 3 rectangle: rows first,
  // then columns, each box holding only the pixels inside the rectangle.
  auto buffer = NewBuffer(4, 4, 0);
  SetPixel(*buffer, 1, 1, 90);
  SetPixel(*buffer, 3, 3, 0xFFFFFF);  // outside the rectangle: untouched
  ComponentPtr blur = Create(kBlur);
  blur->SetRect({0, 0, 3, 3});
  blur->Render(buffer.get(), &reader_);
  const uint32_t expected[3][3] = {{22, 15, 22}, {15, 10, 15}, {22, 15, 22}};
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(Pixel(*buffer, x, y), expected[y][x]) << x << "," << y;
    }
  }
  EXPECT_EQ(Pixel(*buffer, 3, 3), 0xFFFFFFu);
  EXPECT_EQ(Pixel(*buffer, 3, 1), 0u);

  // A vertical edge spreads only downwards and upwards, never sideways.
  auto column = NewBuffer(1, 3, 0);
  SetPixel(*column, 0, 0, 0x00FF00);
  blur->SetRect({0, 0, 1, 3});
  blur->Render(column.get(), &reader_);
  EXPECT_EQ(Pixel(*column, 0, 0), 0x007F00u);  // (255 + 0) / 2
  EXPECT_EQ(Pixel(*column, 0, 1), 0x005500u);  // 255 / 3
  EXPECT_EQ(Pixel(*column, 0, 2), 0x000000u);
}

// The box filter written the plain way: for every pixel of `area`, the
// mean of each channel over the pixels of the box that lie in `area`,
// rounded down; along the rows first, then along the columns of that
// result. `pixels` holds `width` columns a row, rows from the top; the top
// byte of a blurred pixel becomes 0.
std::vector<uint32_t> ReferenceBlur(std::vector<uint32_t> pixels, int32_t width,
                                    const SondrelRect& area, int32_t radius) {
  for (const bool alongRows : {true, false}) {
    const std::vector<uint32_t> before = pixels;
    for (int32_t y = area.top; y < area.bottom; ++y) {
      for (int32_t x = area.left; x < area.right; ++x) {
        uint32_t sums[3] = {};
        uint32_t count = 0;
        for (int32_t d = -radius; d <= radius; ++d) {
          const int32_t bx = alongRows ? x + d : x;
          const int32_t by = alongRows ? y : y + d;
          if (bx < area.left || bx >= area.right || by < area.top || by >= area.bottom) {
            continue;
          }
          const uint32_t pixel = before[by * width + bx];
          for (int channel = 0; channel < 3; ++channel) {
            sums[channel] += pixel >> (8 * channel) & 0xFF;
          }
          ++count;
        }
        pixels[y * width + x] = (sums[2] / count) << 16 | (sums[1] / count) << 8 | sums[0] / count;
      }
    }
  }
  return pixels;
}

TEST_F(BasicEffectsTest, BlurMatchesThePlainBoxFilterForEveryRadius) {
  // Odd sizes so that no row is a whole number of 128-bit registers; every
  // rectangle runs on the same component, so a frame cannot lean on what
  // the one before left behind.
  constexpr int32_t kWidth = 37;
  constexpr int32_t kHeight = 23;
  const SondrelRect rects[] = {
      {0, 0, kWidth, kHeight},  // the whole bitmap
      {3, 2, 34, 19},           // inside, odd in both directions
      {-4, 15, 12, 40},         // across the left and bottom edges
      {5, 0, 6, kHeight},       // one column: a box of one along the rows
      {0, 7, kWidth, 8},        // one row: a box of one along the columns
      {30, 1, 35, 4},           // narrower and lower than most boxes
  };
  std::mt19937 random(20240601);
  // 33 lies out of range: the radius stays 1.
  for (int32_t radius = 1; radius <= 33; ++radius) {
    ComponentPtr blur = Create(kBlur);
    Set(blur.get(), "Radius", std::to_string(radius));
    for (const SondrelRect& rect : rects) {
      auto buffer = NewBuffer(kWidth, kHeight);
      std::vector<uint32_t> pixels(kWidth * kHeight);
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          // Every fifth column has a top byte, which blurring drops.
          const uint32_t mask = x % 5 == 0 ? 0xFFFFFFFFu : 0x00FFFFFFu;
          const uint32_t value = static_cast<uint32_t>(random()) & mask;
          pixels[y * kWidth + x] = value;
          SetPixel(*buffer, x, y, value);
        }
      }
      const SondrelRect area{std::max(rect.left, 0), std::max(rect.top, 0),
                             std::min(rect.right, kWidth), std::min(rect.bottom, kHeight)};
      const std::vector<uint32_t> expected =
          ReferenceBlur(pixels, kWidth, area, radius <= 32 ? radius : 1);
      blur->SetRect(rect);
      blur->Render(buffer.get(), &reader_);
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          ASSERT_EQ(Pixel(*buffer, x, y), expected[y * kWidth + x])
              << "radius " << radius << ", rect " << rect.left << "," << rect.top << ","
              << rect.right << "," << rect.bottom << ", pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(BasicEffectsTest, SpectrumBarsRiseFromTheBottomAndFallBySteps) {
  constexpr uint32_t kColor = 0x00FF80;
  auto buffer = NewBuffer(8, 10, 0);
  ComponentPtr spectrum = Create(kSpectrum);
  Set(spectrum.get(), "Bars", "4");
  spectrum->SetRect({0, 0, 8, 10});
  std::memset(reader_.audio.firstSpectrum, 255, sizeof reader_.audio.firstSpectrum);
  std::memset(reader_.audio.secondSpectrum, 255, sizeof reader_.audio.secondSpectrum);
  spectrum->Render(buffer.get(), &reader_);
  // Full bars, two pixels wide, no gap below three.
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      ASSERT_EQ(Pixel(*buffer, x, y), kColor) << x << "," << y;
    }
  }

  // Silence: the bars fall by "Falloff" (12 of 255) per frame, so after one
  // frame they reach 243 / 255 of 10 rows, 9 rows.
  std::memset(&reader_.audio, 0, sizeof reader_.audio);
  auto next = NewBuffer(8, 10, 0);
  spectrum->Render(next.get(), &reader_);
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(Pixel(*next, x, 0), 0u) << x;
    EXPECT_EQ(Pixel(*next, x, 1), kColor) << x;
    EXPECT_EQ(Pixel(*next, x, 9), kColor) << x;
  }

  // One loud bin lights only the bar whose band holds it: bin 300 lies in
  // the last of four bands (107 to 512).
  Set(spectrum.get(), "Falloff", "None");
  reader_.audio.firstSpectrum[300] = 255;
  Set(spectrum.get(), "Channel", "First");
  auto single = NewBuffer(8, 10, 0);
  spectrum->Render(single.get(), &reader_);
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(Pixel(*single, x, 0), x >= 6 ? kColor : 0u) << x;
  }
}

TEST_F(BasicEffectsTest, OscilloscopeDrawsTheWaveAboutTheMiddle) {
  constexpr uint32_t kColor = 0xFFFFFF;
  const struct {
    int8_t sample;
    int32_t row;  // of a 16 x 8 rectangle: middle 4, half height 4
  } cases[] = {
      {0, 4},
      {127, 1},   // 4 * 127 / 128 = 3 above the middle
      {-128, 7},  // 4 below would leave the rectangle: cut to the last row
      {-64, 6},
  };
  for (const auto& c : cases) {
    std::memset(reader_.audio.first, c.sample, sizeof reader_.audio.first);
    auto buffer = NewBuffer(16, 8, 0);
    ComponentPtr scope = Create(kOscilloscope);
    scope->SetRect({0, 0, 16, 8});
    scope->Render(buffer.get(), &reader_);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        ASSERT_EQ(Pixel(*buffer, x, y), y == c.row ? kColor : 0u)
            << int{c.sample} << " " << x << "," << y;
      }
    }
  }

  // A jump between neighbouring samples is joined by a vertical run.
  for (int i = 0; i < kPlayBlockSamples; ++i) {
    reader_.audio.first[i] = i < kPlayBlockSamples / 2 ? 127 : -128;
  }
  auto buffer = NewBuffer(16, 8, 0);
  ComponentPtr scope = Create(kOscilloscope);
  scope->SetRect({0, 0, 16, 8});
  scope->Render(buffer.get(), &reader_);
  for (int32_t y = 1; y <= 7; ++y) {
    EXPECT_EQ(Pixel(*buffer, 8, y), kColor) << y;
  }
  EXPECT_EQ(Pixel(*buffer, 7, 7), 0u);
}

TEST_F(BasicEffectsTest, TrackTextDrawsTheFieldAndNothingWithoutOne) {
  ComponentPtr text = Create(kTrackText);
  Set(text.get(), "Field", "2");
  Set(text.get(), "Size", "24");
  text->SetRect({0, 0, 120, 30});
  const auto lit = [](FrameBuffer& buffer) {
    int count = 0;
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 120; ++x) {
        count += Pixel(buffer, x, y) != 0 ? 1 : 0;
      }
    }
    return count;
  };

  // Before the player described a track every field is null.
  auto empty = NewBuffer(120, 30, 0);
  text->Render(empty.get(), &reader_);
  EXPECT_EQ(lit(*empty), 0);

  reader_.fields[2] = "Hello";
  auto drawn = NewBuffer(120, 30, 0);
  text->Render(drawn.get(), &reader_);
  EXPECT_GT(lit(*drawn), 20);
  // Left and top by default: the right half stays dark.
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 100; x < 120; ++x) {
      ASSERT_EQ(Pixel(*drawn, x, y), 0u) << x << "," << y;
    }
  }
}

TEST_F(BasicEffectsTest, RectanglesOffTheBitmapAndEmptyBuffersDrawNothingAmiss) {
  // Every effect, with a bright reader, against rectangles that miss, cross
  // or exceed the bitmap; the sanitizer build catches any stray write.
  std::memset(reader_.audio.firstSpectrum, 255, sizeof reader_.audio.firstSpectrum);
  std::memset(reader_.audio.first, 127, sizeof reader_.audio.first);
  reader_.fields[0] = "Text";
  const SondrelRect rects[] = {
      {-50, -50, -10, -10},
      {10, 10, 50, 50},
      {-5, -5, 3, 3},
      {2, 2, 1, 1},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {0, 0, 0, 0},
  };
  for (const char* guid : {kSpectrum, kOscilloscope, kTrackText, kFadeOut, kBlur, kClearScreen}) {
    ComponentPtr component = Create(guid);
    for (const SondrelRect& rect : rects) {
      auto buffer = NewBuffer(6, 5, 0x808080);
      component->SetRect(rect);
      component->Render(buffer.get(), &reader_);
    }
    FrameBuffer none;  // holds no bitmap
    component->Render(&none, &reader_);
  }
  // One bar as wide as the widest rectangle: its width, 2^32 - 1, is more
  // than 32 bits can hold. The bar covers the whole bitmap.
  ComponentPtr spectrum = Create(kSpectrum);
  Set(spectrum.get(), "Bars", "1");
  Set(spectrum.get(), "Channel", "First");
  spectrum->SetRect({INT_MIN, INT_MIN, INT_MAX, INT_MAX});
  auto wide = NewBuffer(6, 5, 0);
  spectrum->Render(wide.get(), &reader_);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(Pixel(*wide, x, y), 0x00FF80u) << x << "," << y;
    }
  }

  // The areas that miss the bitmap leave it as it was.
  ComponentPtr clear = Create(kClearScreen);
  auto buffer = NewBuffer(6, 5, 0x808080);
  clear->SetRect({10, 10, 50, 50});
  clear->Render(buffer.get(), &reader_);
  EXPECT_EQ(Pixel(*buffer, 5, 4), 0x808080u);
}

}  // namespace
}  // namespace sondrel

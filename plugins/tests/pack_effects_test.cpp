// The component pack (zfx_render, zfx_motion, zfx_colour, zfx_buffer) as the
// engine sees it: loaded by the catalogue from the module folder, driven
// through the Component slots, drawing into real frame buffers; and its
// kernels, whose SSE2 and AVX2 builds must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap/frame_buffer.h"
#include "components/component_catalogue.h"
#include "engine/visualization.h"
#include "plugins/fxkit/kernels.h"
#include "playdata/tests/fake_play_data_reader.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

const char* const kLibraries[] = {"zfx_render.so", "zfx_motion.so", "zfx_colour.so",
                                  "zfx_buffer.so"};

// Every effect of the pack by name, with its Insert-menu category.
const struct {
  const char* name;
  int32_t category;
  // clang-format off
} kEffects[] = {
    {"Scope Equations", 0}, {"Starfield", 0},   {"Particles", 0},        {"Ring", 0},
    {"Spectrogram", 0},     {"Dot Plane", 0},   {"Picture", 0},          {"Text", 0},
    {"Movement", 1},        {"Dynamic Movement", 1}, {"Zoom Rotate", 1}, {"Mirror", 1},
    {"Water", 1},           {"Bump", 1},        {"Mosaic", 1},           {"Colour Map", 1},
    {"Colour Modifier", 1}, {"Simple Colour", 1}, {"Film", 1},           {"Buffer Slot", 2},
};
// clang-format on

// A reader whose data the test sets; music by default, so every effect has
// something to follow: a beat, no change of level, a song's fields.
FakePlayDataReader MusicReader() {
  FakePlayDataReader reader;
  for (int32_t i = 0; i < kPlayBlockSamples; ++i) {
    reader.audio.first[i] = static_cast<int8_t>((i * 37 % 200) - 100);
    reader.audio.second[i] = static_cast<int8_t>(-reader.audio.first[i]);
  }
  for (int32_t i = 0; i < kPlaySpectrumBins; ++i) {
    reader.audio.firstSpectrum[i] = reader.audio.secondSpectrum[i] =
        static_cast<uint8_t>(200 - i / 3);
  }
  std::snprintf(reader.track.text, sizeof reader.track.text, "Artist - Title");
  reader.SetAllValues(-1);
  reader.values[kPlayValueBeat] = 1;
  reader.values[kPlayValueLevelChange] = 0;
  static const char* const kFields[kPlayTrackFieldCount] = {
      "Night Drive", "The Hum",    "Long Roads",       "7",       "2021", "4:05",
      "Synthwave",   "first take", "night-drive.flac", "/music/", "FLAC"};
  for (int32_t i = 0; i < kPlayTrackFieldCount; ++i) reader.fields[i] = kFields[i];
  return reader;
}

struct ComponentDestroyer {
  void operator()(Component* component) const { component->Destroy(1); }
};
using ComponentPtr = std::unique_ptr<Component, ComponentDestroyer>;

using Values = std::vector<std::pair<std::string, std::string>>;

class PackEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> paths;
    for (const char* library : kLibraries)
      paths.push_back(std::string(SONDREL_MODULE_DIR) + "/" + library);
    catalogue_.LoadLibraries(paths);
    ASSERT_EQ(catalogue_.Count(), static_cast<int32_t>(std::size(kEffects)))
        << "a pack library is missing";
  }

  ComponentPtr Create(const std::string& name) {
    for (int32_t i = 0; i < catalogue_.Count(); ++i) {
      if (name == catalogue_.RecordAt(i)->name) {
        Component* component = nullptr;
        catalogue_.Create(i, &component);
        return ComponentPtr(component);
      }
    }
    return nullptr;
  }
  std::string Guid(const std::string& name) {
    for (int32_t i = 0; i < catalogue_.Count(); ++i) {
      if (name == catalogue_.RecordAt(i)->name) return catalogue_.RecordAt(i)->guid;
    }
    return "";
  }

  static std::unique_ptr<FrameBuffer> NewBuffer(int32_t width, int32_t height, uint32_t fill = 0) {
    auto buffer = std::make_unique<FrameBuffer>();
    EXPECT_EQ(buffer->Create(width, height, 1), 0);
    auto* bits = static_cast<uint32_t*>(buffer->GetBits(0));
    std::fill(bits, bits + width * height, fill);
    return buffer;
  }
  // Row y counted from the top.
  static uint32_t* Row(FrameBuffer& buffer, int32_t y) {
    SondrelSize size{};
    buffer.GetSize(&size);
    return static_cast<uint32_t*>(buffer.GetBits(0)) + (size.cy - 1 - y) * size.cx;
  }
  static std::vector<uint32_t> Pixels(FrameBuffer& buffer) {
    SondrelSize size{};
    buffer.GetSize(&size);
    const auto* bits = static_cast<const uint32_t*>(buffer.GetBits(0));
    return std::vector<uint32_t>(bits, bits + size.cx * size.cy);
  }

  static Values Get(Component* component, int32_t friendly = 0) {
    auto set = std::make_unique<PropertySet>();
    set->friendly = friendly;
    component->GetProperties(set.get());
    Values values;
    for (int32_t i = 0; i < set->Size(); ++i) {
      values.emplace_back(set->entries[i].Name(), set->entries[i].Value());
    }
    return values;
  }
  static std::string GetOne(Component* component, const std::string& name) {
    for (const auto& [key, value] : Get(component)) {
      if (key == name) return value;
    }
    return "<none>";
  }
  static void Set(Component* component, const Values& values) {
    auto set = std::make_unique<PropertySet>();
    set->Add("OnEquation", "on=1", kPropertyText, nullptr);
    for (const auto& [name, value] : values)
      set->Add(name.c_str(), value.c_str(), kPropertyText, nullptr);
    component->SetProperties(set.get());
  }
  void Draw(Component* component, FrameBuffer& buffer, int32_t frames = 1) {
    SondrelSize size{};
    buffer.GetSize(&size);
    component->SetRect({0, 0, size.cx, size.cy});
    for (int32_t k = 0; k < frames; ++k) component->Render(&buffer, &reader_);
  }

  ComponentCatalogue catalogue_;
  FakePlayDataReader reader_ = MusicReader();
};

// ---------------------------------------------------------------------------
// Types and properties
// ---------------------------------------------------------------------------

TEST_F(PackEffectsTest, DescribesTwentyTypesInTheirCategories) {
  for (const auto& effect : kEffects) {
    int32_t category = -1;
    for (int32_t i = 0; i < catalogue_.Count(); ++i) {
      if (std::string(effect.name) == catalogue_.RecordAt(i)->name)
        category = catalogue_.RecordAt(i)->category;
    }
    EXPECT_EQ(category, effect.category) << effect.name;
    EXPECT_NE(Create(effect.name), nullptr) << effect.name;
  }
}

// Each property is given a value other than its default (the last of its
// choices, or an edited text), the effect goes through a .kxv file and back
// through the engine, and the saved file holds every value as set.
TEST_F(PackEffectsTest, PropertiesRoundTripThroughAVisualizationFile) {
  const fs::path folder = fs::path(testing::TempDir()) / "pack_round_trip";
  fs::create_directories(folder);
  std::string document = "<KXV Version=\"1.0\">\n";
  std::vector<Values> expected;
  for (const auto& effect : kEffects) {
    ComponentPtr component = Create(effect.name);
    auto set = std::make_unique<PropertySet>();
    component->GetProperties(set.get());
    Values values;
    for (int32_t i = 0; i < set->Size(); ++i) {
      const PropertyEntry& entry = set->entries[i];
      std::string value = entry.Value();
      const std::string choices = entry.Choices();
      if (entry.kind != kPropertyTextButton && choices.size() > 1) {
        const size_t end = choices.size() - 1;  // the last "|"
        const size_t start = choices.rfind('|', end - 1);
        value = choices.substr(start == std::string::npos ? 0 : start + 1,
                               end - (start == std::string::npos ? 0 : start + 1));
      } else if (entry.Name() == "Color" || entry.Name().find("Color") != std::string::npos) {
        value = "0x123456";
      } else if (entry.kind == kPropertyTextButton || entry.kind == kPropertyText) {
        value = entry.Name() == "File" ? "" : "x=x*0.9;y=y";
      }
      values.emplace_back(entry.Name(), value);
    }
    Set(component.get(), values);
    expected.push_back(Get(component.get()));
    document += "<Component GUID=\"" + Guid(effect.name) + "\" Name=\"" + effect.name +
                "\">\n<Properties>\n<OnEquation>on=1</OnEquation>\n";
    for (const auto& [name, value] : expected.back())
      document += "<" + name + ">" + value + "</" + name + ">\n";
    document += "</Properties>\n</Component>\n";
  }
  document += "</KXV>\n";
  std::ofstream(folder / "in.kxv") << document;

  Visualization::Options options;
  options.componentFolder = SONDREL_MODULE_DIR;
  Visualization visualization(std::move(options));
  ASSERT_EQ(visualization.Load((folder / "in.kxv").string()), 0) << visualization.LoadError();
  ASSERT_EQ(visualization.Save((folder / "out.kxv").string()), 0);
  std::ifstream saved(folder / "out.kxv");
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  size_t at = 0;
  for (size_t k = 0; k < expected.size(); ++k) {
    at = text.find(std::string("Name=\"") + kEffects[k].name + "\"", at);
    ASSERT_NE(at, std::string::npos) << kEffects[k].name;
    for (const auto& [name, value] : expected[k]) {
      const std::string element = "<" + name + ">" + value + "</" + name + ">";
      EXPECT_NE(text.find(element, at), std::string::npos) << kEffects[k].name << ": " << element;
    }
  }
}

TEST_F(PackEffectsTest, ChoicesReadInBothFormsAndAbsurdNumbersAreClamped) {
  const struct {
    const char* effect;
    const char* name;
    const char* value;
    const char* stored;
  } cases[] = {
      // Display names and stored values both select a choice.
      {"Mirror", "Mode", "Quadrants", "4"},
      {"Mirror", "Mode", "2", "2"},
      {"Simple Colour", "Mode", "Interleave", "3"},
      // Numbers outside the range end at its edge; text that is no number,
      // NaN and infinities leave the value as it was.
      {"Scope Equations", "Points", "1000000", "16384"},
      {"Scope Equations", "Points", "-5", "1"},
      {"Starfield", "Stars", "1e30", "4096"},
      {"Starfield", "Speed", "nan", "1"},
      {"Starfield", "Speed", "inf", "1"},
      {"Mosaic", "BlockSize", "-1", "1"},
      {"Zoom Rotate", "Zoom", "1e30", "50"},
      {"Water", "DropSize", "ten", "4"},
      {"Colour Map", "Gradient", "Ice", "0x000000,0x002060,0x2080E0,0xA0E0FF,0xFFFFFF"},
  };
  for (const auto& c : cases) {
    ComponentPtr component = Create(c.effect);
    Set(component.get(), {{c.name, c.value}});
    EXPECT_EQ(GetOne(component.get(), c.name), c.stored)
        << c.effect << " " << c.name << "=" << c.value;
  }
}

// ---------------------------------------------------------------------------
// Any rectangle, any size: nothing outside the buffer is touched (ASan), and
// no pixel gets a top byte
// ---------------------------------------------------------------------------

TEST_F(PackEffectsTest, EveryEffectDrawsInTinyAndOddRectangles) {
  const struct {
    int32_t width, height;
    SondrelRect rect;
  } shapes[] = {
      {1, 1, {0, 0, 1, 1}},      {3, 2, {0, 0, 3, 2}},   {17, 5, {0, 0, 17, 5}},
      {17, 5, {-9, -3, 40, 20}}, {16, 9, {5, 2, 11, 7}}, {7, 3, {6, 2, 100, 100}},
      {5, 5, {10, 10, 20, 20}},  {4, 4, {3, 3, 2, 2}},
  };
  for (const auto& effect : kEffects) {
    for (const auto& shape : shapes) {
      ComponentPtr component = Create(effect.name);
      auto buffer = NewBuffer(shape.width, shape.height, 0x336699);
      component->SetRect(shape.rect);
      for (int32_t frame = 0; frame < 4; ++frame) {
        reader_.values[kPlayValueBeat] = frame % 2;
        component->Render(buffer.get(), &reader_);
      }
      for (uint32_t pixel : Pixels(*buffer)) {
        ASSERT_EQ(pixel >> 24, 0u) << effect.name << " " << shape.width << "x" << shape.height;
      }
    }
  }
}

// Absurd values draw nothing or a clamped result, quickly.
TEST_F(PackEffectsTest, AbsurdValuesDrawWithoutHarm) {
  const fs::path folder = fs::path(testing::TempDir()) / "pack_absurd";
  fs::create_directories(folder);
  std::ofstream(folder / "corrupt.bmp") << "BM\x10\x00\x00\x00 not a bitmap at all";
  std::string placeholders;
  for (int32_t i = 0; i < 10000; ++i) placeholders += "%1%t";
  const struct {
    const char* effect;
    Values values;
  } cases[] = {
      {"Scope Equations",
       {{"Preset", "Custom"},
        {"PerPoint", "n=1e30;x=1e30;y=-1e30;linesize=1e9"},
        {"OnStart", "n=1000000"}}},
      {"Scope Equations", {{"PerFrame", "n=0/0"}, {"Points", "nan"}}},
      {"Picture", {{"File", (folder / "missing.bmp").string()}}},
      {"Picture", {{"File", (folder / "corrupt.bmp").string()}}},
      {"Text", {{"Template", placeholders}, {"Size", "100000"}}},
      {"Dynamic Movement", {{"Point", "x=1e30;y=0/0"}, {"GridSize", "1e9"}}},
      {"Mosaic", {{"BlockSize", "1e30"}}},
      {"Particles", {{"PerBeat", "1e30"}, {"Life", "1e30"}}},
      {"Starfield", {{"Stars", "1e30"}, {"Speed", "1e30"}}},
  };
  for (const auto& c : cases) {
    ComponentPtr component = Create(c.effect);
    Set(component.get(), c.values);
    auto buffer = NewBuffer(64, 48);
    Draw(component.get(), *buffer, 3);
  }
}

// Named placeholders draw what their numbered forms draw; braces around
// anything else are text.
TEST_F(PackEffectsTest, TextNamedPlaceholdersMatchTheNumberedOnes) {
  auto drawn = [this](const std::string& text) {
    ComponentPtr component = Create("Text");
    Set(component.get(), {{"Template", text}, {"BlinkOnBeat", "Off"}});
    auto buffer = NewBuffer(160, 48);
    Draw(component.get(), *buffer);
    return Pixels(*buffer);
  };
  const std::pair<const char*, const char*> same[] = {
      {"{artist} - {title}", "%1 - %0"},
      {"{ARTIST}", "%1"},
      {"{Format}", "%10"},
      {"{text}", "%t"},
  };
  for (const auto& [named, numbered] : same) EXPECT_EQ(drawn(named), drawn(numbered)) << named;
  EXPECT_NE(drawn("{artist}"), drawn("%0"));
  EXPECT_NE(drawn("{nonsense}"), drawn("%1"));
  EXPECT_EQ(drawn("{nonsense}"), drawn("{nonsense}"));
  EXPECT_NE(drawn("{artist"), drawn("%1"));  // no closing brace: text
}

// A line wider than its area is drawn smaller, whole: its lit columns stay
// inside the area instead of running off both edges.
TEST_F(PackEffectsTest, TextShrinksALongLineToFitItsArea) {
  ComponentPtr component = Create("Text");
  Set(component.get(), {{"Template", "Now playing: the test signal"},
                        {"Size", "32"},
                        {"Outline", "Off"},
                        {"BlinkOnBeat", "Off"}});
  auto buffer = NewBuffer(160, 40);
  Draw(component.get(), *buffer);
  int32_t first = 160;
  int32_t last = -1;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      if ((Row(*buffer, y)[x] & 0xFFFFFF) != 0) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  ASSERT_GE(last, 0) << "nothing drawn";
  EXPECT_GT(first, 0);
  EXPECT_LT(last, 159);
}

// ---------------------------------------------------------------------------
// Known inputs, known pixels
// ---------------------------------------------------------------------------

TEST_F(PackEffectsTest, MirrorCopiesHalvesAndQuarters) {
  // A 4 x 2 picture, rows from the top: a b c d / e f g h.
  const uint32_t picture[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const struct {
    const char* mode;
    uint32_t expected[2][4];
  } cases[] = {
      {"Left To Right", {{1, 2, 2, 1}, {5, 6, 6, 5}}},
      {"Right To Left", {{4, 3, 3, 4}, {8, 7, 7, 8}}},
      {"Top To Bottom", {{1, 2, 3, 4}, {1, 2, 3, 4}}},
      {"Bottom To Top", {{5, 6, 7, 8}, {5, 6, 7, 8}}},
      {"Quadrants", {{1, 2, 2, 1}, {1, 2, 2, 1}}},
  };
  for (const auto& c : cases) {
    ComponentPtr mirror = Create("Mirror");
    Set(mirror.get(), {{"Mode", c.mode}});
    auto buffer = NewBuffer(4, 2);
    for (int32_t y = 0; y < 2; ++y) std::copy(picture[y], picture[y] + 4, Row(*buffer, y));
    Draw(mirror.get(), *buffer);
    for (int32_t y = 0; y < 2; ++y) {
      EXPECT_EQ(std::vector<uint32_t>(Row(*buffer, y), Row(*buffer, y) + 4),
                std::vector<uint32_t>(c.expected[y], c.expected[y] + 4))
          << c.mode << " row " << y;
    }
  }
}

TEST_F(PackEffectsTest, PerPixelEffectsOfAFlatColour) {
  const struct {
    const char* effect;
    Values values;
    uint32_t in;
    uint32_t out;
  } cases[] = {
      // Invert and the two turns of the channels.
      {"Simple Colour", {{"Mode", "Invert"}}, 0x123456, 0xEDCBA9},
      {"Simple Colour", {{"Mode", "Shift Channels"}}, 0x112233, 0x223311},
      {"Simple Colour", {{"Mode", "Shift Channels Back"}}, 0x112233, 0x331122},
      // Only on beats: nothing without one (the reader below has none).
      {"Simple Colour", {{"Mode", "Invert"}, {"OnlyOnBeat", "On"}}, 0x123456, 0x123456},
      // Grey 128 has luminance 128, halfway along black to white: 0x7F.
      {"Colour Map",
       {{"Gradient", "0x000000,0xFFFFFF"}, {"CycleOnBeat", "Off"}},
       0x808080,
       0x7F7F7F},
      // One key: every luminance gives it.
      {"Colour Map", {{"Gradient", "0xFF0000"}}, 0x345678, 0xFF0000},
      // No readable key: black to white.
      {"Colour Map", {{"Gradient", "red,blue"}, {"CycleOnBeat", "Off"}}, 0xFFFFFF, 0xFFFFFF},
      // Neutral settings leave the picture alone; no saturation leaves grey.
      {"Colour Modifier", {}, 0x336699, 0x336699},
      {"Colour Modifier", {{"Saturation", "0"}}, 0x808080, 0x808080},
      {"Colour Modifier", {{"Brightness", "100"}}, 0x000000, 0xFFFFFF},
      // A flat picture averages to itself.
      {"Mosaic", {{"BlockSize", "4"}}, 0x445566, 0x445566},
      // No grain, no flicker, no scanlines: unchanged.
      {"Film", {{"Grain", "0"}, {"Scanlines", "0"}, {"Flicker", "0"}}, 0x445566, 0x445566},
  };
  reader_.values[kPlayValueBeat] = 0;
  for (const auto& c : cases) {
    ComponentPtr component = Create(c.effect);
    Set(component.get(), c.values);
    auto buffer = NewBuffer(13, 7, c.in);
    Draw(component.get(), *buffer);
    for (uint32_t pixel : Pixels(*buffer)) {
      ASSERT_EQ(pixel, c.out) << c.effect << " " << std::hex << c.in;
    }
  }
}

// The spectrogram's picture after enough frames to wrap its history, with a
// spectrum that changes every frame, in both directions, on an odd and on a
// square area (where turning the direction keeps the history). The hashes
// were taken from the first, plain build of the effect: any later build
// must draw the very same pixels.
TEST_F(PackEffectsTest, SpectrogramDrawsTheSamePixelsAsItsFirstBuild) {
  const struct {
    int32_t width, height;
    const char* direction;
    int32_t frames;
    const char* turnedTo;  // then this direction for as many frames again
    uint64_t hash;
  } cases[] = {
      {37, 23, "0", 45, nullptr, 14053998749121473867ull},
      {37, 23, "1", 30, nullptr, 12192565225737337774ull},
      {20, 20, "0", 7, "1", 17595936549360885254ull},
      {20, 20, "1", 26, "0", 14678897576503410183ull},
  };
  for (const auto& c : cases) {
    ComponentPtr component = Create("Spectrogram");
    Set(component.get(), {{"Direction", c.direction}});
    auto buffer = NewBuffer(c.width, c.height);
    component->SetRect({0, 0, c.width, c.height});
    for (int32_t frame = 0; frame < 2 * c.frames; ++frame) {
      if (frame == c.frames) {
        if (!c.turnedTo) break;
        Set(component.get(), {{"Direction", c.turnedTo}});
      }
      for (int32_t i = 0; i < kPlaySpectrumBins; ++i) {
        reader_.audio.firstSpectrum[i] = static_cast<uint8_t>((i * 13 + frame * 29) % 256);
        reader_.audio.secondSpectrum[i] = static_cast<uint8_t>((i * 7 + frame * 53) % 256);
      }
      component->Render(buffer.get(), &reader_);
    }
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the pixels' bytes
    for (uint32_t pixel : Pixels(*buffer)) {
      for (int32_t b = 0; b < 4; ++b)
        hash = (hash ^ ((pixel >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    EXPECT_EQ(hash, c.hash) << c.width << "x" << c.height << " direction " << c.direction;
  }
}

// Mosaic over random pixels, fresh before every frame, in areas that the
// blocks do not divide, one of them away from the buffer's corner, with
// blocks from two pixels to wider than the area (the block grows frame by
// frame towards its size when that is above 16). The hashes were taken from
// the first, plain build of the effect: any later build must draw the very
// same pixels.
TEST_F(PackEffectsTest, MosaicDrawsTheSamePixelsAsItsFirstBuild) {
  const struct {
    int32_t width, height;
    SondrelRect rect;
    const char* block;
    int32_t frames;
    uint64_t hash;
  } cases[] = {
      {37, 23, {0, 0, 37, 23}, "2", 1, 1194454191278302106ull},
      {37, 23, {0, 0, 37, 23}, "3", 1, 9949633749134597643ull},
      {37, 23, {0, 0, 37, 23}, "7", 1, 3745055581142992420ull},
      {37, 23, {0, 0, 37, 23}, "8", 1, 4601889454617919295ull},
      {61, 45, {3, 2, 58, 44}, "16", 1, 9325899498759131808ull},
      {61, 45, {3, 2, 58, 44}, "13", 2, 14273370657648031506ull},
      {61, 45, {5, 1, 60, 45}, "40", 4, 13096936407042747243ull},
      {601, 599, {0, 0, 601, 599}, "600", 9, 14313353288988186133ull},
      {2101, 5, {1, 0, 2100, 5}, "4096", 9, 7104040202855350978ull},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    ComponentPtr component = Create("Mosaic");
    Set(component.get(), {{"BlockSize", c.block}, {"TightenOnBeat", "Off"}});
    auto buffer = NewBuffer(c.width, c.height);
    component->SetRect(c.rect);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the pixels' bytes, every frame
    for (int32_t frame = 0; frame < c.frames; ++frame) {
      auto* bits = static_cast<uint32_t*>(buffer->GetBits(0));
      for (int32_t i = 0; i < c.width * c.height; ++i) {
        bits[i] = static_cast<uint32_t>(random()) & 0xFFFFFF;
      }
      component->Render(buffer.get(), &reader_);
      for (uint32_t pixel : Pixels(*buffer)) {
        for (int32_t b = 0; b < 4; ++b) {
          hash = (hash ^ ((pixel >> (8 * b)) & 0xFF)) * 1099511628211ull;
        }
      }
    }
    EXPECT_EQ(hash, c.hash) << c.width << "x" << c.height << " block " << c.block;
  }
}

// The warps and Water draw into the other bitmap where the buffer's ring has
// two, carrying over the pixels outside their rectangle, and from a copy of
// the rectangle where it has one: frame by frame the same pictures either
// way, whatever the ring's other bitmap held.
TEST_F(PackEffectsTest, WarpsAndWaterDrawTheSamePicturesInARingOfTwo) {
  const struct {
    const char* effect;
    Values values;
  } effects[] = {
      {"Movement", {{"Movement", "Swirl"}}},
      {"Dynamic Movement", {}},
      {"Zoom Rotate", {{"Fade", "5"}}},
      {"Water", {{"Rain", "100"}, {"DropSize", "6"}}},
  };
  const struct {
    int32_t width, height;
    SondrelRect rect;
  } areas[] = {
      {67, 41, {0, 0, 67, 41}},    // the whole bitmap
      {67, 41, {3, 2, 60, 40}},    // most of it, with margins on every side
      {67, 41, {-5, 9, 30, 70}},   // cut to the bitmap, still over half of it
      {67, 41, {10, 10, 30, 25}},  // under half: from a copy in both rings
      {640, 360, {0, 0, 640, 360}},
  };
  constexpr int32_t kFrames = 4;
  std::mt19937 random(5);
  for (const auto& effect : effects) {
    for (const auto& area : areas) {
      ComponentPtr one = Create(effect.effect), two = Create(effect.effect);
      Set(one.get(), effect.values);
      Set(two.get(), effect.values);
      FrameBuffer single, ring;
      ASSERT_EQ(single.Create(area.width, area.height, 1), 0);
      ASSERT_EQ(ring.Create(area.width, area.height, 2), 0);
      const size_t count = static_cast<size_t>(area.width) * static_cast<size_t>(area.height);
      auto* singleBits = static_cast<uint32_t*>(single.GetBits(0));
      auto* ringBits = static_cast<uint32_t*>(ring.GetBits(0));
      auto* ringOther = static_cast<uint32_t*>(ring.GetBits(1));
      for (size_t i = 0; i < count; ++i) {
        singleBits[i] = ringBits[i] = static_cast<uint32_t>(random()) & 0xFFFFFF;
        ringOther[i] = 0xDEADBEEF;
      }
      one->SetRect(area.rect);
      two->SetRect(area.rect);
      for (int32_t frame = 0; frame < kFrames; ++frame) {
        one->Render(&single, &reader_);
        two->Render(&ring, &reader_);
        ASSERT_EQ(Pixels(ring), Pixels(single))
            << effect.effect << " " << area.width << " x " << area.height << " frame " << frame
            << " rect " << area.rect.left << "," << area.rect.top << "," << area.rect.right << ","
            << area.rect.bottom;
      }
    }
  }
}

TEST_F(PackEffectsTest, BufferSlotsRestoreWhatWasSavedForTheSameVisualization) {
  ComponentPtr save = Create("Buffer Slot");
  ComponentPtr restore = Create("Buffer Slot");
  ComponentPtr add = Create("Buffer Slot");
  Set(save.get(), {{"Action", "Save"}, {"Slot", "Slot 4"}});
  Set(restore.get(), {{"Action", "Restore"}, {"Slot", "3"}});
  Set(add.get(), {{"Action", "Restore Add"}, {"Slot", "3"}});
  auto buffer = NewBuffer(5, 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x)
      Row(*buffer, y)[x] = static_cast<uint32_t>(0x101010 * (y * 5 + x));
  }
  const std::vector<uint32_t> saved = Pixels(*buffer);
  Draw(save.get(), *buffer);
  std::fill(Row(*buffer, 2), Row(*buffer, 0) + 5, 0x000000u);
  Draw(restore.get(), *buffer);
  EXPECT_EQ(Pixels(*buffer), saved);

  // Adding the picture to itself doubles each channel, saturating.
  Draw(add.get(), *buffer);
  EXPECT_EQ(Row(*buffer, 0)[1], 0x202020u);
  EXPECT_EQ(Row(*buffer, 2)[4], 0xFFFFFFu);

  // Another visualization (another reader) has slots of its own: empty.
  FakePlayDataReader other = MusicReader();
  auto fresh = NewBuffer(5, 3, 0x777777);
  restore->SetRect({0, 0, 5, 3});
  restore->Render(fresh.get(), &other);
  EXPECT_EQ(Row(*fresh, 1)[2], 0x777777u);
}

// A text that does not compile draws nothing; the layer lives on and draws
// once the text is fixed.
TEST_F(PackEffectsTest, EquationErrorsDrawNothingUntilFixed) {
  const struct {
    const char* effect;
    const char* name;
    const char* broken;
    const char* fixed;
  } cases[] = {
      {"Scope Equations", "PerPoint", "x=(i;y=", "x=i*2-1;y=0;red=1;green=1;blue=1"},
      {"Scope Equations", "OnBeat", "q=+", "q=1"},
      // Polar by default: d moves the pixels, x only in rectangular mode.
      {"Dynamic Movement", "Point", "x=x*;", "x=x*0.5;d=d*0.5"},
      {"Dynamic Movement", "Frame", "if(", "t=t"},
  };
  for (const auto& c : cases) {
    ComponentPtr component = Create(c.effect);
    Set(component.get(), {{"Preset", "Custom"}, {c.name, c.broken}});
    auto buffer = NewBuffer(32, 16);
    for (int32_t x = 0; x < 32; ++x) Row(*buffer, 3)[x] = 0xFFFFFF;  // something to move
    const std::vector<uint32_t> before = Pixels(*buffer);
    Draw(component.get(), *buffer, 2);
    EXPECT_EQ(Pixels(*buffer), before) << c.effect << " " << c.broken;
    Set(component.get(), {{c.name, c.fixed}});
    Draw(component.get(), *buffer, 2);
    EXPECT_NE(Pixels(*buffer), before) << c.effect << " " << c.fixed;
  }
}

TEST_F(PackEffectsTest, ScopePresetsReplaceTextsUnlessTextsComeWithThem) {
  ComponentPtr scope = Create("Scope Equations");
  Set(scope.get(), {{"Preset", "Ring"}});
  EXPECT_EQ(GetOne(scope.get(), "OnStart"), "n=360");
  // As a file hands them over: the preset and texts of its own.
  ComponentPtr loaded = Create("Scope Equations");
  Set(loaded.get(), {{"Preset", "Wave"}, {"OnStart", "n=9"}});
  EXPECT_EQ(GetOne(loaded.get(), "OnStart"), "n=9");
  EXPECT_EQ(GetOne(loaded.get(), "Preset"), "2");
}

TEST_F(PackEffectsTest, BeatsChangeWhatTheMusicEffectsDraw) {
  const char* const effects[] = {"Starfield", "Particles",   "Ring",
                                 "Dot Plane", "Zoom Rotate", "Mosaic"};
  for (const char* name : effects) {
    std::vector<uint32_t> frames[2];
    for (int32_t beat = 0; beat < 2; ++beat) {
      ComponentPtr component = Create(name);
      auto buffer = NewBuffer(48, 32);
      for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 48; ++x)
          Row(*buffer, y)[x] = static_cast<uint32_t>((x * 5) << 16 | (y * 7) << 8);
      }
      reader_.values[kPlayValueBeat] = beat;
      Draw(component.get(), *buffer, 3);
      frames[beat] = Pixels(*buffer);
    }
    EXPECT_NE(frames[0], frames[1]) << name;
  }
}

// ---------------------------------------------------------------------------
// Kernels: the SSE2 and AVX2 builds agree pixel for pixel
// ---------------------------------------------------------------------------

TEST(PackKernelsTest, BothBuildsGiveTheSamePixels) {
  std::mt19937 random(42);
  std::vector<uint32_t> input(1031);  // not a multiple of any vector width
  for (uint32_t& pixel : input) pixel = random() & 0xFFFFFF;
  uint32_t table[256];
  uint8_t levels[256];
  for (int32_t i = 0; i < 256; ++i) {
    table[i] = random() & 0xFFFFFF;
    levels[i] = static_cast<uint8_t>(255 - i);
  }
  const int16_t matrix[9] = {300, -20, 10, 40, 200, -60, -5, 90, 400};
  const auto compare = [&](const char* name, auto&& run) {
    std::vector<uint32_t> a = input, b = input;
    run(a.data(), fx::Simd::kSse2);
    run(b.data(), fx::Simd::kAvx2);
    EXPECT_EQ(a, b) << name;
    EXPECT_NE(a, input) << name << " changed nothing";
  };
  const auto count = static_cast<int32_t>(input.size());
  compare("MapLuminance", [&](uint32_t* p, fx::Simd s) { fx::MapLuminance(p, count, table, s); });
  compare("MapChannels",
          [&](uint32_t* p, fx::Simd s) { fx::MapChannels(p, count, levels, levels, levels, s); });
  compare("MixChannels", [&](uint32_t* p, fx::Simd s) { fx::MixChannels(p, count, matrix, s); });
  compare("XorPixels", [&](uint32_t* p, fx::Simd s) { fx::XorPixels(p, count, 0xFFFFFF, s); });
  compare("RotateChannels", [&](uint32_t* p, fx::Simd s) { fx::RotateChannels(p, count, 1, s); });
  compare("FilmPixels", [&](uint32_t* p, fx::Simd s) { fx::FilmPixels(p, count, 99, 20, 200, s); });
}

// Colour map and film, whose AVX2 builds are written by hand, against the
// plain build: runs of every length around the vector width and a long odd
// one, pixels and table entries with their top bytes set (ignored and
// cleared), film's noise and scale at and beyond the ends of their ranges
// (beyond them the plain build is used) and seeds whose pixel indices wrap.
TEST(PackKernelsTest, ColourMapAndFilmAgreeWithThePlainBuild) {
  std::mt19937 random(11);
  std::vector<uint32_t> input(2053);
  for (uint32_t& pixel : input) pixel = static_cast<uint32_t>(random());
  input[0] = 0, input[1] = 0xFFFFFF, input[2] = 0xFFFFFFFF, input[3] = 0xFF000000;
  uint32_t table[256];
  for (uint32_t& entry : table) entry = static_cast<uint32_t>(random());
  // Below 64 pixels colour map runs its AVX2 loop even where AVX-512 is
  // there, and past whole 64s it finishes with that loop.
  const int32_t counts[] = {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 136, 2053};
  const auto compare = [&](const std::string& name, int32_t count, auto&& run) {
    std::vector<uint32_t> a(input.begin(), input.begin() + count), b = a;
    run(a.data(), fx::Simd::kScalar);
    run(b.data(), fx::Simd::kAvx2);
    EXPECT_EQ(a, b) << name << " over " << count;
  };
  for (const int32_t count : counts) {
    compare("MapLuminance", count,
            [&](uint32_t* p, fx::Simd s) { fx::MapLuminance(p, count, table, s); });
  }
  const struct {
    uint32_t seed;
    int32_t grain, scale;
  } films[] = {
      {99, 20, 200},     {0, 0, 256},           {7, 1, 0},
      {12345, 128, 255}, {0xFFFFFFF9u, 255, 1}, {0xFFFFFFFFu, 16, 256},
      {3, 256, 128},     {5, 300, 256},         {8, 16, 257},
      {9, 16, -4},
  };
  for (const auto& f : films) {
    for (const int32_t count : counts) {
      compare("FilmPixels " + std::to_string(f.seed) + " " + std::to_string(f.grain) + " " +
                  std::to_string(f.scale),
              count, [&](uint32_t* p, fx::Simd s) {
                fx::FilmPixels(p, count, f.seed, f.grain, f.scale, s);
              });
    }
  }
}

TEST(PackKernelsTest, WarpWithTheIdentityGridCopiesAndClampsAtTheEdges) {
  const int32_t width = 5, height = 3;
  std::vector<uint32_t> source(width * height), target(width * height, 0);
  for (int32_t i = 0; i < width * height; ++i) source[i] = static_cast<uint32_t>(i * 0x010203);
  // Corners of one cell, each at its pixel position: the identity.
  const float identity[] = {0, 0, 5, 0, 0, 3, 5, 3};
  fx::Warp(source.data(), width, target.data(), width, width, height, {identity, 1, 1});
  EXPECT_EQ(target, source);
  // Everything pulled from far outside: the nearest edge pixel.
  const float outside[] = {-1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f};
  fx::Warp(source.data(), width, target.data(), width, width, height, {outside, 1, 1});
  EXPECT_EQ(target, std::vector<uint32_t>(width * height, source[0]));
}

}  // namespace
}  // namespace sondrel

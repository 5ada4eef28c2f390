#include "format/milk_preset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

MilkPropertyPairs Pairs(const std::vector<MilkProperty>& properties) {
  MilkPropertyPairs pairs;
  for (const MilkProperty& property : properties) pairs.emplace_back(property.name, property.value);
  return pairs;
}

std::vector<MilkProperty> Read(std::string_view text) {
  std::vector<MilkProperty> properties;
  std::string error;
  EXPECT_TRUE(ReadMilkPreset(text, &properties, &error)) << error;
  return properties;
}

// The pairs of a read, with `name` given `value` (added at the end when absent).
MilkPropertyPairs With(std::string_view text, const std::string& name, const std::string& value) {
  MilkPropertyPairs pairs = Pairs(Read(text));
  for (auto& pair : pairs) {
    if (pair.first == name) {
      pair.second = value;
      return pairs;
    }
  }
  pairs.emplace_back(name, value);
  return pairs;
}

constexpr std::string_view kPreset =
    "MILKDROP_PRESET_VERSION=201\r\n"
    "[preset00]\r\n"
    "fDecay=0.980000\r\n"
    "zoom=1.01\r\n"
    "per_frame_2=rot = rot + 0.1;\r\n"
    "per_frame_1=zoom=zoom*1.1;\r\n"
    "wave_0_per_point1=x=sample;\r\n"
    "shape_3_init1=t1=rand(3);\r\n"
    "per_pixel_1=zoom=zoom+rad*0.1;\r\n"
    "zoom=2\r\n"
    "// a remark\r\n"
    "unknownKey=kept\r\n"
    "warp_1=`shader_body\r\n"
    "warp_2=`{ ret = 0; }\r\n"
    "comp_1=`shader_body\r\n";

TEST(MilkPresetRead, PropertiesInFileOrderWithBlocksJoinedByNumber) {
  const std::vector<MilkProperty> properties = Read(kPreset);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"fDecay", "0.980000"},
      {"zoom", "1.01"},
      {"per_frame", "zoom=zoom*1.1;\nrot = rot + 0.1;"},
      {"wave_0_per_point", "x=sample;"},
      {"shape_3_init", "t1=rand(3);"},
      {"per_pixel", "zoom=zoom+rad*0.1;"},
      {"unknownKey", "kept"},
      {"warp_shader", "shader_body\n{ ret = 0; }"},
      {"comp_shader", "shader_body"},
  };
  ASSERT_EQ(properties.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(properties[i].name, expected[i].first) << i;
    EXPECT_EQ(properties[i].value, expected[i].second) << i;
    EXPECT_EQ(properties[i].block, IsMilkBlockName(expected[i].first)) << i;
  }
  EXPECT_EQ(properties.back().name, kMilkLayoutProperty);
  EXPECT_TRUE(MilkHasShaders(Pairs(properties)));
  EXPECT_FALSE(MilkHasShaders(Pairs(Read("[preset00]\nzoom=1\n"))));
}

// Whatever the file holds, an unedited read writes back the same bytes.
TEST(MilkPresetRoundTrip, UneditedPropertiesWriteTheSameBytes) {
  const std::vector<std::string> texts = {
      std::string(kPreset),
      // LF, CR and mixed endings; no ending on the last line
      "[preset00]\nzoom=1\nrot=0",
      "[preset00]\rzoom=1\rrot=0\r",
      "[preset00]\r\nzoom=1\nrot=0\r\n\r\n",
      // blanks around the header, lines that are no "key=value", empty values
      "  [preset00] \r\nzoom=\r\nnot a value line\r\nper_frame_8 \r\nkey with blank=1\r\n=5\r\n",
      // a repeated block number and key stay lines; gaps in the numbers
      "[preset00]\nper_frame_1=a\nper_frame_1=b\nZOOM=1\nzoom=2\nper_frame_7=c\n",
      // other sections before and after, and a second [preset00]
      "[other]\nzoom=5\n[Preset00]\nzoom=1\n[more]\nx=1\n[preset00]\nzoom=3\n",
      // a UTF-8 byte order mark, UTF-8 text, Latin-1 text
      "\xEF\xBB\xBF[preset00]\nper_frame_1=// caf\xC3\xA9\nzoom=1\n",
      "[preset00]\nper_frame_1=// the M\xF6"
      "bius transformation\nzoom=1\n",
      "\xEF\xBB\xBF[preset00]\nzoom=1 \xE9\n",
      // shader lines with and without the backtick, empty code lines
      "[preset00]\nwarp_1=`a\nwarp_2=b\ncomp_1=`\nper_pixel_1=\nper_pixel_2=\n",
      // code lines out of order, far apart
      "[preset00]\nper_frame_3=c\nzoom=1\nper_frame_1=a\nrot=1\nper_frame_2=b\n",
      // the layer's own property name, and a block's name, are no preset values
      "[preset00]\nOnEquation=on=0\nzoom=1\nper_frame=0\nwarp_shader=1\n",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(WriteMilkPreset(Pairs(Read(text))), text) << text;
  }
}

TEST(MilkPresetWrite, EditsChangeOnlyTheirLines) {
  constexpr std::string_view kText =
      "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// "
      "end\r\n[after]\r\nx=1\r\n";
  struct Case {
    const char* what;
    const char* name;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"a value", "zoom", "2.5",
       "[preset00]\r\nzoom=2.5\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// "
       "end\r\n[after]\r\nx=1\r\n"},
      {"a block with as many lines: each line in its place", "per_frame", "A\nB",
       "[preset00]\r\nzoom=1\r\nper_frame_2=B\r\nrot=0\r\nper_frame_1=A\r\n// "
       "end\r\n[after]\r\nx=1\r\n"},
      {"a block with more lines: renumbered where its first line was", "per_frame", "a\r\nb\nc",
       "[preset00]\r\nzoom=1\r\nper_frame_1=a\r\nper_frame_2=b\r\nper_frame_3=c\r\nrot=0\r\n// "
       "end\r\n"
       "[after]\r\nx=1\r\n"},
      {"a new value: at the end of the section", "fDecay", "0.9",
       "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// end\r\nfDecay=0.9\r\n"
       "[after]\r\nx=1\r\n"},
      {"a new block", "shape_0_per_frame", "x=1;\ny=2;",
       "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// end\r\n"
       "shape_0_per_frame1=x=1;\r\nshape_0_per_frame2=y=2;\r\n[after]\r\nx=1\r\n"},
      {"an empty new block writes nothing", "per_pixel", " ",
       "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// "
       "end\r\n[after]\r\nx=1\r\n"},
      {"settings of the component are no .milk keys", "MeshWidth", "64",
       "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// "
       "end\r\n[after]\r\nx=1\r\n"},
      {"a value with line breaks stays one line", "rot", "1\r\n2",
       "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=1  2\r\nper_frame_1=a\r\n// "
       "end\r\n[after]\r\nx=1\r\n"},
      {"nor is the layer's equation", "OnEquation", "on=1",
       "[preset00]\r\nzoom=1\r\nper_frame_2=b\r\nrot=0\r\nper_frame_1=a\r\n// "
       "end\r\n[after]\r\nx=1\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteMilkPreset(With(kText, c.name, c.value)), c.expected) << c.what;
  }

  // A property that is gone takes its lines with it.
  MilkPropertyPairs pairs = Pairs(Read(kText));
  std::erase_if(pairs,
                [](const auto& pair) { return pair.first == "rot" || pair.first == "per_frame"; });
  EXPECT_EQ(WriteMilkPreset(pairs), "[preset00]\r\nzoom=1\r\n// end\r\n[after]\r\nx=1\r\n");

  // A block written afresh takes its repeated lines, which the old numbers
  // hid, with it.
  EXPECT_EQ(WriteMilkPreset(
                With("[preset00]\nper_frame_1=a\nzoom=1\nper_frame_1=old\n", "per_frame", "x\ny")),
            "[preset00]\nper_frame_1=x\nper_frame_2=y\nzoom=1\n");
  // A file whose last line has no ending gets one before an added line.
  EXPECT_EQ(WriteMilkPreset(With("[preset00]\nzoom=1", "rot", "2")), "[preset00]\nzoom=1\nrot=2");
  // Latin-1 stays Latin-1 while the text fits, else the file becomes UTF-8.
  EXPECT_EQ(WriteMilkPreset(With("[preset00]\nzoom=1 \xE9\n", "rot", "\xC3\xA9")),
            "[preset00]\nzoom=1 \xE9\nrot=\xE9\n");
  EXPECT_EQ(WriteMilkPreset(With("[preset00]\nzoom=1 \xE9\n", "rot", "\xE2\x82\xAC")),
            "[preset00]\nzoom=1 \xC3\xA9\nrot=\xE2\x82\xAC\n");
}

TEST(MilkPresetWrite, WithoutLayoutEveryValueInOrder) {
  const MilkPropertyPairs pairs = {{"OnEquation", "on=1"},
                                   {"zoom", "1.5"},
                                   {"per_frame", "a=1;\nb=2;"},
                                   {"warp_shader", "body"},
                                   {"Mesh Height", "36"}};
  EXPECT_EQ(WriteMilkPreset(pairs),
            "[preset00]\r\nzoom=1.5\r\nper_frame_1=a=1;\r\nper_frame_2=b=2;\r\nwarp_1=`body\r\n");
}

// A corrupt or truncated file gives no properties and says why.
TEST(MilkPresetRead, CorruptFilesLoadNothingAndSayWhy) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "the file is empty"},
      {std::string("[preset00]\nzoom=1\nro\0t=1\n", 22), "NUL byte on line 3"},
      {"[preset00]\nzoom=\x01\x02\n", "binary byte 0x01 on line 2"},
      {"[preset00]\nzoom=1\n" + std::string(kMaxMilkFileBytes, 'x'),
       "the file is larger than 1048576 bytes"},
      {"zoom=1\nrot=2\n", "no [preset00] section"},
      {"MILKDROP_PRESET_VERSION=201\n[pres", "no [preset00] section"},
      {"MILKDROP_PRESET_VERSION=201\n[preset00]\n", "no values in [preset00]"},
      {"[preset00]\n// only a remark\n[other]\nzoom=1\n", "no values in [preset00]"},
  };
  for (const Case& c : cases) {
    std::vector<MilkProperty> properties = {{"left", "over", false}};
    std::string error;
    EXPECT_FALSE(ReadMilkPreset(c.text, &properties, &error)) << c.reason;
    EXPECT_EQ(error, c.reason);
    EXPECT_TRUE(properties.empty()) << c.reason;
  }
}

TEST(MilkPresetPath, ExtensionWithoutRegardToCase) {
  EXPECT_TRUE(IsMilkPath("/a/b.milk"));
  EXPECT_TRUE(IsMilkPath("B.MILK"));
  EXPECT_FALSE(IsMilkPath("b.kxv"));
  EXPECT_FALSE(IsMilkPath("milk"));
}

}  // namespace
}  // namespace sondrel

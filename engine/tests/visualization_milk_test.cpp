#include "engine/visualization_milk.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/tests/engine_test_support.h"
#include "engine/visualization.h"
#include "platform/tests/temp_folder.h"

namespace sondrel {
namespace {

using testing::FakePlay;

// A preset of our own with what a file may hold beside its values: a line
// before the section, a remark, code lines out of order, shader lines, a
// repeated key, a Latin-1 byte and a last line without an ending.
const std::string kPreset =
    "MILKDROP_PRESET_VERSION=201\r\n"
    "[preset00]\r\n"
    "fDecay=0.950000\r\n"
    "zoom=1.020000\r\n"
    "nWaveMode=3\r\n"
    "per_frame_2=rot = 0.02*sin(time);\r\n"
    "per_frame_1=wave_r = 0.5 + 0.5*sin(time*1.3);\r\n"
    "// na\xEFve remark, kept\r\n"
    "per_pixel_1=zoom = zoom + rad*0.02;\r\n"
    "zoom=9\r\n"
    "warp_1=`shader_body\r\n"
    "warp_2=`{ ret = tex2D(sampler_main, uv).xyz; }\r\n"
    "comp_1=`shader_body";

class VisualizationMilkTest : public ::testing::Test {
 protected:
  VisualizationMilkTest() : vis_(testing::MakeVisualization(&play_)) {}

  testing::TempFolder temp_{"milk-test"};
  FakePlay play_;
  std::unique_ptr<Visualization> vis_;
};

// Without the component in the catalogue the layer keeps the preset as a
// layer of a missing component does.
TEST_F(VisualizationMilkTest, LoadBuildsOneLayerOfTheComponent) {
  ASSERT_EQ(vis_->Load(temp_.Write("a.milk", kPreset)), 0) << vis_->LoadError();
  ASSERT_EQ(vis_->RootList().Count(), 1);
  Layer* layer = vis_->RootList().At(0);
  ASSERT_NE(layer->Missing(), nullptr);
  EXPECT_EQ(layer->Missing()->guid, kMilkComponentGuid);
  EXPECT_EQ(FindMilkLayer(vis_->RootList()), layer);
  const MilkPropertyPairs pairs = MilkPairsOf(*layer);
  ASSERT_GE(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("OnEquation", "on=1")));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>("fDecay", "0.950000")));
  EXPECT_TRUE(MilkHasShaders(pairs));
}

TEST_F(VisualizationMilkTest, MilkToKxvToMilkKeepsEveryLine) {
  ASSERT_EQ(vis_->Load(temp_.Write("a.milk", kPreset)), 0) << vis_->LoadError();
  const std::string kxv = temp_.File("b.kxv");
  ASSERT_EQ(vis_->Save(kxv), 0) << vis_->SaveError();
  EXPECT_NE(testing::TempFolder::Read(kxv).find("<KXV"), std::string::npos);
  ASSERT_EQ(vis_->Load(kxv), 0) << vis_->LoadError();
  const std::string milk = temp_.File("c.milk");
  ASSERT_EQ(vis_->Save(milk), 0) << vis_->SaveError();
  EXPECT_EQ(testing::TempFolder::Read(milk), kPreset);
  // Saving a loaded .milk to its own path writes it unchanged.
  ASSERT_EQ(vis_->Load(milk), 0) << vis_->LoadError();
  ASSERT_EQ(vis_->Save(""), 0) << vis_->SaveError();
  EXPECT_EQ(testing::TempFolder::Read(milk), kPreset);
}

// A corrupt or truncated preset loads nothing and says why.
TEST_F(VisualizationMilkTest, CorruptPresetLoadsNothingAndSaysWhy) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {kPreset.substr(0, 20), "no [preset00] section"},
      {kPreset.substr(0, 41), "no values in [preset00]"},
      {std::string("[preset00]\r\nzoom=1\0\0\0", 21), "NUL byte on line 2"},
      {"\x89PNG\r\n\x1A\n", "binary byte 0x1A on line 2"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(vis_->Load(temp_.Write("good.milk", kPreset)), 0);
    EXPECT_EQ(vis_->Load(temp_.Write("bad.milk", c.text)), -1) << c.reason;
    EXPECT_EQ(vis_->LoadError(), c.reason);
    EXPECT_EQ(vis_->RootList().Count(), 0) << c.reason;
  }
}

TEST_F(VisualizationMilkTest, ChangedFileReloads) {
  const std::string path = temp_.Write("a.milk", kPreset);
  ASSERT_EQ(vis_->Load(path), 0);
  temp_.Write("a.milk", "[preset00]\nzoom=1.5\nrot=0.1\n");
  vis_->CheckForChange();
  ASSERT_EQ(vis_->RootList().Count(), 1);
  const MilkPropertyPairs pairs = MilkPairsOf(*vis_->RootList().At(0));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1].second, "1.5");
  EXPECT_FALSE(MilkHasShaders(pairs));
}

// A preset caught half-written keeps the last good tree until its writer
// finishes; one left broken for a whole check is loaded as it is, empty.
TEST_F(VisualizationMilkTest, HalfWrittenPresetKeepsTheLastGoodTree) {
  const std::string path = temp_.Write("a.milk", kPreset);
  ASSERT_EQ(vis_->Load(path), 0);
  const uint64_t failedBefore = vis_->FailedLoads();
  for (const size_t cut : {size_t{0}, size_t{20}, size_t{41}}) {
    temp_.Write("a.milk", kPreset.substr(0, cut));
    vis_->CheckForChange();
    EXPECT_EQ(vis_->RootList().Count(), 1) << "cut at " << cut << ": the last good tree stays";
    EXPECT_FALSE(vis_->LoadError().empty()) << cut;
  }
  EXPECT_EQ(vis_->FailedLoads(), failedBefore + 3);
  temp_.Write("a.milk", "[preset00]\nzoom=1.5\n");
  vis_->CheckForChange();
  ASSERT_EQ(vis_->RootList().Count(), 1);
  EXPECT_EQ(MilkPairsOf(*vis_->RootList().At(0))[1].second, "1.5") << "the finished file is read";

  temp_.Write("a.milk", kPreset.substr(0, 20));
  vis_->CheckForChange();
  EXPECT_EQ(vis_->RootList().Count(), 1);
  vis_->CheckForChange();
  EXPECT_EQ(vis_->RootList().Count(), 0) << "left broken: loaded as it is";
  EXPECT_EQ(vis_->LoadError(), "no [preset00] section");
  EXPECT_EQ(vis_->FailedLoads(), failedBefore + 4) << "one failure for each change";
}

// A .milk holds one preset layer and nothing else: a tree without one, or
// with more beside it, is not written, and the file stays whole.
TEST_F(VisualizationMilkTest, OnlyAOnePresetTreeIsSavedAsMilk) {
  const std::string path = temp_.Write("keep.milk", kPreset);
  vis_->Clear();
  EXPECT_EQ(vis_->Save(path), -1);
  EXPECT_EQ(vis_->SaveError(), "the visualization holds no MilkDrop preset to write as .milk");
  EXPECT_EQ(testing::TempFolder::Read(path), kPreset);

  const char* const kMore =
      "the visualization holds more than its MilkDrop preset layer; save it as .kxv to keep the "
      "other layers";
  ASSERT_EQ(vis_->Load(path), 0);
  ASSERT_EQ(vis_->InsertLayer(Visualization::kNewGroup, vis_->RootList().At(0)), 1);
  EXPECT_EQ(vis_->Save(""), -1);
  EXPECT_EQ(vis_->SaveError(), kMore);
  EXPECT_EQ(testing::TempFolder::Read(path), kPreset);
  const std::string kxv = temp_.File("both.kxv");
  ASSERT_EQ(vis_->Save(kxv), 0) << "a .kxv keeps both layers: " << vis_->SaveError();
  ASSERT_EQ(vis_->Load(kxv), 0);
  EXPECT_EQ(vis_->RootList().Count(), 2);

  // The preset inside a group: the group would be lost.
  ASSERT_EQ(vis_->Load(path), 0);
  vis_->Clear();
  ASSERT_EQ(vis_->InsertLayer(Visualization::kNewGroup, nullptr), 1);
  ASSERT_EQ(ReadMilkLayer(kPreset, vis_->RootList().At(0)->List(), vis_.get(), nullptr), true);
  EXPECT_EQ(vis_->Save(path), -1);
  EXPECT_EQ(vis_->SaveError(), kMore);
  EXPECT_EQ(testing::TempFolder::Read(path), kPreset);
}

}  // namespace
}  // namespace sondrel

/*
 * Tests the text forms of rectangles, transparent colours and decimals, then a group layer: what
 * it stores, the order and choices of its properties, its layout inside a parent area, and which
 * frames its on-equation lets it draw. Last comes a component layer from the test plug-in. Group
 * tests build a Visualization over a FakePlay whose readers report the beat and level change the
 * test sets. After Layout they render into a 32 x 32 target, where a Render result of 0 counts as
 * drawn.
 */
#include "engine/layer.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/layer_list.h"
#include "engine/tests/engine_test_support.h"

namespace sondrel {
namespace {

using testing::Apply;
using testing::FakePlay;
using testing::FakeReader;
using testing::Property;

TEST(LayerText, RectangleTransparentColourAndDecimal) {
  // Rectangles: "%f" with trailing zeros and point stripped.
  EXPECT_EQ(FormatRectangle({0, 0.5f, 1, 1}), "0,0.5,1,1");
  // "%f" prints six decimals, so 0.33f first comes out as 0.330000 and is stripped to 0.33.
  EXPECT_EQ(FormatRectangle({0.33f, 0.25f, 0.75f, 1}), "0.33,0.25,0.75,1");
  EXPECT_EQ(FormatRectangle({-0.5f, 0, 10, 100}), "-0.5,0,10,100");
  LayerRectangle r;
  // Blanks around each number are accepted and a leading point parses, so ".5" gives y1 = 0.5.
  EXPECT_TRUE(ParseRectangle(" 0, .5 ,1,1", &r));
  EXPECT_FLOAT_EQ(r.y1, 0.5f);
  // Exactly four numbers are needed; three or five fail to parse.
  EXPECT_FALSE(ParseRectangle("0,0,1", &r));
  EXPECT_FALSE(ParseRectangle("0,0,1,1,1", &r));
  // "0x%6X" with blanks made zeros.
  EXPECT_EQ(FormatTransparentColor(0xFF00), "0x00FF00");
  EXPECT_EQ(FormatTransparentColor(0xFF00FF), "0xFF00FF");
  // A value wider than six digits prints whole, in eight.
  EXPECT_EQ(FormatTransparentColor(0xFFFFFFFF), "0xFFFFFFFF");
  EXPECT_EQ(FormatTransparentColor(0), "0x000000");
  // Decimal: blanks, sign, digits; 0 without digits.
  EXPECT_EQ(ParseDecimal(" -12abc"), -12);
  EXPECT_EQ(ParseDecimal("+7"), 7);
  // Text with no digits gives 0, not a failure.
  EXPECT_EQ(ParseDecimal("Blend"), 0);
  // A number too large for int32_t is clamped to its largest value.
  EXPECT_EQ(ParseDecimal("99999999999"), 2147483647);
}

// Fixture giving each test a group layer under the root of a Visualization whose readers report
// the values in play_.
class GroupLayerTest : public ::testing::Test {
 protected:
  GroupLayerTest() : vis_(testing::MakeVisualization(&play_)) {
    group_ = Layer::CreateGroupLayer(vis_.get(), &vis_->Root());
  }
  // Declared before vis_, so it exists when the visualization is built with its address and
  // outlives it.
  FakePlay play_;
  std::unique_ptr<Visualization> vis_;
  // Declared last, so it is destroyed first, before the visualization it was created with.
  std::unique_ptr<Layer> group_;
};

// What a group stores for each property value it is given.
TEST_F(GroupLayerTest, PropertyValuesAsStored) {
  struct Case {
    const char* name;
    const char* value;
    const char* stored;
  };
  // A value that is no exact preset name is read as a decimal, so "Blend" stores 0. "0,0,1" does
  // not parse as a rectangle and stores 0,0,1,1, the same as the default. "zz" stores 0xFFFFFFFF,
  // also the default.
  const Case cases[] = {
      {"OutputMode", "Add", "2"},
      {"OutputMode", "7", "7"},
      {"OutputMode", "Blend", "0"},  // the first word is no preset name
      {"OutputMode", "Blend (50 / 50)", "1"},
      {"ClearEachFrame", "Yes", "1"},
      {"ClearEachFrame", " 1", "1"},
      {"Rectangle", "Bottom Half", "0,0.5,1,1"},
      {"Rectangle", "0,0,1", "0,0,1,1"},
      {"Rectangle", "0.1,0.2,0.3,0.4", "0.1,0.2,0.3,0.4"},
      {"TransparentColor", "ff00ff", "0xFF00FF"},
      {"TransparentColor", "0xFF00FF", "0xFF00FF"},
      {"TransparentColor", "0xff00", "0x00FF00"},
      {"TransparentColor", "zz", "0xFFFFFFFF"},
      {"OnEquation", "Every 3rd Frame", "on=if(t<1,1,0);t=(t+1)%3;"},
      {"OnEquation", "on=beat*2", "on=beat*2"},
  };
  for (const Case& c : cases) {
    // Apply returns 0 for every case, including values that fall back to a default.
    EXPECT_EQ(Apply(group_.get(), {{c.name, c.value}}), 0);
    EXPECT_EQ(Property(group_.get(), c.name), c.stored) << c.name << " = " << c.value;
  }
}

TEST_F(GroupLayerTest, ASetWithoutAValueResetsItToTheDefault) {
  // The second Apply names only OnEquation. The three properties set here are absent from that
  // set, so they go back to their defaults.
  Apply(group_.get(), {{"Rectangle", "Top Half"}, {"OutputMode", "2"}, {"ClearEachFrame", "1"}});
  Apply(group_.get(), {{"OnEquation", "on=0"}});
  EXPECT_EQ(Property(group_.get(), "Rectangle"), "0,0,1,1");
  EXPECT_EQ(Property(group_.get(), "OutputMode"), "0");
  EXPECT_EQ(Property(group_.get(), "ClearEachFrame"), "0");
  EXPECT_EQ(Property(group_.get(), "TransparentColor"), "0xFFFFFFFF");
}

TEST_F(GroupLayerTest, PropertiesInOrderWithPresetChoices) {
  PropertySet set;
  ASSERT_EQ(group_->GetProperties(&set), 0);
  const std::vector<std::string> names = {"OnEquation", "ClearEachFrame", "OutputMode", "Rectangle",
                                          "TransparentColor"};
  ASSERT_EQ(set.Size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(set.entries[i].Name(), names[i]);
  // Stored choices are the preset numbers, each followed by a bar.
  EXPECT_EQ(set.entries[2].Choices(), "0|1|2|");
  EXPECT_EQ(set.entries[4].kind, kPropertyText);

  PropertySet friendly;
  // With friendly set to 1, values and choices come back as preset names, so a stored 1 reads
  // "Blend (50 / 50)".
  friendly.friendly = 1;
  Apply(group_.get(), {{"OutputMode", "1"}});
  group_->GetProperties(&friendly);
  EXPECT_EQ(friendly.entries[2].Value(), "Blend (50 / 50)");
  EXPECT_EQ(friendly.entries[2].Choices(), "Replace|Blend (50 / 50)|Add|");
}

TEST_F(GroupLayerTest, LayoutTruncatesFractionsOfTheParentArea) {
  struct Case {
    const char* rectangle;
    PixelRect area;
    PixelRect expected;
    bool laidOut;
  };
  // Each side is the fraction times the area's width or height, truncated (0.33 * 100 = 33). Four
  // pixels wide is not laid out, while five rows is. Rectangles reaching past four times the
  // parent on a side are refused, as are results past 16384 pixels, such as 4 * 5000 = 20000.
  const Case cases[] = {
      {"0,0,1,1", {0, 0, 640, 480}, {0, 0, 640, 480}, true},
      {"0,0.5,1,1", {0, 0, 640, 480}, {0, 240, 640, 480}, true},
      {"0,0,0.33,1", {0, 0, 100, 100}, {0, 0, 33, 100}, true},
      // The area's own origin is not added.
      {"0,0,1,1", {10, 20, 110, 120}, {0, 0, 100, 100}, true},
      {"0,0,0.04,1", {0, 0, 100, 100}, {}, false},  // 4 pixels wide
      {"0,0,1,0.05", {0, 0, 100, 100}, {0, 0, 100, 5}, true},
      // Larger than the parent: up to four times each side; a rectangle of
      // 20 x 20 times the parent would have made a buffer of 400 times its size.
      {"-1,-1,3,3", {0, 0, 100, 100}, {-100, -100, 300, 300}, true},
      {"0,0,20,20", {0, 0, 100, 100}, {}, false},
      {"0,0,1,4.01", {0, 0, 100, 100}, {}, false},
      {"0,0,4,4", {0, 0, 5000, 5000}, {}, false},  // past 16384 pixels
  };
  // Every case lays out the same group again, after Apply has replaced its rectangle.
  for (const Case& c : cases) {
    Apply(group_.get(), {{"Rectangle", c.rectangle}});
    group_->Layout(c.area);
    LayerList* list = group_->List();
    EXPECT_EQ(list->LaidOut(), c.laidOut) << c.rectangle;
    if (!c.laidOut) continue;
    EXPECT_EQ(list->Rect().left, c.expected.left);
    EXPECT_EQ(list->Rect().top, c.expected.top);
    EXPECT_EQ(list->Rect().right, c.expected.right);
    EXPECT_EQ(list->Rect().bottom, c.expected.bottom);
    SondrelSize size{};
    list->Buffer().GetSize(&size);
    // Only the width is compared. For -1,-1,3,3 over 100 it is 300 - (-100) = 400.
    EXPECT_EQ(size.cx, c.expected.right - c.expected.left);
    EXPECT_EQ(list->Buffer().Count(), 2);
  }
}

// Which of the first frames a group draws, by its on-equation.
TEST_F(GroupLayerTest, PresetEquationsFrameByFrame) {
  struct Case {
    const char* preset;
    std::vector<int> beats;  // beat flag per frame
    std::string drawn;       // 'x' drawn, '.' not
  };
  // "Every 3rd Frame" stores on=if(t<1,1,0);t=(t+1)%3. With t cycling 0, 1, 2, it is on only at t
  // = 0, which gives x..x..x.; "Beat Off" draws exactly where "Beat On" does not.
  const Case cases[] = {
      {"Always On", {}, "xxxxxxxx"},
      {"Always Off", {}, "........"},
      {"Once", {}, "x......."},
      {"Every 2nd Frame", {}, "x.x.x.x."},
      {"Every 3rd Frame", {}, "x..x..x."},
      {"Beat On", {0, 1, 0, 1, 1, 0, 0, 0}, ".x.xx..."},
      {"Beat Off", {0, 1, 0, 1, 1, 0, 0, 0}, "x.x..xxx"},
  };
  FrameBuffer target;
  ASSERT_EQ(target.Create(32, 32, 2), 0);
  for (const Case& c : cases) {
    // A fresh group for each preset, so no equation variables carry over from the previous case.
    auto group = Layer::CreateGroupLayer(vis_.get(), &vis_->Root());
    Apply(group.get(), {{"OnEquation", c.preset}});
    group->Layout(PixelRect{0, 0, 32, 32});
    std::string drawn;
    for (size_t frame = 0; frame < c.drawn.size(); ++frame) {
      play_.beat = frame < c.beats.size() ? c.beats[frame] : 0;
      // The reader reports play_.beat as set just above for this frame.
      FakeReader reader(&play_);
      drawn += group->Render(&target, &reader) == 0 ? 'x' : '.';
    }
    EXPECT_EQ(drawn, c.drawn) << c.preset;
  }
}

TEST_F(GroupLayerTest, LastingBeatCountsDownFromARandomStart) {
  FrameBuffer target;
  ASSERT_EQ(target.Create(32, 32, 2), 0);
  Apply(group_.get(), {{"OnEquation", "Beat On (lasting)"}});
  group_->Layout(PixelRect{0, 0, 32, 32});
  FakeReader reader(&play_);
  play_.beat = 1;
  group_->Render(&target, &reader);
  // A beat sets "on" to a start of at least 0 and below 50. Each later frame without a beat lowers
  // it by one, and the group draws only while it stays above 0. With a start of 30, frame 29 draws
  // (on = 1) and frame 30 does not.
  const float start = group_->GetExpression().GetVariable("on");
  EXPECT_GE(start, 0.0f);
  EXPECT_LT(start, 50.0f);
  play_.beat = 0;
  for (int frame = 1; frame < 60; ++frame) {
    const int32_t result = group_->Render(&target, &reader);
    const float on = group_->GetExpression().GetVariable("on");
    EXPECT_FLOAT_EQ(on, start - static_cast<float>(frame));
    EXPECT_EQ(result == 0, on > 0) << "frame " << frame;
  }
}

TEST_F(GroupLayerTest, ImpactIsALevelChangeAboveOneHundred) {
  FrameBuffer target;
  ASSERT_EQ(target.Create(32, 32, 2), 0);
  Apply(group_.get(), {{"OnEquation", "Impact On"}});
  group_->Layout(PixelRect{0, 0, 32, 32});
  FakeReader reader(&play_);
  // Only a level change above 100 draws: 100 does not, 101 does, and a large drop such as -500
  // does not.
  for (const auto& [level, draws] : std::vector<std::pair<int32_t, bool>>{
           {100, false}, {101, true}, {-500, false}, {5000, true}}) {
    play_.levelChange = level;
    EXPECT_EQ(group_->Render(&target, &reader) == 0, draws) << level;
  }
}

TEST_F(GroupLayerTest, AnEquationThatDoesNotCompileKeepsTheLastOn) {
  FrameBuffer target;
  ASSERT_EQ(target.Create(32, 32, 2), 0);
  group_->Layout(PixelRect{0, 0, 32, 32});
  FakeReader reader(&play_);
  // The default equation draws, so "on" is 1 before the broken text is applied.
  EXPECT_EQ(group_->Render(&target, &reader), 0);
  Apply(group_.get(), {{"OnEquation", "on=(("}});
  EXPECT_FALSE(group_->GetExpression().IsCompiled());
  EXPECT_EQ(group_->Render(&target, &reader), 0);  // "on" stays 1
  Apply(group_.get(), {{"OnEquation", "on=on-1"}});
  EXPECT_EQ(group_->Render(&target, &reader), -1);  // variables kept: 1 - 1
}

TEST(ComponentLayer, PropertiesBeginWithTheEquation) {
  FakePlay play;
  auto vis = testing::MakeVisualization(&play);
  auto layer = Layer::CreateComponentLayer(testing::kFillGuid, vis.get(), &vis->Root());
  ASSERT_NE(layer, nullptr);
  EXPECT_STREQ(layer->GetComponent()->name, "Fill");
  // "Beat On" is stored as its equation, on=beat, while Color is passed through to the Fill
  // component.
  Apply(layer.get(), {{"OnEquation", "Beat On"}, {"Color", "0x123456"}});
  PropertySet set;
  ASSERT_EQ(layer->GetProperties(&set), 0);
  ASSERT_GE(set.Size(), 2);
  // The equation comes first, as a choice-or-text property, ahead of the component's own
  // properties.
  EXPECT_EQ(set.entries[0].Name(), "OnEquation");
  EXPECT_EQ(set.entries[0].Value(), "on=beat");
  EXPECT_EQ(set.entries[0].kind, kPropertyChoiceOrText);
  EXPECT_EQ(set.entries[1].Name(), "Color");
  EXPECT_EQ(set.entries[1].Value(), "0x123456");

  // An unknown type identifier gives no layer.
  EXPECT_EQ(Layer::CreateComponentLayer("{no such type}", vis.get(), &vis->Root()), nullptr);
  // A Layer constructed directly, not through CreateGroupLayer or CreateComponentLayer, returns -1
  // from GetProperties, SetProperties and Layout.
  Layer empty(vis.get(), &vis->Root());
  PropertySet none;
  EXPECT_EQ(empty.GetProperties(&none), -1);
  EXPECT_EQ(empty.SetProperties(&none), -1);
  EXPECT_EQ(empty.Layout(PixelRect{0, 0, 10, 10}), -1);
}

}  // namespace
}  // namespace sondrel

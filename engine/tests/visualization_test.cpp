#include "engine/visualization.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/engine_test_support.h"
#include "platform/tests/temp_folder.h"

namespace sondrel {
namespace {

using testing::Apply;
using testing::FakePlay;
using testing::PixelAt;
using testing::Probe;
using testing::Property;

class VisualizationTest : public ::testing::Test {
 protected:
  VisualizationTest() : vis_(testing::MakeVisualization(&play_)) {}

  int32_t FillIndex() { return vis_->Catalogue().FindByGuid(testing::kFillGuid); }
  int32_t ThrowerIndex() { return vis_->Catalogue().FindByGuid(testing::kThrowerGuid); }

  // Inserts a component or group after `after` and returns the new layer.
  Layer* Insert(int32_t index, Layer* after) {
    EXPECT_EQ(vis_->InsertLayer(index, after), 1);
    LayerList* list = &vis_->RootList();
    if (after && after->Kind() == kLayerGroup) {
      list = after->List();
    } else if (after) {
      list = after->Parent()->List();
    }
    const int32_t at = after ? list->IndexOf(after) + 1 : 0;
    return list->At(at > 0 && after->Kind() != kLayerGroup ? at : 0);
  }

  FakePlay play_;
  std::unique_ptr<Visualization> vis_;
};

TEST_F(VisualizationTest, TinyFramesDrawNothingAndMakeNoReader) {
  Layer* fill = Insert(FillIndex(), nullptr);
  for (PixelRect rect : {PixelRect{0, 0, 3, 100}, PixelRect{0, 0, 100, 3}}) {
    auto vis = testing::MakeVisualization(&play_);
    EXPECT_EQ(vis->RenderFrame(rect, 1), 0);
    EXPECT_EQ(play_.readersMade, 0);
  }
  // Exactly 4 pixels: a reader, but the root is not laid out, so no layer
  // and no rate text are drawn.
  EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 4, 100}, 1), 0);
  EXPECT_EQ(play_.readersMade, 1);
  EXPECT_FALSE(vis_->RootList().LaidOut());
  EXPECT_EQ(Probe(fill, "Frames"), "0");
}

TEST_F(VisualizationTest, ComponentsDrawIntoTheRootBuffer) {
  Layer* fill = Insert(FillIndex(), nullptr);
  Apply(fill, {{"Color", "0x00ABCDEF"}});
  ASSERT_EQ(vis_->RenderFrame(PixelRect{0, 0, 64, 48}, 0), 0);
  EXPECT_EQ(play_.readersMade, 1);
  EXPECT_EQ(Probe(fill, "Rect"), "0,0,64,48");
  EXPECT_EQ(PixelAt(vis_->RootBuffer(), 0, 0), 0x00ABCDEFu);
  EXPECT_EQ(PixelAt(vis_->RootBuffer(), 63, 47), 0x00ABCDEFu);
  vis_->RenderFrame(PixelRect{0, 0, 64, 48}, 0);
  EXPECT_EQ(play_.readersMade, 1);  // kept between frames
  EXPECT_EQ(Probe(fill, "Frames"), "2");
}

// A group over a filled root: its lower half composited by each mode.
TEST_F(VisualizationTest, GroupsCompositeOntoTheirParentByMode) {
  struct Case {
    const char* mode;
    const char* key;
    uint32_t lower;  // the root's lower half after the frame
  };
  const uint32_t root = 0x00FF0102u;
  const uint32_t group = 0x00FE0100u;
  const Case cases[] = {
      {"Replace", "-1", group},
      {"Blend (50 / 50)", "-1", 0x00FE0101u},
      {"Add", "-1", 0x00FF0202u},
      {"Replace", "0xFE0100", root},  // the key colour leaves the parent alone
      {"3", "-1", root},              // mode 3 composites nothing
  };
  for (const Case& c : cases) {
    auto vis = testing::MakeVisualization(&play_);
    vis_ = std::move(vis);
    Layer* below = Insert(FillIndex(), nullptr);
    Apply(below, {{"Color", "0xFF0102"}});
    Layer* groupLayer = Insert(Visualization::kNewGroup, below);
    Apply(groupLayer,
          {{"Rectangle", "Bottom Half"}, {"OutputMode", c.mode}, {"TransparentColor", c.key}});
    Layer* inner = Insert(FillIndex(), groupLayer);
    Apply(inner, {{"Color", "0xFE0100"}});
    ASSERT_EQ(vis_->RenderFrame(PixelRect{0, 0, 40, 30}, 0), 0);
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 5, 5), root) << c.mode;
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 5, 14), root) << c.mode;
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 5, 15), c.lower) << c.mode;
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 39, 29), c.lower) << c.mode;
    EXPECT_EQ(Probe(inner, "Frames"), "1") << "children draw whatever the mode";
    EXPECT_EQ(Probe(inner, "Rect"), "0,0,40,15");
  }
}

// A group cleared each frame whose first child is a group: the clearing is
// left out only when that child replaces every pixel, and still happens
// when it does not draw. A second child paints the outer buffer on the
// first frame only, so a clearing wrongly left out shows its colour on the
// second.
TEST_F(VisualizationTest, AClearedGroupIsClearedUnlessItsFirstChildReplacesEveryPixel) {
  struct Case {
    const char* mode;
    const char* rectangle;
    const char* key;
    const char* innerOn;
    uint32_t topLeft;  // the root after the second frame
    uint32_t bottomRight;
  };
  const uint32_t inner = 0x00102030u;
  const char* kFirstFrameOnly = "on=if(t<1,1,0);t=t+1;";
  const Case cases[] = {
      {"Replace", "0,0,1,1", "-1", "on=1", inner, inner},
      {"Replace", "0,0,1,1", "-1", kFirstFrameOnly, 0, 0},  // did not draw
      {"Replace", "0,0,1,1", "0x102030", "on=1", 0, 0},     // all transparent
      {"Replace", "0,0,1,0.5", "-1", "on=1", inner, 0},     // only the top half
      {"Blend (50 / 50)", "0,0,1,1", "-1", "on=1", 0x00081018u, 0x00081018u},
      {"Add", "0,0,1,1", "-1", "on=1", inner, inner},
  };
  for (const Case& c : cases) {
    vis_ = testing::MakeVisualization(&play_);
    Layer* outer = Insert(Visualization::kNewGroup, nullptr);
    Apply(outer, {{"ClearEachFrame", "1"}});
    Layer* stale = Insert(FillIndex(), outer);
    Apply(stale, {{"Color", "0x0000FF"}, {"OnEquation", kFirstFrameOnly}});
    Layer* group = Insert(Visualization::kNewGroup, outer);
    Apply(group, {{"OutputMode", c.mode},
                  {"Rectangle", c.rectangle},
                  {"TransparentColor", c.key},
                  {"OnEquation", c.innerOn}});
    Layer* fill = Insert(FillIndex(), group);
    Apply(fill, {{"Color", "0x102030"}});
    ASSERT_EQ(outer->List()->At(0), group);
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(vis_->RenderFrame(PixelRect{0, 0, 40, 30}, 0), 0);
    }
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 1, 1), c.topLeft) << c.mode << " " << c.rectangle;
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 39, 29), c.bottomRight) << c.mode << " " << c.rectangle;
  }
}

TEST_F(VisualizationTest, AThrowingLayerCostsOnlyItself) {
  Layer* first = Insert(FillIndex(), nullptr);
  Layer* thrower = Insert(ThrowerIndex(), first);
  Layer* last = Insert(FillIndex(), thrower);
  Apply(last, {{"Color", "0x000102"}});
  EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 16, 16}, 0), 0);
  EXPECT_EQ(Probe(first, "Frames"), "1");
  EXPECT_EQ(Probe(last, "Frames"), "1");
  EXPECT_EQ(PixelAt(vis_->RootBuffer(), 8, 8), 0x000102u);
}

// A failed refresh draws no layer but still the rate, fails the frame, and
// leaves the lock free.
TEST_F(VisualizationTest, AFailedRefreshDrawsOnlyTheRate) {
  for (bool throws : {false, true}) {
    auto vis = testing::MakeVisualization(&play_);
    vis_ = std::move(vis);
    Layer* fill = Insert(FillIndex(), nullptr);
    Apply(fill, {{"Color", "0x000000"}});
    play_.refreshThrows = throws;
    play_.refreshResult = throws ? 0 : -1;
    play_.framesPerSecondX1000 = 59940;
    EXPECT_EQ(vis_->RenderFrame(PixelRect{0, 0, 200, 60}, 1), -1);
    EXPECT_EQ(Probe(fill, "Frames"), "0");
    bool white = false;
    for (int32_t y = 0; y < 20; ++y) {
      for (int32_t x = 100; x < 200; ++x) white |= PixelAt(vis_->RootBuffer(), x, y) != 0;
    }
    EXPECT_TRUE(white) << "rate text drawn";
    std::thread other([&] {
      vis_->LockLayers();
      vis_->UnlockLayers();
    });
    other.join();
  }
  play_.refreshThrows = false;
  play_.refreshResult = 0;
}

// The rate text is in the root buffer when the frame is done, but the layer
// that reads the buffer on the next frame (as every feedback effect does)
// finds the pixels under it as they were drawn, whether the rate stays on,
// goes off or comes on again.
TEST_F(VisualizationTest, NoLayerReadsTheRateText) {
  constexpr uint32_t kColor = 0x00102030;
  const PixelRect rect{0, 0, 160, 40};
  struct Case {
    const char* name;
    int32_t showFps[4];
  };
  const Case cases[] = {
      {"always on", {1, 1, 1, 1}},
      {"on, then off", {1, 1, 0, 0}},
      {"off, then on", {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vis_ = testing::MakeVisualization(&play_);
    play_.framesPerSecondX1000 = 88800;
    Layer* recorder = Insert(vis_->Catalogue().FindByGuid(testing::kRecorderGuid), nullptr);
    Apply(recorder, {{"Color", "0x00102030"}});
    for (int frame = 0; frame < 4; ++frame) {
      vis_->RenderFrame(rect, c.showFps[frame]);
      if (frame > 0) {
        EXPECT_EQ(Probe(recorder, "Differing"), "0") << "frame " << frame;
      }
      int32_t text = 0;
      for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 80; x < 160; ++x) text += PixelAt(vis_->RootBuffer(), x, y) != kColor;
      }
      EXPECT_EQ(text > 0, c.showFps[frame] != 0) << "frame " << frame;
    }
  }
}

// The rate text sits in the top right corner, 4 pixels from the edge, and
// reads 0.0 without a reader.
TEST(VisualizationRate, TextSitsTopRight) {
  auto vis = testing::MakeVisualization(nullptr);
  ASSERT_EQ(vis->RenderFrame(PixelRect{0, 0, 160, 40}, 1), 0);
  EXPECT_EQ(vis->GetPlayValue(2), 0);
  int32_t minX = 160, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const uint32_t pixel = PixelAt(vis->RootBuffer(), x, y);
      EXPECT_EQ(pixel & 0xFF000000u, 0u);
      if (pixel != 0) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
      }
    }
  }
  ASSERT_GE(maxX, 0) << "no text drawn";
  EXPECT_LT(maxX, 160 - 4 + 1);
  EXPECT_GT(minX, 80);
  EXPECT_LT(maxY, 25);
}

TEST_F(VisualizationTest, InsertLayerPlacesNewLayers) {
  EXPECT_EQ(vis_->InsertLayer(-5, nullptr), 0);
  EXPECT_EQ(vis_->InsertLayer(1000, nullptr), 0);
  Layer* a = Insert(FillIndex(), nullptr);
  Layer* b = Insert(FillIndex(), nullptr);  // no `after`: at the front
  EXPECT_EQ(vis_->RootList().At(0), b);
  EXPECT_EQ(vis_->RootList().At(1), a);
  Layer* group = Insert(Visualization::kNewGroup, b);  // after b
  EXPECT_EQ(vis_->RootList().At(1), group);
  EXPECT_EQ(group->Parent(), &vis_->Root());
  Layer* inside = Insert(FillIndex(), group);  // into the group, at its front
  EXPECT_EQ(group->List()->At(0), inside);
  EXPECT_EQ(inside->Parent(), group);
  Layer* beside = Insert(FillIndex(), inside);  // after a layer inside the group
  EXPECT_EQ(group->List()->At(1), beside);
  EXPECT_EQ(beside->Parent(), group);
}

// The tree as text: a component layer by its colour's last digit, a group
// as "(children)".
std::string Shape(const LayerList& list) {
  std::string text;
  for (int32_t i = 0; i < list.Count(); ++i) {
    Layer* layer = list.At(i);
    if (layer->Kind() == kLayerGroup) {
      text += "(" + Shape(*layer->List()) + ")";
    } else {
      text += Property(layer, "Color").back();
    }
  }
  return text;
}

TEST_F(VisualizationTest, MoveLayerIntoAndOutOfGroups) {
  // Root: 1 (2) 3
  Layer* one = Insert(FillIndex(), nullptr);
  Apply(one, {{"Color", "0x000001"}});
  Layer* group = Insert(Visualization::kNewGroup, one);
  Layer* two = Insert(FillIndex(), group);
  Apply(two, {{"Color", "0x000002"}});
  Layer* three = Insert(FillIndex(), group);
  three = group->List()->At(0);
  Apply(three, {{"Color", "0x000003"}});
  // three went into the group at its front; take it back out below the group.
  ASSERT_EQ(Shape(vis_->RootList()), "1(32)");
  struct Step {
    Layer* layer;
    int32_t direction;
    int32_t result;
    const char* shape;
  };
  const std::vector<Step> steps = {
      {three, 1, 1, "1(23)"},   // swaps with a component
      {three, 1, 1, "1(2)3"},   // off the end of the group: after it
      {three, 1, 0, "1(2)3"},   // off the end of the root: nothing
      {one, -1, 0, "1(2)3"},    // off the front of the root: nothing
      {one, 1, 1, "(12)3"},     // into the group below, at its front
      {three, -1, 1, "(123)"},  // into the group above, at its end
      {one, -1, 1, "1(23)"},    // off the front of the group: before it
      {nullptr, 1, 0, "1(23)"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(vis_->MoveLayer(step.layer, step.direction), step.result);
    EXPECT_EQ(Shape(vis_->RootList()), step.shape);
  }
  EXPECT_EQ(one->Parent(), &vis_->Root());
  EXPECT_EQ(three->Parent(), group);
}

TEST_F(VisualizationTest, ClearEmptiesTheTreeAndDropsTheReader) {
  Insert(FillIndex(), nullptr);
  vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0);
  vis_->Clear();
  EXPECT_EQ(vis_->RootList().Count(), 0);
  EXPECT_EQ(play_.readersDestroyed, 1);
  EXPECT_EQ(vis_->GetPlayValue(1), 0);
  vis_->RenderFrame(PixelRect{0, 0, 32, 32}, 0);
  EXPECT_EQ(play_.readersMade, 2);
}

// Failing layers: a component that throws on three frames in a row, or takes
// longer than the time limit, is isolated while the rest of the tree draws on.
class IsolationTest : public VisualizationTest {
 protected:
  static constexpr PixelRect kRect{0, 0, 16, 16};

  // Root: a Fill of `below`, the layer of catalogue entry `index`, then a
  // group over the left half of the frame holding the Fill `above`.
  Layer* Sandwich(int32_t index) {
    frame_ = 0;
    below_ = Insert(FillIndex(), nullptr);
    Apply(below_, {{"Color", "0x000011"}});
    Layer* middle = Insert(index, below_);
    Layer* group = Insert(Visualization::kNewGroup, middle);
    Apply(group, {{"Rectangle", "Left Half"}});
    above_ = Insert(FillIndex(), group);
    vis_->SetIsolationObserver([this](Layer& layer) {
      reported_.push_back(LayerPath(layer) + " " + layer.IsolationReason());
    });
    return middle;
  }

  // Runs `count` frames; the above layer's colour changes every frame so that
  // its pixels show that the frame went on.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      ++frame_;
      char color[16];
      std::snprintf(color, sizeof color, "0x%06X", frame_);
      Apply(above_, {{"Color", color}});
      ASSERT_EQ(vis_->RenderFrame(kRect, 0), 0);
      ASSERT_EQ(PixelAt(vis_->RootBuffer(), 3, 3), static_cast<uint32_t>(frame_));
    }
  }

  Layer* below_ = nullptr;
  Layer* above_ = nullptr;
  int frame_ = 0;
  std::vector<std::string> reported_;
};

TEST_F(IsolationTest, ThreeThrowsInARowIsolateTheLayerAndTheOthersDrawOn) {
  struct Case {
    const char* kind;
    const char* what;
  };
  const Case cases[] = {
      {"error", "a component that fails to draw"},
      {"text", "a text thrown"},
      {"number", "an exception of an unknown type"},
  };
  for (const Case& c : cases) {
    vis_ = testing::MakeVisualization(&play_);
    reported_.clear();
    Layer* thrower = Sandwich(ThrowerIndex());
    Apply(thrower, {{"Kind", c.kind}});
    Frames(2);
    EXPECT_FALSE(thrower->Isolated()) << c.kind;
    EXPECT_TRUE(reported_.empty()) << c.kind;
    Frames(1);
    ASSERT_TRUE(thrower->Isolated()) << c.kind;
    const std::string reason = std::string("threw on 3 frames in a row: ") + c.what;
    EXPECT_EQ(thrower->IsolationReason(), reason);
    Frames(3);
    EXPECT_EQ(Probe(thrower, "Calls"), "3") << "not called once isolated";
    EXPECT_EQ(reported_, std::vector<std::string>{"1 " + reason}) << "reported once";
    EXPECT_EQ(Probe(below_, "Frames"), std::to_string(frame_));
    EXPECT_EQ(Probe(above_, "Frames"), std::to_string(frame_));
    EXPECT_EQ(PixelAt(vis_->RootBuffer(), 12, 12), 0x000011u) << "the layer below draws too";
    EXPECT_EQ(thrower->FramesDrawn(), 3u) << "isolated frames are not counted";
  }
}

// A layer that throws now and then loses only those frames, however long it
// runs; so does one that fails twice in a row, again and again.
TEST_F(IsolationTest, ThrowingNowAndThenIsNeverIsolated) {
  for (const char* every : {"2", "3"}) {
    vis_ = testing::MakeVisualization(&play_);
    Layer* thrower = Sandwich(ThrowerIndex());
    Apply(thrower, {{"Every", every}});
    Frames(30);
    EXPECT_FALSE(thrower->Isolated()) << every;
    EXPECT_EQ(Probe(thrower, "Calls"), "30") << every;
    EXPECT_TRUE(reported_.empty());
  }
  // Off frames in between neither break nor extend a run of failures.
  vis_ = testing::MakeVisualization(&play_);
  Layer* thrower = Sandwich(ThrowerIndex());
  Apply(thrower, {{"OnEquation", "Every 2nd Frame"}});
  Frames(4);
  EXPECT_FALSE(thrower->Isolated());
  Frames(1);
  EXPECT_TRUE(thrower->Isolated());
  EXPECT_EQ(Probe(thrower, "Calls"), "3");
}

TEST_F(IsolationTest, ASlowLayerIsIsolatedAfterItsFirstFrameOnlyWithALimit) {
  Layer* sleeper = Sandwich(FillIndex());
  Apply(sleeper, {{"Color", "0x000033"}, {"Sleep", "50"}});
  // No limit by default: slow frames are drawn.
  Frames(2);
  EXPECT_FALSE(sleeper->Isolated());
  vis_->SetLayerTimeLimitMs(5);
  Frames(1);
  ASSERT_TRUE(sleeper->Isolated());
  EXPECT_EQ(Probe(sleeper, "Frames"), "3");
  // "took N ms, over the 5 ms limit", N at least the sleep.
  const std::string reason = sleeper->IsolationReason();
  const std::string head = "took ", tail = " ms, over the 5 ms limit";
  ASSERT_EQ(reason.rfind(head, 0), 0u) << reason;
  ASSERT_GT(reason.size(), head.size() + tail.size()) << reason;
  ASSERT_EQ(reason.substr(reason.size() - tail.size()), tail) << reason;
  const std::string number = reason.substr(head.size(), reason.size() - head.size() - tail.size());
  EXPECT_NE(number.find('.'), std::string::npos) << reason;
  EXPECT_GE(std::stod(number), 50.0) << reason;
  EXPECT_EQ(reported_.size(), 1u);
  Frames(2);
  EXPECT_EQ(Probe(sleeper, "Frames"), "3");
  EXPECT_EQ(PixelAt(vis_->RootBuffer(), 12, 12), 0x000011u) << "its pixels no longer drawn";

  // A layer's first frame is exempt: it makes its buffers then.
  Layer* late = Insert(FillIndex(), sleeper);
  Apply(late, {{"Color", "0x000044"}, {"Sleep", "50"}});
  Frames(1);
  EXPECT_FALSE(late->Isolated());
  Frames(1);
  EXPECT_TRUE(late->Isolated());
  EXPECT_EQ(Probe(late, "Frames"), "2");
}

TEST_F(IsolationTest, ReinstateDrawsTheLayerAgain) {
  Layer* sleeper = Sandwich(FillIndex());
  Apply(sleeper, {{"Color", "0x000033"}, {"Sleep", "50"}});
  vis_->SetLayerTimeLimitMs(5);
  Frames(2);
  ASSERT_TRUE(sleeper->Isolated());
  Apply(sleeper, {{"Color", "0x000033"}, {"Sleep", "0"}});
  sleeper->Reinstate();
  EXPECT_FALSE(sleeper->Isolated());
  EXPECT_EQ(sleeper->IsolationReason(), "");
  Frames(3);
  EXPECT_FALSE(sleeper->Isolated());
  EXPECT_EQ(Probe(sleeper, "Frames"), "5");
  EXPECT_EQ(PixelAt(vis_->RootBuffer(), 12, 12), 0x000033u);

  // A thrower reinstated gets three more frames, counted afresh.
  vis_ = testing::MakeVisualization(&play_);
  reported_.clear();
  Layer* thrower = Sandwich(ThrowerIndex());
  Frames(3);
  ASSERT_TRUE(thrower->Isolated());
  thrower->Reinstate();
  Frames(2);
  EXPECT_FALSE(thrower->Isolated());
  Frames(1);
  EXPECT_TRUE(thrower->Isolated());
  EXPECT_EQ(Probe(thrower, "Calls"), "6");
  EXPECT_EQ(reported_.size(), 2u);
}

TEST_F(IsolationTest, LoadingTheFileAgainClearsIsolation) {
  testing::TempFolder temp("isolation");
  const std::string path = temp.File("thrower.kxv");
  Sandwich(ThrowerIndex());
  ASSERT_EQ(vis_->Save(path), 0);
  // The layers as the file gives them; a save alone would make the next
  // frame's change check load them.
  auto load = [&] {
    EXPECT_EQ(vis_->Load(path), 0);
    below_ = vis_->RootList().At(0);
    above_ = vis_->RootList().At(2)->List()->At(0);
    return vis_->RootList().At(1);
  };
  Layer* thrower = load();
  Frames(3);
  ASSERT_TRUE(thrower->Isolated());
  Layer* again = load();
  EXPECT_FALSE(again->Isolated());
  EXPECT_EQ(again->IsolationReason(), "");
  Frames(1);
  EXPECT_EQ(Probe(again, "Calls"), "1");
  EXPECT_FALSE(again->Isolated());
}

// Drawing times: only frames drawn count, a group's time holds its children's,
// and the mean stays within what was measured.
TEST_F(VisualizationTest, LayersTimeTheFramesTheyDraw) {
  Layer* group = Insert(Visualization::kNewGroup, nullptr);
  Layer* sleeper = Insert(FillIndex(), group);
  Apply(sleeper, {{"Sleep", "10"}});
  Layer* halfTime = Insert(FillIndex(), group);
  Apply(halfTime, {{"OnEquation", "Every 2nd Frame"}});
  Layer* off = Insert(FillIndex(), group);
  Apply(off, {{"OnEquation", "Always Off"}});
  EXPECT_EQ(sleeper->FramesDrawn(), 0u);
  EXPECT_EQ(sleeper->MeanDrawMs(), 0.0);
  for (int i = 0; i < 4; ++i) vis_->RenderFrame(PixelRect{0, 0, 16, 16}, 0);
  EXPECT_EQ(group->FramesDrawn(), 4u);
  EXPECT_EQ(sleeper->FramesDrawn(), 4u);
  EXPECT_EQ(halfTime->FramesDrawn(), 2u);
  EXPECT_EQ(off->FramesDrawn(), 0u);
  EXPECT_EQ(off->WorstDrawMs(), 0.0);
  EXPECT_GE(sleeper->MeanDrawMs(), 10.0);
  EXPECT_GE(sleeper->WorstDrawMs(), sleeper->MeanDrawMs());
  EXPECT_GE(group->WorstDrawMs(), sleeper->WorstDrawMs());
  EXPECT_GE(group->MeanDrawMs(), sleeper->MeanDrawMs());
  EXPECT_GE(halfTime->MeanDrawMs(), 0.0);
  EXPECT_LE(halfTime->MeanDrawMs(), halfTime->WorstDrawMs());
}

TEST_F(VisualizationTest, LayerPathsNameTheIndicesFromTheTop) {
  // Root: a, g(b, h(d)), c
  Visualization* vis = vis_.get();
  auto fill = [vis](Layer* parent) {
    return Layer::CreateComponentLayer(testing::kFillGuid, vis, parent);
  };
  Layer& root = vis_->Root();
  std::unique_ptr<Layer> made = fill(&root);
  Layer* a = made.get();
  vis_->RootList().Append(std::move(made));
  made = Layer::CreateGroupLayer(vis, &root);
  Layer* g = made.get();
  vis_->RootList().Append(std::move(made));
  made = fill(&root);
  Layer* c = made.get();
  vis_->RootList().Append(std::move(made));
  made = fill(g);
  Layer* b = made.get();
  g->List()->Append(std::move(made));
  made = Layer::CreateGroupLayer(vis, g);
  Layer* h = made.get();
  g->List()->Append(std::move(made));
  made = fill(h);
  Layer* d = made.get();
  h->List()->Append(std::move(made));
  const std::pair<Layer*, const char*> cases[] = {
      {&root, ""}, {a, "0"}, {g, "1"}, {b, "1.0"}, {h, "1.1"}, {d, "1.1.0"}, {c, "2"},
  };
  for (const auto& [layer, path] : cases) EXPECT_EQ(LayerPath(*layer), path);
  // A layer that names a group as its parent but is not in its list yet.
  EXPECT_EQ(LayerPath(*fill(h)), "");
}

}  // namespace
}  // namespace sondrel

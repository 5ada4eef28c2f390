// Transitions between visualizations: the composed frames, and the control
// starting one when its script changes file.
#include "host/transition.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/dib.h"
#include "host/display_settings.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"

namespace sondrel {
namespace {

std::unique_ptr<CDib> Filled(int32_t width, int32_t height, uint32_t colour) {
  auto dib = std::make_unique<CDib>(width, height, 32);
  auto* bits = static_cast<uint32_t*>(dib->CreateSection());
  for (int32_t i = 0; i < width * height; ++i) bits[i] = colour;
  return dib;
}

uint32_t At(const CDib* dib, int32_t x, int32_t y, int32_t width) {
  return static_cast<const uint32_t*>(dib->Bits())[y * width + x];
}

TEST(Transition, MiddleFrameIsTheBlendOfTheTwoPictures) {
  auto from = Filled(8, 4, 0x00FF0000);  // red
  auto to = Filled(8, 4, 0x000000FF);    // blue
  Transition transition;
  transition.Start(from.get(), 1000, Transition::kCrossFade, 5000);
  ASSERT_TRUE(transition.Active());
  const CDib* middle = transition.Shown(to.get(), 5500);
  ASSERT_NE(middle, to.get());
  EXPECT_EQ(At(middle, 3, 2, 8), 0x007F007Fu);  // 255 × 128 / 256 each way
  // The start shows the old picture, the end the new one itself.
  EXPECT_EQ(At(transition.Shown(to.get(), 5000), 0, 0, 8), 0x00FF0000u);
  EXPECT_EQ(transition.Shown(to.get(), 6000), to.get());
  EXPECT_FALSE(transition.Active());
}

TEST(Transition, WipeAndZoomAtTheirMiddle) {
  auto from = Filled(8, 4, 0x00FFFFFF);
  auto to = Filled(8, 4, 0x00000000);
  Transition wipe;
  wipe.Start(from.get(), 1000, Transition::kWipe, 0);
  const CDib* half = wipe.Shown(to.get(), 500);
  EXPECT_EQ(At(half, 3, 1, 8), 0u);           // the left half is new
  EXPECT_EQ(At(half, 4, 1, 8), 0x00FFFFFFu);  // the right half still old
  Transition zoom;
  zoom.Start(from.get(), 1000, Transition::kZoom, 0);
  EXPECT_EQ(At(zoom.Shown(to.get(), 500), 0, 0, 8), 0x007F7F7Fu);
}

TEST(Transition, NothingRunsWithoutTimeOrWhenTheSizeChanges) {
  auto from = Filled(8, 4, 0x00FF0000);
  auto to = Filled(8, 4, 0x000000FF);
  auto other = Filled(6, 4, 0x000000FF);
  Transition transition;
  transition.Start(from.get(), 0, Transition::kCrossFade, 0);
  EXPECT_FALSE(transition.Active());
  transition.Start(nullptr, 500, Transition::kCrossFade, 0);
  EXPECT_FALSE(transition.Active());
  transition.Start(from.get(), 500, Transition::kRandomStyle, 0);
  ASSERT_TRUE(transition.Active());
  EXPECT_GE(transition.CurrentStyle(), Transition::kCrossFade);
  EXPECT_LE(transition.CurrentStyle(), Transition::kZoom);
  EXPECT_EQ(transition.Shown(other.get(), 100), other.get());
  EXPECT_FALSE(transition.Active());
  // A clock that wrapped since the start still counts forward.
  transition.Start(from.get(), 1000, Transition::kCrossFade, 0xFFFFFF00u);
  EXPECT_NE(transition.Shown(to.get(), 0x100u), to.get());
}

TEST(Transition, WeightsRunFromZeroTo256) {
  EXPECT_EQ(TransitionWeight(0, 1000), 0);
  EXPECT_EQ(TransitionWeight(500, 1000), 128);
  EXPECT_EQ(TransitionWeight(999, 1000), 255);
  EXPECT_EQ(TransitionWeight(1000, 1000), 256);
  EXPECT_EQ(TransitionWeight(5, 0), 256);
}

// The control fades from one file into the next when its script changes file,
// and cuts when no time is set.
TEST(Transition, TheControlStartsOneWhenItsScriptChangesFile) {
  for (const int32_t ms : {0, 600}) {
    SCOPED_TRACE(ms);
    testing::PrivateEnvironment environment;
    ASSERT_EQ(DisplaySettings::WriteNumber(DisplaySettings::kTransitionMs, ms), ERROR_SUCCESS);
    ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript,
                                         testing::HostFixture("quadrants.kxv")),
              ERROR_SUCCESS);
    testing::RecordingParent parent;
    parent.resize(160, 120);
    parent.show();
    testing::ControlPtr control(RAVevUdared::Create());
    ASSERT_EQ(control->Activate(&parent), S_OK);
    control->Window()->setGeometry(0, 0, 160, 120);
    ASSERT_TRUE(testing::WaitFor([&] { return control->FirstPaint() == 0; }));
    testing::Pump(100);  // a frame of the first file is shown
    control->LoadScript(testing::HostFixture("quadrants.kxv"));
    EXPECT_EQ(control->CurrentTransition().Active(), ms > 0);
    // It ends on its own once its time is up.
    EXPECT_TRUE(testing::WaitFor([&] { return !control->CurrentTransition().Active(); }, 3000));
  }
}

}  // namespace
}  // namespace sondrel

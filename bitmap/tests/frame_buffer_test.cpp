// FrameBuffer: creation rules, ring positions, Advance and sizes, seen
// through the plug-in interface where components use them.
#include "bitmap/frame_buffer.h"

#include <gtest/gtest.h>

#include <climits>

namespace sondrel {
namespace {

// A count other than 1 or 2, or a width or height that is not positive,
// fails and leaves the buffer empty, also when it held bitmaps before.
TEST(FrameBuffer, CreateRules) {
  const struct {
    int32_t width, height, count;
    int32_t result;
  } cases[] = {
      {640, 480, 3, -1}, {0, 480, 2, -1}, {640, 0, 1, -1}, {640, 480, 0, -1}, {640, 480, -1, -1},
      {-4, 4, 1, -1},    {4, -4, 2, -1},  {4, 4, 1, 0},    {4, 4, 2, 0},      {1, 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.count);
    FrameBuffer buffer;
    ASSERT_EQ(buffer.Create(8, 8, 2), 0);
    buffer.Advance();
    EXPECT_EQ(buffer.Create(c.width, c.height, c.count), c.result);
    EXPECT_EQ(buffer.Count(), c.result == 0 ? c.count : 0);
    EXPECT_EQ(buffer.Current(), 0);
    EXPECT_EQ(buffer.GetBits(0) != nullptr, c.result == 0);
    SondrelSize size;
    buffer.GetSize(&size);
    EXPECT_EQ(size.cx, c.result == 0 ? c.width : 0);
    EXPECT_EQ(size.cy, c.result == 0 ? c.height : 0);
  }
}

// Which slot an offset names: |offset| > count - 1 is null; otherwise
// current + offset wrapped into the ring, so with two bitmaps 1 and -1 both
// name the other one. GetDC always names the same slot as GetBits.
TEST(FrameBuffer, RingPositions) {
  constexpr int32_t kNull = -1;
  const struct {
    int32_t count;
    int32_t advances;
    int32_t offset;
    int32_t slot;
  } cases[] = {
      // clang-format off
      {1, 0, 0, 0},  {1, 0, 1, kNull},  {1, 0, -1, kNull}, {1, 1, 0, 0},
      {2, 0, 0, 0},  {2, 0, 1, 1},      {2, 0, -1, 1},     {2, 0, 2, kNull}, {2, 0, -2, kNull},
      {2, 1, 0, 1},  {2, 1, 1, 0},      {2, 1, -1, 0},     {2, 1, INT32_MIN, kNull}, {2, 1, INT32_MAX, kNull},
      {0, 0, 0, kNull},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "count " << c.count << " current " << c.advances << " offset " << c.offset);
    FrameBuffer buffer;
    if (c.count > 0) {
      ASSERT_EQ(buffer.Create(2, 2, c.count), 0);
    }
    void* slots[2] = {buffer.GetBits(0), nullptr};
    ::DeviceContext* contexts[2] = {buffer.GetDC(0), nullptr};
    if (c.count == 2) {
      slots[1] = buffer.GetBits(1);
      contexts[1] = buffer.GetDC(1);
      EXPECT_NE(slots[0], slots[1]);
      EXPECT_NE(contexts[0], contexts[1]);
    }
    for (int32_t i = 0; i < c.advances; ++i) {
      EXPECT_EQ(buffer.Advance(), 0);
    }
    EXPECT_EQ(buffer.GetBits(c.offset), c.slot == kNull ? nullptr : slots[c.slot]);
    EXPECT_EQ(buffer.GetDC(c.offset), c.slot == kNull ? nullptr : contexts[c.slot]);
  }
}

// Advance alternates on a two-bitmap ring and stays at 0 on one bitmap or
// none.
TEST(FrameBuffer, Advance) {
  const struct {
    int32_t count;
    int32_t currents[4];
  } cases[] = {{2, {1, 0, 1, 0}}, {1, {0, 0, 0, 0}}, {0, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    FrameBuffer buffer;
    if (c.count > 0) {
      ASSERT_EQ(buffer.Create(3, 3, c.count), 0);
    }
    for (int32_t expected : c.currents) {
      EXPECT_EQ(buffer.Advance(), 0);
      EXPECT_EQ(buffer.Current(), expected) << "count " << c.count;
    }
  }
}

// Through the plug-in interface: fresh bitmaps are zeroed, the device
// context draws into its own slot's memory with row 0 at the top (stored
// last), and Destroy(1) frees a buffer made with new.
TEST(FrameBuffer, ThroughTheInterface) {
  auto* owned = new FrameBuffer;
  ::FrameBuffer* buffer = owned;
  SondrelSize size{7, 7};
  EXPECT_EQ(buffer->GetSize(&size), &size);
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
  ASSERT_EQ(owned->Create(4, 3, 2), 0);
  buffer->GetSize(&size);
  EXPECT_EQ(size.cx, 4);
  EXPECT_EQ(size.cy, 3);

  for (int32_t offset : {0, 1}) {
    const auto* pixels = static_cast<const uint32_t*>(buffer->GetBits(offset));
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(pixels[i], 0u);
    }
  }
  ASSERT_EQ(buffer->GetDC(1)->SetPixel(1, 0, 0x00FF0000), 0);
  const auto* other = static_cast<const uint32_t*>(buffer->GetBits(1));
  EXPECT_EQ(other[2 * 4 + 1], 0x00FF0000u);
  EXPECT_EQ(static_cast<const uint32_t*>(buffer->GetBits(0))[2 * 4 + 1], 0u);
  EXPECT_EQ(owned->CurrentBitmap()->Bits(), buffer->GetBits(0));

  buffer->Destroy(1);  // ASan reports a leak or a double free here
}

TEST(FrameBuffer, DestroyKeepsTheObject) {
  FrameBuffer buffer;
  ASSERT_EQ(buffer.Create(2, 2, 2), 0);
  static_cast<::FrameBuffer&>(buffer).Destroy(0);
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_EQ(buffer.GetBits(0), nullptr);
  EXPECT_EQ(buffer.CurrentBitmap(), nullptr);
  EXPECT_EQ(buffer.Destroy(), 0);
}

}  // namespace
}  // namespace sondrel

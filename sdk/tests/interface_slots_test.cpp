// The table slots of the plug-in interfaces: a plug-in built by another
// compiler run reaches an operation only by its index, so the order is pinned.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "sondrel/component.h"
#include "sondrel/device_context.h"
#include "sondrel/frame_buffer.h"
#include "sondrel/play_data_reader.h"

namespace {

// In the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its entry in the table.
template <typename Pmf>
std::ptrdiff_t SlotOf(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &pmf, sizeof raw);
  EXPECT_EQ(raw[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual slot";
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(InterfaceSlots, FrameBufferOrder) {
  EXPECT_EQ(SlotOf(&FrameBuffer::GetBits), 0);
  EXPECT_EQ(SlotOf(&FrameBuffer::GetDC), 1);
  EXPECT_EQ(SlotOf(&FrameBuffer::GetSize), 2);
  EXPECT_EQ(SlotOf(&FrameBuffer::Advance), 3);
  EXPECT_EQ(SlotOf(&FrameBuffer::Destroy), 4);
}

TEST(InterfaceSlots, DeviceContextOrder) {
  EXPECT_EQ(SlotOf(&DeviceContext::SetTextColor), 0);
  EXPECT_EQ(SlotOf(&DeviceContext::SetBkColor), 1);
  EXPECT_EQ(SlotOf(&DeviceContext::SetBkMode), 2);
  EXPECT_EQ(SlotOf(&DeviceContext::SelectFont), 3);
  EXPECT_EQ(SlotOf(&DeviceContext::GetTextExtent), 4);
  EXPECT_EQ(SlotOf(&DeviceContext::DrawText), 5);
  EXPECT_EQ(SlotOf(&DeviceContext::FillRect), 6);
  EXPECT_EQ(SlotOf(&DeviceContext::SetPixel), 7);
  EXPECT_EQ(SlotOf(&DeviceContext::GetPixel), 8);
  EXPECT_EQ(SlotOf(&DeviceContext::SetPenColor), 9);
  EXPECT_EQ(SlotOf(&DeviceContext::MoveTo), 10);
  EXPECT_EQ(SlotOf(&DeviceContext::LineTo), 11);
}

TEST(InterfaceSlots, ComponentOrder) {
  EXPECT_EQ(SlotOf(&Component::Destroy), 0);
  EXPECT_EQ(SlotOf(&Component::GetProperties), 1);
  EXPECT_EQ(SlotOf(&Component::SetProperties), 2);
  EXPECT_EQ(SlotOf(&Component::Reserved), 3);
  EXPECT_EQ(SlotOf(&Component::Render), 4);
  EXPECT_EQ(SlotOf(&Component::SetRect), 5);
}

TEST(InterfaceSlots, PlayDataReaderOrder) {
  EXPECT_EQ(SlotOf(&PlayDataReader::Destroy), 0);
  EXPECT_EQ(SlotOf(&PlayDataReader::Refresh), 1);
  EXPECT_EQ(SlotOf(&PlayDataReader::Close), 2);
  EXPECT_EQ(SlotOf(&PlayDataReader::GetAudioData), 3);
  EXPECT_EQ(SlotOf(&PlayDataReader::GetValue), 4);
  EXPECT_EQ(SlotOf(&PlayDataReader::GetTrackInfo), 5);
  EXPECT_EQ(SlotOf(&PlayDataReader::GetTrackField), 6);
}

// The values that cross the boundary by number.
TEST(InterfaceSlots, NumbersThatCrossTheBoundary) {
  EXPECT_EQ(kDestroyFreesObject, 1u);
  EXPECT_EQ(kPlayValueLevelChange, 0);
  EXPECT_EQ(kPlayValueBeat, 1);
  EXPECT_EQ(kPlayValueFramesPerSecond, 2);
  EXPECT_EQ(kPlayValueTrackChanged, 3);
}

}  // namespace

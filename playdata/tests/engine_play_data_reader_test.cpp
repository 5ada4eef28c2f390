#include "playdata/engine_play_data_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shared_memory.h"

namespace sondrel {
namespace {

// Each test gets its own IPC prefix, and removes what it created.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = "playdata-test-" + std::to_string(::getpid()) + "-" + info->name() + "-";
    setenv("SONDREL_IPC_PREFIX", prefix_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {kPlayDataPortalName, kPlayTrackInfoName}) {
      shm_unlink(SharedMemory::SystemName(name).c_str());
    }
    unsetenv("SONDREL_IPC_PREFIX");
  }

  // The player's view of a block, created or opened.
  static SharedMemory Block(const char* name, size_t size) {
    SharedMemory block;
    EXPECT_TRUE(block.Open(name, size)) << block.Error();
    return block;
  }

  EnginePlayDataReader::Clock SimulatedClock() {
    return [this] { return now_; };
  }

  std::string prefix_;
  uint32_t now_ = 100000;
};

// Values outside 0 to 3 are -1; the four values start at 0.
TEST_F(ReaderTest, GetValueOutsideItsRange) {
  EnginePlayDataReader reader(SimulatedClock());
  for (int32_t index : {4, 100, -1, INT_MIN, INT_MAX})
    EXPECT_EQ(reader.GetValue(index), -1) << index;
  for (int32_t index : {0, 1, 2, 3}) EXPECT_EQ(reader.GetValue(index), 0) << index;
}

// Track fields are null before a track change was handled, and for any
// index outside 0 to 10 at all times.
TEST_F(ReaderTest, GetTrackFieldIsNullUntilHandledAndOutsideItsRange) {
  EnginePlayDataReader reader(SimulatedClock());
  for (int32_t index = -2; index <= 12; ++index)
    EXPECT_EQ(reader.GetTrackField(index), nullptr) << index;
  reader.Refresh();
  for (int32_t index : {-1, 11, INT_MIN, INT_MAX})
    EXPECT_EQ(reader.GetTrackField(index), nullptr) << index;
}

// The player's blocks are copied, analysed and passed through.
TEST_F(ReaderTest, RefreshCopiesAndAnalysesTheBlocks) {
  SharedMemory portal = Block(kPlayDataPortalName, sizeof(PlayDataPortal));
  auto* blocks = static_cast<PlayDataPortal*>(portal.Data());
  std::memset(blocks->first, 1, sizeof(blocks->first));
  for (int i = 0; i < kPlayBlockSamples; ++i) blocks->second[i] = static_cast<int8_t>(i % 7 - 3);

  EnginePlayDataReader reader(SimulatedClock());
  ::PlayDataReader* view = &reader;
  EXPECT_EQ(view->Refresh(), 0);
  const PlayAudioData* audio = view->GetAudioData();
  EXPECT_EQ(std::memcmp(audio, blocks, sizeof(PlayDataPortal)), 0);
  EXPECT_EQ(audio->firstSpectrum[0], 16);  // the constant block of ones
  for (int k = 1; k < kPlaySpectrumBins; ++k) ASSERT_EQ(audio->firstSpectrum[k], 0) << k;
  Spectrum spectrum;
  uint8_t expected[kPlaySpectrumBins];
  spectrum.ComputeReference(blocks->second, expected);
  EXPECT_EQ(std::memcmp(audio->secondSpectrum, expected, sizeof(expected)), 0);

  AudioAnalysis analysis;
  EXPECT_EQ(view->GetValue(0), analysis.UpdateLevelChange(blocks->first, blocks->second));
  EXPECT_EQ(view->GetValue(2), static_cast<int32_t>(20000.0f / 100000.0f * 1000.0f));
  EXPECT_TRUE(reader.PortalOpen());
}

// A constant track text counts as a change on the first refresh that sees it
// and not after; the player's bytes after the text never count, even when
// the text fills all 264 bytes without its zero.
TEST_F(ReaderTest, TrackChangedFollowsTheTextOnly) {
  SharedMemory track = Block(kPlayTrackInfoName, sizeof(PlayTrackInfo));
  auto* info = static_cast<PlayTrackInfo*>(track.Data());
  EnginePlayDataReader reader(SimulatedClock());

  struct Step {
    const char* what;
    void (*write)(PlayTrackInfo*);
    int32_t changed;
  };
  const Step steps[] = {
      {"empty text as at the start", [](PlayTrackInfo*) {}, 0},
      {"a title", [](PlayTrackInfo* t) { std::strcpy(t->text, "Song A"); }, 1},
      {"the same title", [](PlayTrackInfo*) {}, 0},
      {"player bytes", [](PlayTrackInfo* t) { std::memset(t->player, 'x', sizeof(t->player)); }, 0},
      {"another title", [](PlayTrackInfo* t) { std::strcpy(t->text, "Song B"); }, 1},
      {"bytes past the zero", [](PlayTrackInfo* t) { t->text[200] = 'q'; }, 0},
      {"264 bytes, no zero", [](PlayTrackInfo* t) { std::memset(t->text, 'a', sizeof(t->text)); },
       1},
      {"unchanged unterminated text", [](PlayTrackInfo*) {}, 0},
      {"player bytes again",
       [](PlayTrackInfo* t) { std::memset(t->player, 'y', sizeof(t->player)); }, 0},
      {"last text byte", [](PlayTrackInfo* t) { t->text[263] = 'b'; }, 1},
      {"back to empty", [](PlayTrackInfo* t) { t->text[0] = '\0'; }, 1},
  };
  for (const Step& step : steps) {
    step.write(info);
    reader.Refresh();
    EXPECT_EQ(reader.GetValue(3), step.changed) << step.what;
    EXPECT_EQ(std::memcmp(reader.GetTrackInfo(), info, sizeof(PlayTrackInfo)), 0) << step.what;
  }
}

// When the portal cannot be opened (here a block of the wrong size holds the
// name), Refresh still updates the frame rate and the track info, keeps the
// audio data, and tries the portal again next time.
TEST_F(ReaderTest, RefreshWithoutPortal) {
  SharedMemory wrongSize = Block(kPlayDataPortalName, 100);
  SharedMemory track = Block(kPlayTrackInfoName, sizeof(PlayTrackInfo));
  std::strcpy(static_cast<PlayTrackInfo*>(track.Data())->text, "Song");

  EnginePlayDataReader reader(SimulatedClock());
  reader.Refresh();
  EXPECT_FALSE(reader.PortalOpen());
  EXPECT_EQ(reader.GetValue(2), static_cast<int32_t>(20000.0f / 100000.0f * 1000.0f));
  EXPECT_STREQ(reader.GetTrackInfo()->text, "Song");
  EXPECT_EQ(reader.GetValue(3), 1);
  EXPECT_EQ(reader.GetValue(0), 0);
  EXPECT_EQ(reader.GetValue(1), 0);
  const PlayAudioData zeros{};
  EXPECT_EQ(std::memcmp(reader.GetAudioData(), &zeros, sizeof(zeros)), 0);

  wrongSize.Unlink();
  SharedMemory portal = Block(kPlayDataPortalName, sizeof(PlayDataPortal));
  std::memset(portal.Data(), 3, sizeof(PlayDataPortal));
  now_ += 10;
  reader.Refresh();
  EXPECT_TRUE(reader.PortalOpen());
  EXPECT_EQ(reader.GetAudioData()->first[0], 3);
}

// A track block that cannot be mapped reads as zeros.
TEST_F(ReaderTest, UnmappableTrackBlockReadsAsZeros) {
  SharedMemory wrongSize = Block(kPlayTrackInfoName, 4096);
  std::memset(wrongSize.Data(), 'z', 4096);
  EnginePlayDataReader reader(SimulatedClock());
  EXPECT_FALSE(reader.TrackInfoOpen());
  reader.Refresh();
  const PlayTrackInfo zeros{};
  EXPECT_EQ(std::memcmp(reader.GetTrackInfo(), &zeros, sizeof(zeros)), 0);
  EXPECT_EQ(reader.GetValue(3), 0);
}

// Close drops the portal, a later Refresh reopens it; Destroy through the
// interface's slot 0 frees the object.
TEST_F(ReaderTest, CloseAndDestroy) {
  auto* reader = new EnginePlayDataReader(SimulatedClock());
  ::PlayDataReader* view = reader;
  view->Refresh();
  EXPECT_TRUE(reader->PortalOpen());
  EXPECT_EQ(view->Close(), 0);
  EXPECT_FALSE(reader->PortalOpen());
  view->Refresh();
  EXPECT_TRUE(reader->PortalOpen());
  view->Destroy(1);
}

// Plug-ins call the reader through its table of seven slots; each slot holds
// the operation of its number.
TEST_F(ReaderTest, SlotsInTheirFixedOrder) {
  auto* reader = new EnginePlayDataReader(SimulatedClock());
  ::PlayDataReader* view = reader;
  void** slots = *reinterpret_cast<void***>(view);
  const auto slot = [slots](int index) { return slots[index]; };
  using Destroy = void (*)(::PlayDataReader*, uint32_t);
  using NoArguments = int32_t (*)(::PlayDataReader*);
  using Address = void* (*)(::PlayDataReader*);
  using Value = int32_t (*)(::PlayDataReader*, int32_t);
  using Field = const char* (*)(::PlayDataReader*, int32_t);

  EXPECT_EQ(reinterpret_cast<NoArguments>(slot(1))(view), 0);  // Refresh
  EXPECT_TRUE(reader->PortalOpen());
  EXPECT_EQ(reinterpret_cast<NoArguments>(slot(2))(view), 0);  // Close
  EXPECT_FALSE(reader->PortalOpen());
  EXPECT_EQ(reinterpret_cast<Address>(slot(3))(view), static_cast<void*>(reader->GetAudioData()));
  EXPECT_EQ(reinterpret_cast<Value>(slot(4))(view, 2), 200);  // 20000 / 100000 x 1000
  EXPECT_EQ(reinterpret_cast<Value>(slot(4))(view, 4), -1);
  EXPECT_EQ(reinterpret_cast<Address>(slot(5))(view), static_cast<void*>(reader->GetTrackInfo()));
  EXPECT_EQ(reinterpret_cast<Field>(slot(6))(view, 0), nullptr);
  reinterpret_cast<Destroy>(slot(0))(view, 1);
}

}  // namespace
}  // namespace sondrel

#include "feed/player_link.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "playdata/engine_play_data_reader.h"

namespace sondrel {
namespace {

// Each test gets its own IPC prefix; the link removes the names at the end.
class PlayerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string prefix =
        "player-link-test-" + std::to_string(::getpid()) + "-" + info->name() + "-";
    setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
  }
  void TearDown() override { unsetenv("SONDREL_IPC_PREFIX"); }
};

// PCM to blocks: the high byte of each 16-bit sample; the first channel into
// the first block, the second channel (the first again for mono) into the
// second; further channels are skipped.
TEST(ConvertPcmToBlocksTest, TakesTheHighByteOfTheFirstTwoChannels) {
  // Sample value and its high byte as a signed 8-bit value.
  const int16_t samples[][2] = {{0, 0},     {255, 0},     {256, 1},       {-1, -1},      {-256, -1},
                                {-257, -2}, {32767, 127}, {-32768, -128}, {0x1234, 0x12}};
  for (int channels : {1, 2, 3}) {
    std::vector<int16_t> pcm(1024 * static_cast<size_t>(channels));
    for (int i = 0; i < 1024; ++i) {
      for (int c = 0; c < channels; ++c) {
        pcm[static_cast<size_t>(i * channels + c)] = samples[(i + 3 * c) % std::size(samples)][0];
      }
    }
    PlayDataPortal blocks;
    ConvertPcmToBlocks(pcm.data(), channels, &blocks);
    const int second = channels > 1 ? 1 : 0;
    for (int i = 0; i < 1024; ++i) {
      ASSERT_EQ(blocks.first[i], samples[i % std::size(samples)][1]) << channels << " " << i;
      ASSERT_EQ(blocks.second[i], samples[(i + 3 * second) % std::size(samples)][1])
          << channels << " " << i;
    }
  }
}

// The track text is cut to 263 bytes, never inside a UTF-8 character, and the
// player's part of the block stays as it was.
TEST_F(PlayerLinkTest, WritesTheTrackText) {
  PlayerLink link;
  ASSERT_TRUE(link.Open()) << link.Error();
  std::memset(link.TrackInfo()->player, 0x5A, sizeof(link.TrackInfo()->player));

  struct Case {
    std::string text;
    std::string written;
  };
  const std::string long263(263, 'a');
  const Case cases[] = {
      {"Song", "Song"},
      {"", ""},
      {long263 + "bcd", long263},
      {std::string(262, 'a') + "\xC3\xA9", std::string(262, 'a')},  // é would straddle the end
      {std::string(261, 'a') + "\xC3\xA9", std::string(261, 'a') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(link.WriteTrackText(c.text));
    EXPECT_EQ(std::string(link.TrackInfo()->text), c.written) << c.text.size();
  }
  for (uint8_t byte : link.TrackInfo()->player) ASSERT_EQ(byte, 0x5A);
  link.Unlink();
}

TEST_F(PlayerLinkTest, RefusesWritesWhenClosed) {
  PlayerLink link;
  const int16_t pcm[1024] = {};
  EXPECT_FALSE(link.WriteSamples(pcm, 1));
  EXPECT_FALSE(link.WriteTrackText("x"));
  EXPECT_FALSE(link.SignalRefresh());
  ASSERT_TRUE(link.Open()) << link.Error();
  EXPECT_FALSE(link.WriteSamples(pcm, 0));
  link.Unlink();
}

// A player process publishes stereo PCM and a track text and sets the event;
// the engine's reader in this process wakes on the event and sees both.
TEST_F(PlayerLinkTest, ReaderSeesThePlayerOfAnotherProcess) {
  std::vector<int16_t> pcm(2048);
  for (int i = 0; i < 1024; ++i) {
    pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>((i - 512) * 64);
    pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(-i * 32);
  }
  PlayDataPortal expected;
  ConvertPcmToBlocks(pcm.data(), 2, &expected);

  NamedEvent refresh;
  ASSERT_TRUE(refresh.Open(kPlayRefreshEventName)) << refresh.Error();
  uint32_t now = 100000;
  EnginePlayDataReader reader([&now] { return now; });

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PlayerLink player;
    const bool ok = player.Open() && player.WriteSamples(pcm.data(), 2) &&
                    player.WriteTrackText("Artist - Title") && player.SignalRefresh();
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(refresh.Wait(10000), WaitResult::kSignaled);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  reader.Refresh();
  EXPECT_EQ(std::memcmp(reader.GetAudioData(), &expected, sizeof(expected)), 0);
  EXPECT_STREQ(reader.GetTrackInfo()->text, "Artist - Title");
  EXPECT_EQ(reader.GetValue(kPlayValueTrackChanged), 1);
  EXPECT_NE(reader.GetAudioData()->firstSpectrum[1], 0);

  PlayerLink cleanup;
  ASSERT_TRUE(cleanup.Open());
  cleanup.Unlink();
}

}  // namespace
}  // namespace sondrel

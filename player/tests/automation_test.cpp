// The automation state's tags: read on a thread of their own, so that a
// caller (the display, while it paints) never waits on a file, and a pipe
// or a device in the playlist is never opened.
#include "player/automation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/temp_folder.h"
#include "player/tests/player_test_support.h"

namespace sondrel::player {
namespace {

// Whatever the entries are, FieldsAt answers at once: before the tags are
// read, from the path alone; after, from the file, except for entries that
// are not regular files, which keep their name. An alarm ends the program
// if anything waits on the pipes.
TEST(AutomationTags, ReadOnTheirOwnThreadAndNeverFromAPipeOrDevice) {
  ::alarm(60);
  sondrel::testing::TempFolder temp("automation-tags");
  const std::string tagged = temp.File("tagged.wav");
  testing::WriteWav(tagged, testing::Sine(440, 0.2, 8000), 1, 8000,
                    {"Night Drive", "The Hum", "", "", "", "", ""});
  const std::string fifo = temp.File("pipe.wav");
  const std::string held = temp.File("held.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  // A writer that never writes holds the second pipe open.
  const int heldReader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK);
  const int heldWriter = ::open(held.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(heldWriter, 0);

  struct Case {
    std::string path;
    const char* title;  // once the tags are read
    const char* format;
  };
  const std::vector<Case> cases = {
      {fifo, "pipe.wav", ""},
      {held, "held.wav", ""},
      {"/dev/zero", "zero", ""},
      {temp.File("missing.wav"), "missing.wav", ""},
      {tagged, "Night Drive", "WAV, 8000 Hz, mono"},
  };
  AutomationState state;
  std::vector<PlaylistEntry> entries;
  for (const Case& c : cases) entries.push_back(PlaylistEntry{c.path, TrackInfo{}});
  state.SetPlaylist(std::move(entries));
  TrackInfo info;
  ASSERT_TRUE(state.FieldsAt(0, &info));
  EXPECT_EQ(info.fileName, "pipe.wav");
  EXPECT_FALSE(state.FieldsAt(static_cast<int32_t>(cases.size()), &info));

  state.WaitForTags();
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(state.FieldsAt(static_cast<int32_t>(i), &info));
    EXPECT_EQ(info.title, cases[i].title) << cases[i].path;
    EXPECT_EQ(info.format, cases[i].format) << cases[i].path;
  }
  std::string why;
  EXPECT_FALSE(IsRegularAudioFile(fifo, &why));
  EXPECT_EQ(why, "not a regular file");
  ::close(heldReader);
  ::close(heldWriter);
  ::alarm(0);
}

// A new playlist while tags are being read: only the new one's tags count.
TEST(AutomationTags, ANewPlaylistReplacesTheOldTags) {
  sondrel::testing::TempFolder temp("automation-replace");
  std::vector<PlaylistEntry> first;
  for (int i = 0; i < 20; ++i) {
    const std::string path = temp.File("a" + std::to_string(i) + ".wav");
    testing::WriteWav(path, testing::Sine(440, 0.1, 8000), 1, 8000,
                      {"Old " + std::to_string(i), "", "", "", "", "", ""});
    first.push_back(PlaylistEntry{path, TrackInfo{}});
  }
  const std::string fresh = temp.File("fresh.wav");
  testing::WriteWav(fresh, testing::Sine(440, 0.1, 8000), 1, 8000, {"New", "", "", "", "", "", ""});
  AutomationState state;
  state.SetPlaylist(std::move(first));
  state.SetPlaylist({PlaylistEntry{fresh, TrackInfo{}}, PlaylistEntry{"", TestSignalInfo()}});
  state.WaitForTags();
  TrackInfo info;
  ASSERT_TRUE(state.FieldsAt(0, &info));
  EXPECT_EQ(info.title, "New");
  ASSERT_TRUE(state.FieldsAt(1, &info));
  EXPECT_EQ(info.title, "Test signal");
}

}  // namespace
}  // namespace sondrel::player

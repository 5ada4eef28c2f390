#include "platform/shared_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/tests/ipc_test_support.h"

namespace sondrel {
namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseUniqueIpcPrefix(); }
};

// Names are one shm_open component: "/" and "%" are escaped so that distinct
// names stay distinct; the prefix and the user's id frame them.
TEST_F(SharedMemoryTest, SystemNameEscapesAndFrames) {
  ::setenv("SONDREL_IPC_PREFIX", "p-", 1);
  const std::string uid = "." + std::to_string(::geteuid());
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"KXVisDataPortal", "/p-KXVisDataPortal"},
      {"Sondrel Visualization Refresh Event", "/p-Sondrel Visualization Refresh Event"},
      {"a/b", "/p-a%2Fb"},
      {"a%2Fb", "/p-a%252Fb"},
      {"", "/p-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharedMemory::SystemName(c.name), c.expected + uid) << c.name;
  }
  ::unsetenv("SONDREL_IPC_PREFIX");
  EXPECT_EQ(SharedMemory::SystemName("x"), "/x" + uid);
}

TEST_F(SharedMemoryTest, FirstOpenerCreatesZeroFilledLaterOpenerSharesIt) {
  SharedMemory first;
  ASSERT_TRUE(first.Open("Sondrel Visualization Refresh Event", 4096)) << first.Error();
  EXPECT_TRUE(first.Created());
  EXPECT_EQ(first.Size(), 4096u);
  const char* bytes = static_cast<const char*>(first.Data());
  for (size_t i = 0; i < first.Size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

  std::strcpy(static_cast<char*>(first.Data()), "hello");
  SharedMemory second;
  ASSERT_TRUE(second.Open("Sondrel Visualization Refresh Event", 4096)) << second.Error();
  EXPECT_FALSE(second.Created());
  EXPECT_STREQ(static_cast<const char*>(second.Data()), "hello");
  EXPECT_NE(first.Data(), second.Data());
  EXPECT_TRUE(first.Unlink());
}

TEST_F(SharedMemoryTest, ChildProcessWritesParentReads) {
  SharedMemory memory;
  ASSERT_TRUE(memory.Open("KXCurPlayingInfo", 256)) << memory.Error();
  const int status = testing::RunInChild([] {
    SharedMemory child;
    if (!child.Open("KXCurPlayingInfo", 256) || child.Created()) return 1;
    std::strcpy(static_cast<char*>(child.Data()), "from the child");
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(static_cast<const char*>(memory.Data()), "from the child");
  memory.Unlink();
}

// A block of another size or of another user is refused: nothing is mapped.
TEST_F(SharedMemoryTest, RefusesWrongSizeAndZeroSize) {
  SharedMemory owner;
  ASSERT_TRUE(owner.Open("portal", 100));
  for (size_t size : {size_t{99}, size_t{101}, size_t{4096}}) {
    SharedMemory other;
    EXPECT_FALSE(other.Open("portal", size)) << size;
    EXPECT_EQ(other.Data(), nullptr);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_NE(other.Error().find("100 bytes"), std::string::npos) << other.Error();
  }
  SharedMemory empty;
  EXPECT_FALSE(empty.Open("zero", 0));
  owner.Unlink();
}

// A block of this user with the wrong size that no process holds (left by
// an older build or a crash) is replaced, once, with a message; one that a
// live process maps is refused, as is another user's whatever its size.
TEST_F(SharedMemoryTest, ReplacesOnlyAStaleBlockOfItsOwnUser) {
  const std::string name = SharedMemory::SystemName("stale");
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 1), 0);
  ::close(fd);
  ::testing::internal::CaptureStderr();
  SharedMemory memory;
  ASSERT_TRUE(memory.Open("stale", 2048)) << memory.Error();
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(memory.Created());
  EXPECT_EQ(memory.Size(), 2048u);
  EXPECT_EQ(message, "sondrel: replaced the stale shared memory block " + name + " (" + name +
                         ": has 1 bytes, not 2048)\n");

  // Held by a live process (a child mapping it): refused, left alone.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedMemory held;
    if (!held.Open("held", 64)) _exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  SharedMemory other;
  EXPECT_FALSE(other.Open("held", 128));
  EXPECT_NE(other.Error().find("has 64 bytes"), std::string::npos) << other.Error();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::shm_unlink(SharedMemory::SystemName("held").c_str());
  memory.Unlink();
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(SharedMemoryTest, RefusesAnotherUsersBlock) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a block to another user needs root";
  const std::string name = SharedMemory::SystemName("foreign");
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64), 0);
  ASSERT_EQ(::fchown(fd, 12345, 12345), 0);
  ::close(fd);
  // Of the right size or not (as a stale one would be), it is never replaced.
  for (size_t size : {size_t{64}, size_t{2048}}) {
    SharedMemory memory;
    EXPECT_FALSE(memory.Open("foreign", size));
    EXPECT_EQ(memory.Data(), nullptr);
    EXPECT_NE(memory.Error().find("another user"), std::string::npos) << memory.Error();
  }
  struct stat info {};
  EXPECT_EQ(::stat(("/dev/shm" + name).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 12345u);
  ::shm_unlink(name.c_str());
}

TEST_F(SharedMemoryTest, UnlinkLetsTheNextOpenerCreateAfresh) {
  SharedMemory first;
  ASSERT_TRUE(first.Open("fresh", 64));
  static_cast<char*>(first.Data())[0] = 7;
  EXPECT_TRUE(first.Unlink());
  SharedMemory second;
  ASSERT_TRUE(second.Open("fresh", 64));
  EXPECT_TRUE(second.Created());
  EXPECT_EQ(static_cast<char*>(second.Data())[0], 0);
  EXPECT_EQ(static_cast<char*>(first.Data())[0], 7);  // the old mapping stays valid
  second.Unlink();
}

TEST_F(SharedMemoryTest, MoveHandsOverTheMapping) {
  SharedMemory first;
  ASSERT_TRUE(first.Open("moved", 32));
  void* data = first.Data();
  SharedMemory second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.Data(), data);
  SharedMemory third;
  third = std::move(second);
  EXPECT_EQ(third.Data(), data);
  EXPECT_TRUE(third.Created());
  third.Unlink();
}

}  // namespace
}  // namespace sondrel

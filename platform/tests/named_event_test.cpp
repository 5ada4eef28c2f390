#include "platform/named_event.h"

#include <csignal>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/tests/ipc_test_support.h"

namespace sondrel {
namespace {

class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseUniqueIpcPrefix(); }
};

constexpr char kEventName[] = "Sondrel Visualization Refresh Event";
constexpr uint32_t kPatientMs = 10000;  // long enough never to pass in a passing run

// A manual-reset event stays set for every wait until it is reset.
TEST_F(NamedEventTest, ManualResetStates) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(kEventName)) << event.Error();
  EXPECT_TRUE(event.Created());
  EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(event.Wait(10), WaitResult::kSignaled);
  EXPECT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
  event.Unlink();
}

TEST_F(NamedEventTest, WaitTimesOutAfterItsTimeout) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(kEventName));
  const uint32_t start = GetTickCount();
  EXPECT_EQ(event.Wait(30), WaitResult::kTimeout);
  EXPECT_GE(GetTickCount() - start, 30u);
  event.Unlink();
}

TEST_F(NamedEventTest, InitialStateAndLaterOpenerKeepsTheState) {
  NamedEvent first;
  ASSERT_TRUE(first.Open(kEventName, true));
  NamedEvent second;
  ASSERT_TRUE(second.Open(kEventName, false));
  EXPECT_FALSE(second.Created());
  EXPECT_EQ(second.Wait(0), WaitResult::kSignaled);
  second.Reset();
  EXPECT_EQ(first.Wait(0), WaitResult::kTimeout);
  first.Unlink();
}

TEST_F(NamedEventTest, ClosedEventFails) {
  NamedEvent event;
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Reset());
  EXPECT_EQ(event.Wait(0), WaitResult::kFailed);
}

// The player sets the event in its process; the display waits in another.
TEST_F(NamedEventTest, SetInOneProcessReleasesAWaiterInAnother) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(kEventName));
  const pid_t waiter = testing::StartChild([] {
    NamedEvent child;
    if (!child.Open(kEventName)) return 2;
    return child.Wait(kPatientMs) == WaitResult::kSignaled ? 0 : 1;
  });
  Sleep(50);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(testing::WaitForChild(waiter), 0);

  // And the other way round, with the parent waiting without a limit.
  event.Reset();
  const pid_t setter = testing::StartChild([] {
    NamedEvent child;
    if (!child.Open(kEventName)) return 2;
    Sleep(50);
    return child.Set() ? 0 : 1;
  });
  EXPECT_EQ(event.Wait(kInfinite), WaitResult::kSignaled);
  EXPECT_EQ(testing::WaitForChild(setter), 0);
  event.Unlink();
}

TEST_F(NamedEventTest, SetReleasesEveryWaitingThread) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(kEventName));
  WaitResult results[3] = {WaitResult::kFailed, WaitResult::kFailed, WaitResult::kFailed};
  std::thread waiters[3];
  for (int i = 0; i < 3; ++i) {
    waiters[i] = std::thread([&results, i] {
      NamedEvent own;
      if (own.Open(kEventName)) results[i] = own.Wait(kPatientMs);
    });
  }
  Sleep(30);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  for (WaitResult result : results) EXPECT_EQ(result, WaitResult::kSignaled);
  event.Unlink();
}

// A process killed inside a wait, or a block left behind by a process that
// died at any point (here: everything after the state word overwritten), must
// not hold up the processes that come later.
TEST_F(NamedEventTest, WaitersKilledInsideAWaitHoldUpNobody) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(kEventName));
  for (int i = 0; i < 3; ++i) {
    const pid_t victim = testing::StartChild([] {
      NamedEvent child;
      if (!child.Open(kEventName)) return 2;
      child.Wait(kInfinite);
      return 0;
    });
    Sleep(20);
    ::kill(victim, SIGKILL);
    testing::WaitForChild(victim);
  }
  SharedMemory raw;
  ASSERT_TRUE(raw.Open(kEventName, NamedEvent::BlockSize()));
  std::memset(static_cast<uint8_t*>(raw.Data()) + 8, 0xA5, NamedEvent::BlockSize() - 8);

  const pid_t waiter = testing::StartChild([] {
    NamedEvent child;
    if (!child.Open(kEventName)) return 2;
    return child.Wait(kPatientMs) == WaitResult::kSignaled ? 0 : 1;
  });
  Sleep(30);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(testing::WaitForChild(waiter), 0);
  EXPECT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(10), WaitResult::kTimeout);
  event.Unlink();
}

// A name held by a block of another size, or by a block that is no event,
// fails to open as an event and maps nothing.
TEST_F(NamedEventTest, RefusesBlocksThatAreNotEvents) {
  SharedMemory wrongSize;
  ASSERT_TRUE(wrongSize.Open("wrong size", NamedEvent::BlockSize() + 8));
  NamedEvent first;
  EXPECT_FALSE(first.Open("wrong size"));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_FALSE(first.Error().empty());
  wrongSize.Unlink();

  SharedMemory notEvent;
  ASSERT_TRUE(notEvent.Open("not an event", NamedEvent::BlockSize()));
  NamedEvent second;
  EXPECT_FALSE(second.Open("not an event"));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(second.Error().find("not an event"), std::string::npos) << second.Error();
  notEvent.Unlink();
}

}  // namespace
}  // namespace sondrel

// The refresh thread against a window of our own: invalidations per signal,
// the fallback repaint, the visibility test, and stopping.
#include "host/refresh_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_test_support.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "sondrel/play_data_reader.h"

namespace sondrel {
namespace {

using Clock = std::chrono::steady_clock;

// A window whose state the test sets and whose invalidations it records.
class FakeWindow final : public RefreshWindow {
 public:
  bool Exists() override { return exists.load(); }
  int32_t VisibilityTest() override {
    visibilityTests.fetch_add(1);
    return visibility.load();
  }
  void Invalidate() override {
    std::lock_guard<std::mutex> guard(lock);
    invalidations.push_back(Clock::now());
  }

  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return invalidations.size();
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard<std::mutex> guard(lock);
    return invalidations;
  }

  std::atomic<bool> exists{true};
  std::atomic<int32_t> visibility{1};
  std::atomic<int32_t> visibilityTests{0};
  std::mutex lock;
  std::vector<Clock::time_point> invalidations;
};

class RefreshThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(player_.Open(kPlayRefreshEventName)); }
  void TearDown() override { player_.Unlink(); }

  // Sets the event and waits until the thread has taken it.
  void Signal() {
    player_.Set();
    for (int i = 0; i < 200 && player_.Wait(0) == WaitResult::kSignaled; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  testing::PrivateEnvironment environment_{false};
  NamedEvent player_;
};

TEST_F(RefreshThreadTest, EachSignalGivesOneInvalidation) {
  auto window = std::make_shared<FakeWindow>();
  RefreshThread thread;
  thread.Start(window, THREAD_PRIORITY_LOWEST);
  for (int i = 0; i < 5; ++i) {
    Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  thread.Stop();
  EXPECT_EQ(window->Count(), 5u);
  EXPECT_EQ(thread.Signalled(), 1);
  EXPECT_FALSE(thread.Running());
}

// Which windows are invalidated on a signal: visibility 0 (fully covered)
// only with alwaysRedraw; a window that is gone never.
TEST_F(RefreshThreadTest, SignalsRespectExistenceAndVisibility) {
  struct Case {
    bool exists;
    int32_t visibility;
    int32_t alwaysRedraw;
    size_t invalidations;
  };
  const Case cases[] = {
      {true, 1, 0, 1},   // fully visible
      {true, -1, 0, 1},  // partly covered counts as visible
      {true, 0, 0, 0},   // fully covered
      {true, 0, 1, 1},   // always redraw skips the test
      {false, 1, 0, 0},  // the window is gone
      {false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exists " << c.exists << " visibility " << c.visibility
                                      << " always " << c.alwaysRedraw);
    auto window = std::make_shared<FakeWindow>();
    window->exists = c.exists;
    window->visibility = c.visibility;
    RefreshThread thread;
    thread.SetAlwaysRedraw(c.alwaysRedraw);
    thread.Start(window, THREAD_PRIORITY_NORMAL);
    Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    thread.Stop();
    EXPECT_EQ(window->Count(), c.invalidations);
  }
}

// Without signals the window is invalidated about every 1.1 s, covered or
// not: the fallback skips the visibility test.
TEST_F(RefreshThreadTest, FallbackRepaintsAboutEveryEleventhOfASecond) {
  auto window = std::make_shared<FakeWindow>();
  window->visibility = 0;
  RefreshThread thread;
  thread.Start(window, THREAD_PRIORITY_LOWEST);
  const auto start = Clock::now();
  while (window->Count() < 3 && Clock::now() - start < std::chrono::seconds(6)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread.Stop();
  const auto times = window->Times();
  ASSERT_GE(times.size(), 3u);
  EXPECT_EQ(thread.Signalled(), 0);
  EXPECT_EQ(window->visibilityTests.load(), 0);
  for (size_t i = 1; i < times.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
    EXPECT_GE(gap.count(), 1090);
    EXPECT_LE(gap.count(), 3000);
  }
}

TEST_F(RefreshThreadTest, StopEndsAWaitingThreadPromptlyAndDispatchesMeanwhile) {
  auto window = std::make_shared<FakeWindow>();
  std::atomic<int> dispatched{0};
  RefreshThread thread([&] { dispatched.fetch_add(1); });
  thread.Start(window, THREAD_PRIORITY_LOWEST);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto start = Clock::now();
  thread.Stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LE(took.count(), 500);
  EXPECT_FALSE(thread.Running());
  EXPECT_GT(dispatched.load(), 0);

  // Stopping again, or a thread that was never started, returns at once.
  const auto again = Clock::now();
  thread.Stop();
  RefreshThread never;
  never.Stop();
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count(),
            100);
}

TEST_F(RefreshThreadTest, StopsDuringTheSleepsAfterAFallback) {
  auto window = std::make_shared<FakeWindow>();
  RefreshThread thread;
  thread.Start(window, THREAD_PRIORITY_LOWEST);
  while (window->Count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = Clock::now();
  thread.Stop();
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            300);
}

TEST_F(RefreshThreadTest, TheTestWindowCanDifferFromTheInvalidatedOne) {
  auto shown = std::make_shared<FakeWindow>();
  auto covered = std::make_shared<FakeWindow>();
  covered->visibility = 0;
  RefreshThread thread;
  thread.Start(shown, THREAD_PRIORITY_NORMAL);
  thread.SetTestWindow(covered);
  Signal();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(shown->Count(), 0u);
  covered->visibility = 1;
  Signal();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  thread.Stop();
  EXPECT_EQ(shown->Count(), 1u);
  EXPECT_EQ(covered->Count(), 0u);
}

TEST_F(RefreshThreadTest, RestartsAfterStop) {
  auto window = std::make_shared<FakeWindow>();
  RefreshThread thread;
  thread.Start(window, THREAD_PRIORITY_NORMAL);
  thread.Stop();
  thread.Start(window, THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(thread.Running());
  Signal();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  thread.Stop();
  EXPECT_EQ(window->Count(), 1u);
}

}  // namespace
}  // namespace sondrel

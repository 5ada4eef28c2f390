/*
 * Checks the thread wrapper's priority handling: a table pins how NiceValueFor turns a priority
 * and the process's nice value into a thread's nice value, and two tests start real threads, read
 * the kernel's nice value for that thread and compare it with the mapping.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

namespace sondrel {
namespace {

// With a thread id, getpriority on Linux reads that one thread's nice value, not the process's.
int OwnNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Lower priorities raise the nice value; normal and above never lower it.
TEST(NiceValueFor, Table) {
  // A LOWEST thread lands at 10 in a nice-0 process but at 19 in a nice-15 one, the top of the
  // nice range.
  struct Case {
    int priority;
    int processNice;
    int expected;
  } cases[] = {
      {THREAD_PRIORITY_IDLE, 0, 19},        {THREAD_PRIORITY_LOWEST, 0, 10},
      {THREAD_PRIORITY_BELOW_NORMAL, 0, 5}, {THREAD_PRIORITY_NORMAL, 0, 0},
      {THREAD_PRIORITY_HIGHEST, 0, 0},      {THREAD_PRIORITY_TIME_CRITICAL, 3, 3},
      {THREAD_PRIORITY_LOWEST, 15, 19},     {-7, 0, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NiceValueFor(c.priority, c.processNice), c.expected)
        << c.priority << " in a process of nice " << c.processNice;
  }
}

TEST(Thread, RunsAtTheLowestPriorityAndJoins) {
  const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  // -100 lies outside the nice range, so a body that never ran fails the check.
  std::atomic<int> seenNice{-100};
  {
    Thread thread;
    ASSERT_TRUE(thread.Start([&seenNice] { seenNice = OwnNice(); }, THREAD_PRIORITY_LOWEST));
    EXPECT_FALSE(thread.Start([] {}));  // one thread per object
  }                                     // the destructor joins
  EXPECT_EQ(seenNice.load(), NiceValueFor(THREAD_PRIORITY_LOWEST, processNice));
  EXPECT_EQ(OwnNice(), processNice);  // the caller's own priority is untouched
}

TEST(Thread, SetPriorityChangesTheRunningThread) {
  std::atomic<bool> stop{false};
  std::atomic<int> seenNice{-100};
  Thread thread;
  EXPECT_FALSE(thread.SetPriority(THREAD_PRIORITY_LOWEST));
  ASSERT_TRUE(thread.Start([&] {
    while (!stop) ::usleep(1000);
    seenNice = OwnNice();
  }));
  EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_IDLE));
  stop = true;
  thread.Join();
  EXPECT_EQ(seenNice.load(), 19);
  EXPECT_FALSE(thread.Joinable());
}

}  // namespace
}  // namespace sondrel

// A thread with a scheduling priority, joined when its owner goes away.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace sondrel {

// Thread priorities in the system's signed 32-bit values. Lower priorities
// raise the thread's nice value (relative to the process's); normal and
// higher leave it as the process's, since raising needs privileges.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The nice value a thread of `priority` gets in a process of nice `processNice`.
int NiceValueFor(int priority, int processNice);

// One thread. The owner starts it, may change its priority, and joins it (the
// destructor joins too, so the body must be told to stop before the owner is
// destroyed). Not itself thread-safe: one owner thread.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs `body` on a new thread at `priority`. Returns once the thread runs
  // at that priority. False when a thread is already running or cannot start.
  bool Start(std::function<void()> body, int priority = THREAD_PRIORITY_NORMAL);
  // False when the thread has not started or its nice value cannot be set
  // (lowering it below the process's needs privileges).
  bool SetPriority(int priority);
  void Join();
  bool Joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<int> tid_{0};
};

}  // namespace sondrel

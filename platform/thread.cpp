#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>

namespace sondrel {
namespace {

constexpr int kMaxNice = 19;
constexpr int kIdleNice = kMaxNice;
constexpr int kLowestNice = 10;
constexpr int kBelowNormalNice = 5;

int ProcessNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  return errno == 0 ? nice : 0;
}

bool ApplyNice(int tid, int nice) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

}  // namespace

int NiceValueFor(int priority, int processNice) {
  int raise = 0;
  if (priority <= THREAD_PRIORITY_IDLE) {
    raise = kIdleNice;
  } else if (priority <= THREAD_PRIORITY_LOWEST) {
    raise = kLowestNice;
  } else if (priority <= THREAD_PRIORITY_BELOW_NORMAL) {
    raise = kBelowNormalNice;
  }
  return std::min(kMaxNice, processNice + raise);
}

Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body, int priority) {
  if (thread_.joinable()) return false;
  std::promise<void> running;
  std::future<void> started = running.get_future();
  const int nice = NiceValueFor(priority, ProcessNice());
  try {
    thread_ = std::thread([this, nice, &running, body = std::move(body)] {
      const int tid = static_cast<int>(::syscall(SYS_gettid));
      tid_.store(tid);
      ApplyNice(tid, nice);
      running.set_value();
      body();
      tid_.store(0);  // the id may be reused once this thread ends
    });
  } catch (const std::system_error&) {
    return false;
  }
  started.wait();
  return true;
}

bool Thread::SetPriority(int priority) {
  const int tid = tid_.load();
  if (!thread_.joinable() || tid == 0) return false;
  return ApplyNice(tid, NiceValueFor(priority, ProcessNice()));
}

void Thread::Join() {
  if (thread_.joinable()) thread_.join();
  tid_.store(0);
}

}  // namespace sondrel

#include "platform/named_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include "platform/clock.h"

namespace sondrel {
namespace {

// Stored last by the creator, once the block is usable.
constexpr uint32_t kEventMagic = 0x45564e54u;  // "EVNT"
// How long an opener waits for a creator that is still initializing.
constexpr uint32_t kInitGraceMs = 500;
constexpr uint32_t kInitPollMs = 1;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The whole state is one word that waiters sleep on with a futex: there is no
// lock in the block, so a process that dies anywhere inside Set, Reset or
// Wait leaves nothing that could hold up the others. (A process-shared mutex
// and condition variable were used once; a waiter killed at the wrong moment
// left the condition's internal lock taken, and every later Set and Wait of
// every process hung on it.) The rest of the block is reserved, so blocks keep
// the size they always had.
struct EventBlock {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> signaled;
  uint8_t reserved[88];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the words are shared between processes");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

EventBlock* Block(const SharedMemory& memory) { return static_cast<EventBlock*>(memory.Data()); }

uint32_t* FutexWord(EventBlock* block) { return reinterpret_cast<uint32_t*>(&block->signaled); }

// Sleeps while the word holds `expected`, at most `timeout` (null: no limit).
// The block is shared, so the futex is not process-private.
void FutexWait(EventBlock* block, uint32_t expected, const timespec* timeout) {
  ::syscall(SYS_futex, FutexWord(block), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWakeAll(EventBlock* block) {
  ::syscall(SYS_futex, FutexWord(block), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

}  // namespace

size_t NamedEvent::BlockSize() { return sizeof(EventBlock); }

bool NamedEvent::Open(const std::string& name, bool initiallySet) {
  error_.clear();
  if (!memory_.Open(name, sizeof(EventBlock))) {
    error_ = memory_.Error();
    return false;
  }
  EventBlock* block = Block(memory_);
  if (memory_.Created()) {
    new (&block->magic) std::atomic<uint32_t>(0);
    new (&block->signaled) std::atomic<uint32_t>(initiallySet ? 1u : 0u);
    block->magic.store(kEventMagic, std::memory_order_release);
    return true;
  }
  const uint32_t start = GetTickCount();
  while (block->magic.load(std::memory_order_acquire) != kEventMagic) {
    if (GetTickCount() - start >= kInitGraceMs) {
      error_ = SharedMemory::SystemName(name) + ": not an event";
      memory_.Close();
      return false;
    }
    Sleep(kInitPollMs);
  }
  return true;
}

bool NamedEvent::Set() {
  if (!IsOpen()) return false;
  EventBlock* block = Block(memory_);
  block->signaled.store(1, std::memory_order_release);
  FutexWakeAll(block);
  return true;
}

bool NamedEvent::Reset() {
  if (!IsOpen()) return false;
  Block(memory_)->signaled.store(0, std::memory_order_release);
  return true;
}

WaitResult NamedEvent::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return WaitResult::kFailed;
  EventBlock* block = Block(memory_);
  const int64_t deadline = MonotonicNs() + int64_t{timeoutMs} * 1000000;
  for (;;) {
    if (block->signaled.load(std::memory_order_acquire) != 0) return WaitResult::kSignaled;
    if (timeoutMs == kInfinite) {
      FutexWait(block, 0, nullptr);
      continue;
    }
    const int64_t left = deadline - MonotonicNs();
    if (left <= 0) return WaitResult::kTimeout;
    const timespec timeout{static_cast<time_t>(left / kNanosecondsPerSecond),
                           static_cast<long>(left % kNanosecondsPerSecond)};
    // Returns at once when the word is no longer 0, on a wake, a signal or
    // the timeout; the loop looks again in every case.
    FutexWait(block, 0, &timeout);
  }
}

}  // namespace sondrel

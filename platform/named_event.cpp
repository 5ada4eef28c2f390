#include "platform/named_event.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "platform/clock.h"

namespace sondrel {
namespace {

// Stored last by the creator, once the mutex and condition are usable.
constexpr uint32_t kEventMagic = 0x45564e54u;  // "EVNT"
// How long an opener waits for a creator that is still initializing.
constexpr uint32_t kInitGraceMs = 500;
constexpr uint32_t kInitPollMs = 1;

struct EventBlock {
  std::atomic<uint32_t> magic;
  uint32_t signaled;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the magic word is shared between processes");

EventBlock* Block(const SharedMemory& memory) {
  return static_cast<EventBlock*>(memory.Data());
}

// Locks the block's mutex, repairing it when its last owner died holding it.
// The state is a single flag, so it is valid whatever the dead owner did.
class BlockLock {
 public:
  explicit BlockLock(EventBlock* block) : block_(block) {
    if (pthread_mutex_lock(&block_->mutex) == EOWNERDEAD) {
      pthread_mutex_consistent(&block_->mutex);
    }
  }
  ~BlockLock() { pthread_mutex_unlock(&block_->mutex); }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

 private:
  EventBlock* block_;
};

bool InitializeBlock(EventBlock* block, bool initiallySet) {
  pthread_mutexattr_t mutexAttr;
  pthread_mutexattr_init(&mutexAttr);
  pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST);
  const int mutexResult = pthread_mutex_init(&block->mutex, &mutexAttr);
  pthread_mutexattr_destroy(&mutexAttr);

  pthread_condattr_t condAttr;
  pthread_condattr_init(&condAttr);
  pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  const int condResult = pthread_cond_init(&block->condition, &condAttr);
  pthread_condattr_destroy(&condAttr);
  if (mutexResult != 0 || condResult != 0) return false;

  block->signaled = initiallySet ? 1u : 0u;
  block->magic.store(kEventMagic, std::memory_order_release);
  return true;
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
    if (!InitializeBlock(block, initiallySet)) {
      error_ = "cannot initialize the event";
      memory_.Unlink();
      memory_.Close();
      return false;
    }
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
  BlockLock lock(block);
  block->signaled = 1;
  pthread_cond_broadcast(&block->condition);
  return true;
}

bool NamedEvent::Reset() {
  if (!IsOpen()) return false;
  EventBlock* block = Block(memory_);
  BlockLock lock(block);
  block->signaled = 0;
  return true;
}

WaitResult NamedEvent::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return WaitResult::kFailed;
  EventBlock* block = Block(memory_);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  BlockLock lock(block);
  while (block->signaled == 0) {
    int result = 0;
    if (timeoutMs == kInfinite) {
      result = pthread_cond_wait(&block->condition, &block->mutex);
    } else {
      result = pthread_cond_timedwait(&block->condition, &block->mutex, &deadline);
    }
    if (result == EOWNERDEAD) {
      pthread_mutex_consistent(&block->mutex);
    } else if (result == ETIMEDOUT) {
      return block->signaled != 0 ? WaitResult::kSignaled : WaitResult::kTimeout;
    }
  }
  return WaitResult::kSignaled;
}

}  // namespace sondrel

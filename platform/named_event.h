// A named manual-reset event that processes of one user share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shared_memory.h"

namespace sondrel {

// What Wait reports.
enum class WaitResult {
  kSignaled,  // the event was set (before or during the wait)
  kTimeout,   // the timeout passed with the event reset
  kFailed,    // the object is not open
};

// Wait forever.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual-reset event: once set it stays set, releasing every waiter, until
// someone resets it. It lives in a named shared block (see SharedMemory for
// naming, ownership checks and the unlink policy) holding the state as one
// word that waiters sleep on (a futex) on CLOCK_MONOTONIC.
//
// Set, Reset and Wait may be called from any thread of any process that opened
// the same name; Open/Close/Unlink only by the owner of this object. The block
// holds no lock, so a process that dies anywhere inside a call (or leaves a
// block of an old build behind) cannot wedge the others.
class NamedEvent {
 public:
  NamedEvent() = default;
  NamedEvent(NamedEvent&&) noexcept = default;
  NamedEvent& operator=(NamedEvent&&) noexcept = default;

  // Creates the event (reset, or set when `initiallySet`) or opens an existing
  // one, whose state is then left as it is. False when the name is held by
  // another user, by a block of another size or by something not an event.
  bool Open(const std::string& name, bool initiallySet = false);
  void Close() { memory_.Close(); }
  // See SharedMemory::Unlink.
  bool Unlink() { return memory_.Unlink(); }

  bool IsOpen() const { return memory_.IsOpen(); }
  bool Created() const { return memory_.Created(); }
  // Why the last Open failed.
  const std::string& Error() const { return error_; }

  // False when not open.
  bool Set();
  bool Reset();
  // Waits until the event is set or `timeoutMs` milliseconds pass (kInfinite:
  // no limit; 0: just tests the state).
  WaitResult Wait(uint32_t timeoutMs);

  // Bytes of the shared block (for tests that plant a wrong-sized block).
  static size_t BlockSize();

 private:
  SharedMemory memory_;
  std::string error_;
};

}  // namespace sondrel

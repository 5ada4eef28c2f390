// Named shared memory that two processes of the same user map by one name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sondrel {

// A named block of shared memory, mapped read-write.
//
// The system name is "/" + $SONDREL_IPC_PREFIX + name + "." + uid, so that
// users never share a block and tests run side by side with their own prefix.
// Names may hold any text (blanks included); "/" and "%" are escaped.
//
// The first opener creates the block (exclusively, mode 0600, zero-filled at
// the asked size). A later opener maps it only when it belongs to this user
// and has exactly the asked size; otherwise Open fails and nothing is mapped.
// A block of this user with another size that no running process maps
// or holds open is stale (an older build, a crash): Open replaces it with a
// fresh one and says so on stderr. Another user's block is never touched.
//
// Lifetime: the mapping ends with this object; the name stays until someone
// calls Unlink (the creator, normally, when the shared state must not outlive
// it). Blocks that nobody unlinks last until reboot, as the system's did while
// a handle stayed open. Not thread-safe; one owner.
class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates or opens the block `name` of `size` bytes (size > 0). Closes what
  // this object held before. False on failure, with Error() saying why.
  bool Open(const std::string& name, size_t size);

  // Unmaps; the name stays for other openers.
  void Close();

  // Removes the name so that the next Open creates a fresh block; mappings
  // already made stay valid. Works on an open object only; false on failure.
  bool Unlink();

  void* Data() const { return data_; }  // nullptr when not open
  size_t Size() const { return size_; }
  bool IsOpen() const { return data_ != nullptr; }
  // True when this opener created the block (it is then zero-filled).
  bool Created() const { return created_; }
  // Why the last Open or Unlink failed.
  const std::string& Error() const { return error_; }

  // The name passed to shm_open for `name`, with this user's uid and the
  // current $SONDREL_IPC_PREFIX.
  static std::string SystemName(const std::string& name);

 private:
  bool OpenNamed(const std::string& systemName, size_t size, bool mayReplace);

  void* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
  std::string systemName_;
  std::string error_;
};

// ---------------------------------------------------------------------------
// Private names of a program run
// ---------------------------------------------------------------------------

// Removes every block of this user whose name (as SONDREL_IPC_PREFIX and
// Open compose it) begins with `prefix`. Returns how many were removed.
int UnlinkSharedMemoryWithPrefix(const std::string& prefix);

// The prefixes "TAG-PID-" of this user's blocks whose process PID no longer
// runs, for a program that names its blocks so and clears up after crashes.
std::vector<std::string> StaleSharedMemoryPrefixes(const std::string& tag);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE first remove this user's
// blocks under `prefix` (as UnlinkSharedMemoryWithPrefix does, in a way safe
// inside a signal handler), then end the process as the signal would have.
// For programs whose blocks are private to one run; call once, early.
void UnlinkSharedMemoryOnSignals(const std::string& prefix);

}  // namespace sondrel

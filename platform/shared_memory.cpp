#include "platform/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_descriptor.h"

namespace sondrel {
namespace {

// "." and the user id: every name ends with it. (Built by appending: GCC 12
// warns falsely about the overlap in `"." + std::string` at -O3.)
std::string UidSuffix() {
  std::string suffix = ".";
  suffix += std::to_string(static_cast<unsigned long>(::geteuid()));
  return suffix;
}

// shm_open takes one path component: "/" cannot appear, and "%" is escaped
// too so that distinct names never meet.
void AppendEscaped(std::string* out, const std::string& text) {
  for (char c : text) {
    if (c == '/') {
      *out += "%2F";
    } else if (c == '%') {
      *out += "%25";
    } else if (c == '\0') {
      *out += "%00";
    } else {
      *out += c;
    }
  }
}

// A creator sizes the block right after creating it; a second opener that
// sees it still empty gives it this long before calling the size wrong.
constexpr uint32_t kSizingGraceMs = 200;
constexpr uint32_t kSizingPollMs = 2;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Whether a process (this one included) maps `file` (a path under /dev/shm)
// or holds it open, as far as /proc shows this user's processes.
bool HeldByAnyProcess(const std::string& file) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;  // cannot tell: assume it is held
  bool held = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string maps;
    if (ReadWholeFile("/proc/" + pid + "/maps", &maps) &&
        maps.find(" " + file + "\n") != std::string::npos) {
      held = true;
      break;
    }
    for (const std::string& link : ListFiles("/proc/" + pid + "/fd")) {
      char target[PATH_MAX];
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length > 0 && std::string(target, static_cast<size_t>(length)) == file) {
        held = true;
        break;
      }
    }
    if (held) break;
  }
  ::closedir(proc);
  return held;
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      created_(std::exchange(other.created_, false)),
      systemName_(std::move(other.systemName_)),
      error_(std::move(other.error_)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    created_ = std::exchange(other.created_, false);
    systemName_ = std::move(other.systemName_);
    error_ = std::move(other.error_);
  }
  return *this;
}

std::string SharedMemory::SystemName(const std::string& name) {
  std::string result = "/";
  const char* prefix = std::getenv("SONDREL_IPC_PREFIX");
  if (prefix != nullptr) AppendEscaped(&result, prefix);
  AppendEscaped(&result, name);
  result += UidSuffix();
  return result;
}

bool SharedMemory::Open(const std::string& name, size_t size) {
  Close();
  error_.clear();
  if (size == 0) {
    error_ = "size must not be zero";
    return false;
  }
  const std::string systemName = SystemName(name);
  return OpenNamed(systemName, size, true);
}

bool SharedMemory::OpenNamed(const std::string& systemName, size_t size, bool mayReplace) {
  bool created = true;
  int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::shm_open(systemName.c_str(), O_RDWR, 0);
  }
  if (fd < 0) {
    error_ = Errno(systemName.c_str());
    return false;
  }
  FileDescriptor closer(fd);  // held until the mapping is made
  if (created) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      error_ = Errno(systemName.c_str());
      ::shm_unlink(systemName.c_str());
      return false;
    }
  } else {
    struct stat info {};
    const uint32_t start = GetTickCount();
    for (;;) {
      if (::fstat(fd, &info) != 0) {
        error_ = Errno(systemName.c_str());
        return false;
      }
      if (info.st_uid != ::geteuid()) {
        error_ = systemName + ": belongs to another user";
        return false;
      }
      if (info.st_size != 0 || GetTickCount() - start >= kSizingGraceMs) break;
      Sleep(kSizingPollMs);
    }
    if (static_cast<unsigned long long>(info.st_size) != size) {
      error_ = systemName + ": has " + std::to_string(info.st_size) + " bytes, not " +
               std::to_string(size);
      // A block of ours that no running process holds is left over from an
      // older build or a crash: it is replaced rather than blocking every
      // start until reboot.
      closer.Reset();
      if (mayReplace && !HeldByAnyProcess(std::string("/dev/shm") + systemName)) {
        std::fprintf(stderr, "sondrel: replaced the stale shared memory block %s (%s)\n",
                     systemName.c_str(), error_.c_str());
        error_.clear();
        if (::shm_unlink(systemName.c_str()) != 0 && errno != ENOENT) {
          error_ = Errno(systemName.c_str());
          return false;
        }
        return OpenNamed(systemName, size, false);
      }
      return false;
    }
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    error_ = Errno(systemName.c_str());
    if (created) ::shm_unlink(systemName.c_str());
    return false;
  }
  data_ = data;
  size_ = size;
  created_ = created;
  systemName_ = systemName;
  return true;
}

void SharedMemory::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  created_ = false;
  systemName_.clear();
}

bool SharedMemory::Unlink() {
  if (systemName_.empty()) {
    error_ = "not open";
    return false;
  }
  if (::shm_unlink(systemName_.c_str()) != 0 && errno != ENOENT) {
    error_ = Errno(systemName_.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// Where the system keeps named shared memory as files.
constexpr char kSharedMemoryFolder[] = "/dev/shm";
constexpr size_t kMaxSignalPrefix = 256;

// The prefix the signal handler removes, set once before it is installed.
// A handler can use nothing but fixed storage.
char gSignalPrefix[kMaxSignalPrefix];
size_t gSignalPrefixLength = 0;

// The start of the file names in the shared-memory folder of the blocks
// whose names begin with `prefix`.
std::string FilePrefix(const std::string& prefix) {
  std::string name;
  AppendEscaped(&name, prefix);
  return name;
}

bool OwnedByUs(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == ::geteuid();
}

// Only system calls: safe inside a signal handler. Two passes, as removing
// entries while reading the folder may hide some from the first.
void UnlinkWithFilePrefix(const char* prefix, size_t length) {
  for (int pass = 0; pass < 2; ++pass) {
    const int folder = ::open(kSharedMemoryFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof(buffer));
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (std::strncmp(entry->d_name, prefix, length) == 0 && OwnedByUs(folder, entry->d_name)) {
          ::unlinkat(folder, entry->d_name, 0);
        }
      }
    }
    ::close(folder);
  }
}

void UnlinkOnSignal(int signal) {
  const int savedErrno = errno;
  UnlinkWithFilePrefix(gSignalPrefix, gSignalPrefixLength);
  errno = savedErrno;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

int UnlinkSharedMemoryWithPrefix(const std::string& prefix) {
  const std::string filePrefix = FilePrefix(prefix);
  const std::string uid = UidSuffix();
  int removed = 0;
  for (const std::string& path : ListFiles(kSharedMemoryFolder, filePrefix + "*" + uid)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.compare(0, filePrefix.size(), filePrefix) != 0) continue;  // the pattern ignores case
    if (::shm_unlink(("/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

std::vector<std::string> StaleSharedMemoryPrefixes(const std::string& tag) {
  const std::string start = FilePrefix(tag + "-");
  const std::string uid = UidSuffix();
  std::vector<std::string> prefixes;
  for (const std::string& path : ListFiles(kSharedMemoryFolder, start + "*" + uid)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.compare(0, start.size(), start) != 0) continue;
    const size_t digits = name.find_first_not_of("0123456789", start.size());
    if (digits == start.size() || digits == std::string::npos || name[digits] != '-') continue;
    const std::string pid = name.substr(start.size(), digits - start.size());
    if (pid.size() > 9) continue;
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    const std::string prefix = tag + "-" + pid + "-";
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) {
      prefixes.push_back(prefix);
    }
  }
  return prefixes;
}

void UnlinkSharedMemoryOnSignals(const std::string& prefix) {
  const std::string filePrefix = FilePrefix(prefix);
  if (filePrefix.empty() || filePrefix.size() >= kMaxSignalPrefix) return;
  std::memcpy(gSignalPrefix, filePrefix.data(), filePrefix.size());
  gSignalPrefix[filePrefix.size()] = '\0';
  gSignalPrefixLength = filePrefix.size();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = UnlinkOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace sondrel

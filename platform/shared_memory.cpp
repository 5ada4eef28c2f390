#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/clock.h"

namespace sondrel {
namespace {

// A creator sizes the block right after creating it; a second opener that
// sees it still empty gives it this long before calling the size wrong.
constexpr uint32_t kSizingGraceMs = 200;
constexpr uint32_t kSizingPollMs = 2;

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Holds a descriptor until the mapping is made.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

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
  // shm_open takes one path component: "/" cannot appear, and "%" is escaped
  // too so that distinct names never meet.
  auto append = [&result](const std::string& text) {
    for (char c : text) {
      if (c == '/') {
        result += "%2F";
      } else if (c == '%') {
        result += "%25";
      } else if (c == '\0') {
        result += "%00";
      } else {
        result += c;
      }
    }
  };
  if (prefix != nullptr) append(prefix);
  append(name);
  result += "." + std::to_string(static_cast<unsigned long>(::geteuid()));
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
  FdCloser closer(fd);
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
      error_ = systemName + ": has " + std::to_string(info.st_size) +
               " bytes, not " + std::to_string(size);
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

}  // namespace sondrel

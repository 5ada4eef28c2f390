/*
 * File access for the platform layer: file information, bounded whole-file reads, atomic
 * replacement of files, folder creation and listing, name patterns and path splitting. InputFile
 * checks a path with stat before opening and again with fstat after, and caps reads at a byte
 * limit; ReadWholeFile loops over it into a string or a byte vector. AtomicFileWriter writes a
 * temporary file beside the target, following symbolic links, then fsyncs it and renames it over
 * the target. It registers the temporary path in a fixed table, so the handler installed by
 * RemoveTemporaryFilesOnSignals can unlink it on SIGINT, SIGTERM or SIGHUP.
 */
#include "platform/file.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/ascii_case.h"

namespace sondrel {
namespace {

// errno is read when this is called, so it must be called before anything else can change errno.
std::string Describe(const std::string& path) { return path + ": " + std::strerror(errno); }

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Symbolic links followed before a write gives up, as the system's own limit.
constexpr int kMaxLinkHops = 40;

// "a/b/c" gives "a/b", "/c" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WithSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

// Owns an open folder stream.
class FolderStream {
 public:
  // A folder that cannot be opened leaves dir_ null, which callers test through get().
  explicit FolderStream(const std::string& folder) : dir_(::opendir(folder.c_str())) {}
  ~FolderStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Whole mebibytes are shown in MB: 67108864 gives "larger than 64 MB", while 1000000 gives "larger
// than 1000000 bytes".
std::string SizeLimitText(uint64_t maxBytes) {
  if (maxBytes >= (uint64_t{1} << 20) && maxBytes % (uint64_t{1} << 20) == 0) {
    return "larger than " + std::to_string(maxBytes >> 20) + " MB";
  }
  return "larger than " + std::to_string(maxBytes) + " bytes";
}

// ---------------------------------------------------------------------------
// Temporary files removed on a signal
// ---------------------------------------------------------------------------

constexpr int kTrackedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTrackedSignalCount = sizeof(kTrackedSignals) / sizeof(kTrackedSignals[0]);
// Only this many writers at a time get cleanup on a signal; further ones get slot -1 and work
// without it.
constexpr int kTrackedFiles = 8;

// The writers' temporary paths, read by the handler: a slot's path is
// complete before its flag is set, and the flag is cleared before the path
// changes again.
struct TrackedFile {
  // used claims the slot for one writer; live tells the handler that path is complete and may be
  // unlinked.
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};
TrackedFile gTrackedFiles[kTrackedFiles];
std::atomic<bool> gTrackingSignals{false};
struct sigaction gPreviousSignalActions[kTrackedSignalCount];

// Only unlink, sigaction and raise are called here, all of which may be called from a signal
// handler.
void RemoveTrackedFilesOnSignal(int signal) {
  const int savedErrno = errno;
  for (TrackedFile& file : gTrackedFiles) {
    if (file.live.load(std::memory_order_acquire)) ::unlink(file.path);
  }
  for (int i = 0; i < kTrackedSignalCount; ++i) {
    // Puts back the action that was in place before tracking began, so the raise below reaches
    // that action.
    if (kTrackedSignals[i] == signal) ::sigaction(signal, &gPreviousSignalActions[i], nullptr);
  }
  // errno is restored because unlink may have changed it under the interrupted code.
  errno = savedErrno;
  ::raise(signal);  // delivered to the previous handler once this one returns
}

// A slot holding `path`, or -1 when signals are not tracked or all are taken.
int TrackTemporaryFile(const std::string& path) {
  // A path that would not fit the fixed buffer together with its terminator is not tracked.
  if (!gTrackingSignals.load(std::memory_order_acquire) || path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTrackedFiles; ++i) {
    bool expected = false;
    // compare_exchange lets writers on several threads claim distinct slots without a lock.
    if (gTrackedFiles[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(gTrackedFiles[i].path, path.c_str(), path.size() + 1);
      gTrackedFiles[i].live.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void ForgetTemporaryFile(int slot) {
  if (slot < 0) return;
  gTrackedFiles[slot].live.store(false, std::memory_order_release);
  gTrackedFiles[slot].used.store(false, std::memory_order_release);
}

template <typename Buffer>
bool ReadInto(const std::string& path, Buffer* contents, std::string* error) {
  // The buffer is cleared first, so a failed open leaves it empty.
  contents->clear();
  InputFile file;
  if (!file.Open(path)) {
    SetError(error, file.Error());
    return false;
  }
  constexpr size_t kChunk = 64 * 1024;
  try {
    size_t used = 0;
    // The size is a hint only: the file may grow or shrink while it is read.
    contents->resize(static_cast<size_t>(file.Size()) + 1);
    for (;;) {
      // The buffer grows by 64 KiB only when it is full, so a file that grew since Open is still
      // read to its end.
      if (used == contents->size()) contents->resize(contents->size() + kChunk);
      const long got = file.Read(contents->data() + used, contents->size() - used);
      if (got < 0) {
        SetError(error, file.Error());
        // Swapping with a fresh buffer frees the memory as well as emptying it.
        Buffer().swap(*contents);
        return false;
      }
      if (got == 0) break;
      used += static_cast<size_t>(got);
    }
    // Trims the buffer to the bytes actually read.
    contents->resize(used);
  } catch (const std::bad_alloc&) {
    Buffer().swap(*contents);
    SetError(error, path + ": not enough memory to read it");
    return false;
  } catch (const std::length_error&) {
    Buffer().swap(*contents);
    SetError(error, path + ": not enough memory to read it");
    return false;
  }
  return true;
}

void ListInto(const std::string& folder, const std::string& pattern, bool recursive,
              std::vector<std::string>* paths) {
  FolderStream dir(folder);
  if (dir.get() == nullptr) return;
  const std::string prefix = WithSlash(folder);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat info {};
    // stat follows links, so a link to a file is listed under the link's own name.
    if (::stat(path.c_str(), &info) != 0) continue;  // a dangling link
    if (S_ISDIR(info.st_mode)) {
      struct stat linkInfo {};
      // lstat keeps the recursion off links to folders, so a link loop cannot recurse without end;
      // such links are neither followed nor listed.
      if (recursive && ::lstat(path.c_str(), &linkInfo) == 0 && S_ISDIR(linkInfo.st_mode)) {
        ListInto(path, pattern, recursive, paths);
      }
      continue;
    }
    // Only the entry's name is matched, not its folder, without regard to ASCII case.
    if (MatchesPattern(name, pattern)) paths->push_back(path);
  }
}

}  // namespace

// --------------------------------------------------------------------------

bool FindFile(const std::string& path, FileInfo* info) {
  struct stat st {};
  // stat follows links, so the information is that of the file a link names. On failure info is
  // left untouched.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  info->isFolder = S_ISDIR(st.st_mode);
  info->isRegular = S_ISREG(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->lastWriteTime = static_cast<int64_t>(st.st_mtim.tv_sec);
  // Nanoseconds since the epoch, while lastWriteTime keeps whole seconds.
  info->lastWriteTimeNs =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool InputFile::Open(const std::string& path, uint64_t maxBytes) {
  fd_.Reset();
  path_ = path;
  error_.clear();
  size_ = 0;
  read_ = 0;
  maxBytes_ = maxBytes;
  // Looked at before opening, so that no device is opened at all; what was
  // opened is looked at again, as the name may have been replaced between.
  const auto refuse = [&](const struct stat& st) -> bool {
    if (S_ISDIR(st.st_mode)) {
      error_ = path + ": is a folder";
    } else if (!S_ISREG(st.st_mode)) {
      error_ = path + ": not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
      error_ = path + ": " + SizeLimitText(maxBytes);
    } else {
      return false;
    }
    return true;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error_ = Describe(path);
    return false;
  }
  if (refuse(st)) return false;
  // O_NONBLOCK: a pipe put in the file's place opens at once instead of
  // waiting for a writer.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsOpen()) {
    error_ = Describe(path);
    return false;
  }
  if (::fstat(fd.Get(), &st) != 0) {
    error_ = Describe(path);
    return false;
  }
  if (refuse(st)) return false;
  // Blocking mode is restored for the reads; a failing fcntl is ignored.
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  // size_ comes from fstat of the opened file, not from the earlier stat of the name.
  size_ = static_cast<uint64_t>(st.st_size);
  fd_ = std::move(fd);
  return true;
}

long InputFile::Read(void* data, size_t size) {
  if (!fd_.IsOpen()) {
    if (error_.empty()) error_ = path_ + ": not open";
    return -1;
  }
  // One byte past the limit is asked for, so that a file grown past it is
  // told from one that ends exactly there.
  const uint64_t room = maxBytes_ - read_ + 1;
  // With maxBytes_ 100 and read_ 95, room is 6, and a sixth byte means the file is over the limit.
  // room is 0 only by wrapping, when maxBytes_ is the uint64_t maximum and nothing has been read
  // yet; the size is then left uncapped.
  if (room != 0 && size > room) size = static_cast<size_t>(room);
  for (;;) {
    const ssize_t got = ::read(fd_.Get(), data, size);
    if (got < 0) {
      // Interrupted reads are retried without counting any bytes.
      if (errno == EINTR) continue;
      error_ = Describe(path_);
      return -1;
    }
    read_ += static_cast<uint64_t>(got);
    // The bytes past the limit are already stored in data, but the call reports failure. read_
    // stays past the limit, so every later Read fails as well.
    if (read_ > maxBytes_) {
      error_ = path_ + ": " + SizeLimitText(maxBytes_);
      return -1;
    }
    return static_cast<long>(got);
  }
}

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error) {
  return ReadInto(path, contents, error);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* contents, std::string* error) {
  return ReadInto(path, contents, error);
}

// --------------------------------------------------------------------------

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

// The errno message is taken before Abandon, whose close and unlink could change errno.
bool AtomicFileWriter::Fail(const std::string& path) {
  error_ = Describe(path);
  Abandon();
  return false;
}

bool AtomicFileWriter::Begin(const std::string& path, int mode) {
  // A writer can be reused: any unfinished temporary file from before is removed first.
  Abandon();
  error_.clear();
  path_ = path;
  const size_t slash = path.rfind('/');
  // Only the last component is tested, so "dir/" has an empty name and is refused.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    error_ = path + ": not a file name";
    return false;
  }
  // A symbolic link is written through: the file it names is replaced (the
  // temporary file goes beside that one) and the link stays. Only a regular
  // file is replaced; a device, a pipe or a folder is left alone.
  for (int hops = 0;; ++hops) {
    struct stat link {};
    // lstat looks at the link itself, not at its target, on every hop.
    if (::lstat(path_.c_str(), &link) != 0) {
      if (errno == ENOENT) break;  // a new file
      error_ = Describe(path_);
      return false;
    }
    if (!S_ISLNK(link.st_mode)) {
      if (!S_ISREG(link.st_mode)) {
        error_ = path_ + ": not a regular file";
        return false;
      }
      break;
    }
    if (hops == kMaxLinkHops) {
      error_ = path + ": too many levels of symbolic links";
      return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path_.c_str(), target.data(), target.size());
    // A result that fills the whole buffer may have been cut short, so it is refused.
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
      error_ = Describe(path_);
      return false;
    }
    target.resize(static_cast<size_t>(length));
    // A relative target is resolved from the link's folder: "conf/app.ini" pointing to "real.ini"
    // becomes "conf/real.ini". A link path without a folder uses the target as it is.
    path_ = target.front() == '/' || path_.find('/') == std::string::npos
                ? target
                : FolderOf(path_) + "/" + target;
  }
  // An explicit mode wins, then the permissions of the file being replaced, then 0666 less the
  // umask, as a new file would get.
  unsigned permissions = 0;
  struct stat old {};
  if (mode >= 0) {
    permissions = static_cast<unsigned>(mode) & 07777u;
  } else if (::stat(path_.c_str(), &old) == 0) {
    permissions = old.st_mode & 07777u;
  } else {
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = 0666u & ~static_cast<unsigned>(mask);
  }
  // The temporary file is in the target's own folder, so the rename stays within one file system.
  std::string pattern = path_ + ".tmp-XXXXXX";
  // mkostemp replaces the six X's with unique characters and creates the file exclusively.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = Describe(pattern);
    return false;
  }
  tempPath_ = pattern;
  // Tracking may give -1; the writer then works the same, only without cleanup on a signal.
  signalSlot_ = TrackTemporaryFile(tempPath_);
  // The chosen permissions are set before any data is written.
  if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) return Fail(tempPath_);
  return true;
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (fd_ < 0) {
    error_ = path_ + ": not begun";
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // write may store fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t put = ::write(fd_, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Fail(tempPath_);
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) {
    error_ = path_ + ": not begun";
    return false;
  }
  // The data reaches the disk before the rename, so the target is not replaced by a file whose
  // contents are still unwritten.
  if (::fsync(fd_) != 0) return Fail(tempPath_);
  const int fd = fd_;
  // fd_ is cleared before close, so Abandon will not close a descriptor whose close already
  // failed.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(tempPath_);
  // If the rename fails, Abandon still removes the temporary file and the target is left as it
  // was.
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return Fail(path_);
  // Tracking ends only after the rename, so a signal before that point still removes the temporary
  // file.
  ForgetTemporaryFile(std::exchange(signalSlot_, -1));
  tempPath_.clear();
  // The rename is durable only once the folder's entry is on disk too.
  FileDescriptor folder(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or sync the folder is not reported; the commit still succeeds.
  if (folder.IsOpen()) ::fsync(folder.Get());
  return true;
}

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  ForgetTemporaryFile(std::exchange(signalSlot_, -1));
  tempPath_.clear();
}

// With SIGXFSZ ignored, a write past the file size limit fails with an error the writer reports,
// instead of ending the process.
void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

void RemoveTemporaryFilesOnSignals() {
  // exchange makes a second call return at once, so the previous actions are saved only once.
  if (gTrackingSignals.exchange(true)) return;
  for (int i = 0; i < kTrackedSignalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = RemoveTrackedFilesOnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND returns the signal to its default action on entry to the handler.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(kTrackedSignals[i], &action, &gPreviousSignalActions[i]);
  }
}

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error,
                         int mode) {
  AtomicFileWriter writer;
  // Each step runs only if the one before it succeeded; the writer's destructor abandons whatever
  // was left unfinished.
  if (writer.Begin(path, mode) && writer.Write(contents.data(), contents.size()) &&
      writer.Commit()) {
    return true;
  }
  SetError(error, writer.Error());
  return false;
}

// --------------------------------------------------------------------------

bool CreateFolders(const std::string& folder, unsigned mode) {
  if (folder.empty()) return false;
  std::string path;
  size_t start = 0;
  // Each prefix up to a slash is made in turn: "a/b/c" makes "a", "a/b", then "a/b/c". A leading
  // slash gives an empty first prefix, which is skipped.
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    // EEXIST is accepted at every step, even for a file of that name; the final stat decides the
    // result.
    if (!path.empty() && ::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return false;
    }
    start = slash + 1;
  }
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> paths;
  ListInto(folder, pattern, false, &paths);
  return paths;
}

std::vector<std::string> ListFilesRecursive(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> paths;
  ListInto(folder, pattern, true, &paths);
  return paths;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // Both catch-all patterns match every name, including one without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative glob: on a mismatch, let the last "*" swallow one more letter.
  size_t n = 0;
  size_t p = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  // For "track.ogg" against "*.OGG", the '*' records starP 0. Each mismatch returns p to just
  // after it and moves starN on one letter, until ".ogg" lines up with ".OGG" regardless of case.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match nothing, so "abc" matches "abc*".
  return p == pattern.size();
}

// --------------------------------------------------------------------------

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const size_t slash = path.rfind('/');
  std::string_view file = path;
  if (slash != std::string_view::npos) {
    parts.folder = std::string(path.substr(0, slash + 1));
    file = path.substr(slash + 1);
  }
  // "/music/a.b.mp3" gives folder "/music/" with its slash, name "a.b" and extension ".mp3" with
  // its dot. ".hidden" gives an empty name, and a name without a dot has no extension.
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = std::string(file);
  } else {
    parts.name = std::string(file.substr(0, dot));
    parts.extension = std::string(file.substr(dot));
  }
  return parts;
}

bool HasExtension(std::string_view path, std::string_view extension) {
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  // The extension is compared without its dot, so callers pass "mp3"; a file name without a dot
  // matches only an empty extension.
  const std::string_view actual =
      dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1);
  return EqualsIgnoreCase(actual, extension);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  // dladdr names the loaded object that contains address; a failure or a missing name gives an
  // empty string.
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  const std::string name = info.dli_fname;
  if (!name.empty() && name[0] == '/') return name;
  // Only the main program is reported by the name it was started under;
  // libraries are loaded by full path.
  char resolved[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  if (length <= 0) return "";
  return std::string(resolved, static_cast<size_t>(length));
}

}  // namespace sondrel

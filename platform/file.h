// Files and folders: lookup with last-write time, whole-file reading and
// atomic writing, folder listing, path splitting, a module's own path.
//
// Paths use "/"; a folder string ends with "/". Text is UTF-8. All functions
// may be called from any thread; none keeps state between calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"

namespace sondrel {

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

struct FileInfo {
  bool isFolder = false;
  bool isRegular = false;       // a regular file: not a folder, device, pipe or socket
  uint64_t size = 0;            // bytes
  int64_t lastWriteTime = 0;    // seconds since the epoch (st_mtime)
  int64_t lastWriteTimeNs = 0;  // nanoseconds since the epoch, full resolution
  uint64_t device = 0;          // with inode, tells a replaced file from the old one
  uint64_t inode = 0;
};

// Describes what `path` names, following symbolic links. False when nothing
// is there (or it cannot be examined); `info` is then left as it was.
bool FindFile(const std::string& path, FileInfo* info);

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------

// Files read whole (visualizations, bitmaps, the settings store, raw blocks)
// may be at most this many bytes: 512 MB.
inline constexpr uint64_t kMaxReadBytes = uint64_t{512} << 20;

// One regular file open for reading. A file named by outside input may be a
// pipe, a device or something huge: Open refuses anything but a regular file
// of at most `maxBytes`, and never waits on the way (the open does not block,
// and what was opened is checked again before a byte is read). One owner,
// one thread.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with Error() "PATH: reason" ("no such file or directory", "is a
  // folder", "not a regular file", "larger than 512 MB", ...).
  bool Open(const std::string& path, uint64_t maxBytes = kMaxReadBytes);
  // Up to `size` bytes into `data`: the count, 0 at the end, -1 on a read
  // error (Error() says why). Reading past `maxBytes` (a file that grew
  // after Open) is an error.
  long Read(void* data, size_t size);
  // The size when opened, in bytes.
  uint64_t Size() const { return size_; }
  const std::string& Error() const { return error_; }
  // The reason of Error() without the path: "not a regular file", ...
  std::string Reason() const { return error_.substr(std::min(error_.size(), path_.size() + 2)); }

 private:
  FileDescriptor fd_;
  std::string path_;
  std::string error_;
  uint64_t size_ = 0;
  uint64_t maxBytes_ = 0;
  uint64_t read_ = 0;
};

// Reads the whole file by the rule of InputFile. False when it cannot be
// opened or read (a folder, a pipe, a device, a file over kMaxReadBytes, no
// memory for it), with a "PATH: reason" text in *error when `error` is not
// null; `contents` is then empty. Memory never runs out here: a failed
// allocation is a failed read.
bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error = nullptr);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* contents,
                   std::string* error = nullptr);

// File mode meaning "keep the mode of the file being replaced, else 0666 less
// the umask".
constexpr int kKeepFileMode = -1;

// A write past the process's file-size limit fails with EFBIG only when the
// signal SIGXFSZ is ignored; programs ignore it (IgnoreFileSizeSignal) so that
// the failure is reported and the temporary file removed.
void IgnoreFileSizeSignal();

// Once called, a SIGINT, SIGTERM or SIGHUP first removes the temporary file of
// every AtomicFileWriter that is still writing (at most 8 at a time are
// tracked), then goes on to the handler that was there before (or ends the
// program as by default). For programs that save files for a user; call it
// before installing other handlers that chain to the previous one.
void RemoveTemporaryFilesOnSignals();

// Writes a file so that readers see either the old contents or the new, never
// a mix, even across a crash: a temporary file in the same folder is written
// and synced, then renamed over `path`, and the folder is synced. Until Commit
// the file at `path` is untouched; destroying an uncommitted writer removes
// its temporary file. One owner, one thread.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file beside `path`, with `mode` (kKeepFileMode or
  // permission bits such as 0600, applied exactly). When `path` is a symbolic
  // link the file it names is the one replaced, and the temporary file goes
  // beside that; false when what `path` names exists but is not a regular
  // file (a folder, a device, a pipe).
  bool Begin(const std::string& path, int mode = kKeepFileMode);
  bool Write(const void* data, size_t size);
  // Syncs, renames over the target and syncs the folder. False (and the
  // temporary file removed) when any step fails.
  bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Abandon();

  // Why the last step failed: "PATH: reason".
  const std::string& Error() const { return error_; }
  const std::string& TemporaryPath() const { return tempPath_; }

 private:
  bool Fail(const std::string& path);

  int fd_ = -1;
  int signalSlot_ = -1;  // where tempPath_ is tracked for the signals, -1: not
  std::string path_;
  std::string tempPath_;
  std::string error_;
};

// The whole write in one call; false on failure with the old file untouched.
bool WriteFileAtomically(const std::string& path, std::string_view contents,
                         std::string* error = nullptr, int mode = kKeepFileMode);

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

// Creates `folder` and any missing parents with `mode` (existing ones keep
// theirs). True when it exists as a folder afterwards.
bool CreateFolders(const std::string& folder, unsigned mode = 0700);

// The files (not folders) in `folder` whose names match `pattern`, as full
// paths (folder + "/" unless it ends with one, + name), in the order the file
// system lists them, unsorted. The pattern knows "*" and "?" and is compared
// without regard to case; "*.*" matches every name, dotted or not. Hidden
// names are listed too; "." and ".." never. An unreadable folder lists nothing.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern = "*.*");

// As ListFiles, and the files of every folder below, in any depth: a
// subfolder's files come where the subfolder is met. Symbolic links to
// folders are not followed, so a link loop cannot recurse forever.
std::vector<std::string> ListFilesRecursive(const std::string& folder,
                                            const std::string& pattern = "*.*");

// Whether `name` matches `pattern` as ListFiles matches them.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

struct PathParts {
  std::string drive;      // always empty: there are no drives
  std::string folder;     // up to and including the last "/", or empty
  std::string name;       // the last component up to its last "."
  std::string extension;  // from the last "." of the last component, dot included
};

// Splits like the system's path splitter: "a/b.c.kxv" gives folder "a/",
// name "b.c", extension ".kxv"; "a/.rc" gives name "" and extension ".rc".
PathParts SplitPath(std::string_view path);

// Whether the text after the last "." of the file name in `path` equals
// `extension` (given without the dot) without regard to case. A name without
// a dot has the empty extension.
bool HasExtension(std::string_view path, std::string_view extension);

// ASCII case-insensitive equality of two texts.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The full path of the library or program whose code holds `address` (a
// function of it), or "" when no module holds it.
std::string ModulePathOf(const void* address);

template <typename Result, typename... Args>
std::string ModulePathOf(Result (*function)(Args...)) {
  return ModulePathOf(reinterpret_cast<const void*>(function));
}

}  // namespace sondrel

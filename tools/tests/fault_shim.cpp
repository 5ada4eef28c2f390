// A library preloaded into kxvtool by the fault-injection tests only: it fails
// one call of the atomic writer's (write, fsync, close or rename, on a
// temporary file of the "NAME.tmp-XXXXXX" pattern) as SONDREL_FAULT asks:
// "write:3" fails the third write to such a file with EIO (ENOSPC for write),
// and so on; "raise:N" raises signal N at the first sync of such a file.
// Every other call passes through unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Whether `path` is one of the writer's temporary files.
bool IsTemporary(const char* path) { return path != nullptr && strstr(path, ".tmp-") != nullptr; }

bool FdIsTemporary(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof(target) - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return IsTemporary(target);
}

// True when this call of `kind` is the one SONDREL_FAULT names.
bool FailNow(const char* kind) {
  static int counts[4];
  static const char* const kinds[4] = {"write", "fsync", "close", "rename"};
  const char* fault = getenv("SONDREL_FAULT");
  if (fault == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    if (strcmp(kind, kinds[i]) != 0) continue;
    ++counts[i];
    const size_t length = strlen(kind);
    return strncmp(fault, kind, length) == 0 && fault[length] == ':' &&
           atoi(fault + length + 1) == counts[i];
  }
  return false;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (FdIsTemporary(fd) && FailNow("write")) {
    errno = ENOSPC;
    return -1;
  }
  return next(fd, data, size);
}

int fsync(int fd) {
  static auto next = Next<int (*)(int)>("fsync");
  // "raise:N": signal N arrives while a temporary file is being written.
  const char* fault = getenv("SONDREL_FAULT");
  if (fault != nullptr && strncmp(fault, "raise:", 6) == 0 && FdIsTemporary(fd)) {
    raise(atoi(fault + 6));
  }
  if (FdIsTemporary(fd) && FailNow("fsync")) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

int close(int fd) {
  static auto next = Next<int (*)(int)>("close");
  if (FdIsTemporary(fd) && FailNow("close")) {
    next(fd);  // the descriptor is gone either way, as after a failed close
    errno = EIO;
    return -1;
  }
  return next(fd);
}

int rename(const char* from, const char* to) {
  static auto next = Next<int (*)(const char*, const char*)>("rename");
  if (IsTemporary(from) && FailNow("rename")) {
    errno = EIO;
    return -1;
  }
  return next(from, to);
}

}  // extern "C"

/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner that records the loaded path and the last
 * error text. Load and Find call dlerror() first to clear any pending message. The message read
 * after a failure then belongs to that call.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace sondrel {
namespace {

std::string LoaderError(const std::string& fallback) {
  const char* text = ::dlerror();
  // dlerror gives null when no message is pending; the fallback then names the path and the failed
  // step.
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Unload(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool DynamicLibrary::Load(const std::string& path) {
  Unload();
  error_.clear();
  // Names not starting with "/" are refused before dlopen, so the loader's search rules never
  // choose the file.
  if (path.empty() || path[0] != '/') {
    error_ = path + ": not a full path";
    return false;
  }
  ::dlerror();
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = LoaderError(path + ": cannot load");
    return false;
  }
  path_ = path;
  return true;
}

void DynamicLibrary::Unload() {
  // Unload clears the path but leaves error_, so an earlier failure can still be read.
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

void* DynamicLibrary::Find(const std::string& name) {
  if (handle_ == nullptr) {
    error_ = name + ": no library loaded";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    error_ = LoaderError(path_ + ": " + name + ": no such export");
  }
  return address;
}

}  // namespace sondrel

// Loading a shared library by its full path and finding its exports by name.
#pragma once

#include <string>

namespace sondrel {

// One loaded library. Move-only; unloading happens in the destructor or in
// Unload, after which nothing found in it may be used. Load by full path only
// (a path starting with "/"), so the library search path never decides which
// file runs. Symbols stay local to the library. Not thread-safe; one owner.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads `path`, resolving every symbol now; unloads what was held before.
  // False with Error() set when the path is not absolute or the loader fails.
  bool Load(const std::string& path);
  void Unload();

  // The address of the export `name`, or nullptr (Error() says why).
  void* Find(const std::string& name);

  // Find, cast to a function pointer type such as `int (*)(int)`.
  template <typename Function>
  Function FindFunction(const std::string& name) {
    return reinterpret_cast<Function>(Find(name));
  }

  bool IsLoaded() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  // The loader's own message for the last failure, for tools to show.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace sondrel

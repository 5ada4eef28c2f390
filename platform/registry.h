// The registry store: the current user's and the class root's keys and values,
// kept as one text file per hive.
//
// Keys are backslash paths below a hive ("Software\Corvane\...", a trailing
// backslash allowed); key and value names compare without regard to (ASCII)
// case and keep the case they were created with. The empty value name is the
// key's default value. Results are the system's registry result codes.
//
// Storage: $SONDREL_REGISTRY, else $XDG_CONFIG_HOME/sondrel/, else
// ~/.config/sondrel/ (created 0700 on the first change), holding
// HKEY_CURRENT_USER.reg and HKEY_CLASSES_ROOT.reg (mode 0600). Every change
// takes an flock on "registry.lock" there, re-reads the hive, applies itself
// and replaces the file atomically, so changes of several processes never
// overwrite each other. Every read re-reads the file, so a reader sees what
// another process wrote. A hive file that does not parse reads as an empty
// hive, with a message on stderr, and is left as it is; the next change
// moves it aside as NAME.broken-YYYYMMDD-HHMMSS and starts from an empty
// hive. A hive file that is not a regular file, or is larger than
// kMaxReadBytes, is unreadable: reads and changes fail with
// ERROR_ACCESS_DENIED and a message on stderr, and nothing waits on it. A
// change also removes temporary files of its own pattern
// (NAME.reg.tmp-XXXXXX) that an interrupted writer left beside the hive. A
// hive file reached through a symbolic link is written through it.
//
// Any thread may call any function; each call stands alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sondrel {

// ---------------------------------------------------------------------------
// Hives, value types, result codes
// ---------------------------------------------------------------------------

enum class Hive { kCurrentUser, kClassesRoot };
constexpr Hive HKEY_CURRENT_USER = Hive::kCurrentUser;
constexpr Hive HKEY_CLASSES_ROOT = Hive::kClassesRoot;

// The hive's name as it is written in key paths and file names.
const char* HiveName(Hive hive);

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;  // text and its terminating zero byte
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;  // 4 bytes, little-endian

using RegResult = long;
constexpr RegResult ERROR_SUCCESS = 0;
constexpr RegResult ERROR_FILE_NOT_FOUND = 2;      // no such key or value
constexpr RegResult ERROR_ACCESS_DENIED = 5;       // the hive file cannot be read or written
constexpr RegResult ERROR_INVALID_HANDLE = 6;      // the key object is not open
constexpr RegResult ERROR_INVALID_PARAMETER = 87;  // a malformed path or name, a null argument
constexpr RegResult ERROR_MORE_DATA = 234;         // the value is longer than the buffer
constexpr RegResult ERROR_NO_MORE_ITEMS = 259;
constexpr RegResult ERROR_CANTWRITE = 1013;  // the hive file could not be replaced

// Keys deeper than this many names below the hive are refused with
// ERROR_INVALID_PARAMETER, and a hive file holding one does not parse.
constexpr size_t kMaxKeyDepth = 512;

// One value of a key.
struct RegistryValue {
  std::string name;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

// An open key: a hive and a path, checked to exist when opened. Every call
// works on the store as it is now, so a key deleted by someone else answers
// ERROR_FILE_NOT_FOUND. Move and copy as a value; Close forgets the key.
class RegistryKey {
 public:
  RegistryKey() = default;

  // Opens an existing key; ERROR_FILE_NOT_FOUND when it (or a parent) is
  // missing. An empty path is the hive itself.
  RegResult Open(Hive hive, const std::string& path);
  // Opens `subkey` below this key.
  RegResult Open(const RegistryKey& parent, const std::string& subkey);
  // Opens the key, creating it and its missing parents. *created (if given)
  // tells whether the key itself was new.
  RegResult Create(Hive hive, const std::string& path, bool* created = nullptr);
  RegResult Create(const RegistryKey& parent, const std::string& subkey, bool* created = nullptr);
  void Close();

  bool IsOpen() const { return open_; }
  Hive GetHive() const { return hive_; }
  // The key's path as given when opened, without a trailing backslash.
  const std::string& Path() const { return path_; }

  // Copies the value's bytes into `data` (which may be null to ask for the
  // size only). `*size` holds the buffer's size on entry and the value's size
  // on return. A value longer than the buffer gives ERROR_MORE_DATA: what fits
  // is copied, and for REG_SZ the buffer's last byte is set to zero, so the
  // text is cut at the buffer and stays terminated; nothing is ever written
  // past the buffer. `type` may be null.
  RegResult QueryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) const;
  // The whole value.
  RegResult GetValue(const std::string& name, RegistryValue* value) const;

  RegResult SetValue(const std::string& name, uint32_t type, const void* data, uint32_t size);
  RegResult SetDword(const std::string& name, uint32_t value);
  // Stored as REG_SZ with its terminating zero byte.
  RegResult SetString(const std::string& name, const std::string& text);

  RegResult DeleteValue(const std::string& name);
  // Deletes `subkey` (a path below this key) with everything below it.
  RegResult DeleteKey(const std::string& subkey);

  // Subkey names sorted without regard to case; values in the order first set.
  RegResult EnumKeys(std::vector<std::string>* names) const;
  RegResult EnumValues(std::vector<RegistryValue>* values) const;

 private:
  bool open_ = false;
  Hive hive_ = Hive::kCurrentUser;
  std::string path_;
};

// ---------------------------------------------------------------------------
// The store's files, for tools and tests
// ---------------------------------------------------------------------------

// The folder holding the hive files, ending with "/".
std::string RegistryFolder();
// The full path of a hive's file.
std::string RegistryFilePath(Hive hive);

// Parses a hive file's text. False with a "line N: reason" message when it
// does not parse; `keys` then holds nothing useful.
struct RegistryFileKey {
  std::string path;  // below the hive, without the hive's name
  std::vector<RegistryValue> values;
};
bool ParseRegistryFile(const std::string& text, Hive hive, std::vector<RegistryFileKey>* keys,
                       std::string* error);
// The file text for `keys` (each key a section, in the given order).
std::string FormatRegistryFile(Hive hive, const std::vector<RegistryFileKey>& keys);

}  // namespace sondrel

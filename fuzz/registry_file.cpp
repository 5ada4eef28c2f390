// Hive file text: parsing never crashes, and what parses formats back into
// text that parses to the same keys and values. Then the store itself, with
// the bytes as its hive file: reading it, and creating, setting and deleting
// keys whose paths come from the bytes (deep ones included), never crash,
// and a change either lands or leaves the hive as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/registry.h"

namespace {

constexpr size_t kMaxPathBytes = 256;
constexpr int kLevelsPerByte = 40;  // levels a byte below 8 adds, per unit

bool SameKeys(const std::vector<sondrel::RegistryFileKey>& a,
              const std::vector<sondrel::RegistryFileKey>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].path != b[k].path || a[k].values.size() != b[k].values.size()) return false;
    for (size_t v = 0; v < a[k].values.size(); ++v) {
      const sondrel::RegistryValue& x = a[k].values[v];
      const sondrel::RegistryValue& y = b[k].values[v];
      if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
  }
  return true;
}

}  // namespace

// A store folder of this process's own, emptied after each input.
const std::string& StoreFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fuzz-registry-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    ::setenv("SONDREL_REGISTRY", pattern, 1);
    return std::string(pattern) + "/";
  }();
  return folder;
}

// A key path from the bytes: a byte below 8 adds 1 to 281 levels, so short
// inputs reach deep keys; other bytes become the names' letters.
std::string KeyPath(const uint8_t* data, size_t size) {
  std::string path = "k\\n";  // everything below "k", deleted after each input
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 8) {
      for (int level = 0; level <= data[i] * kLevelsPerByte; ++level) path += "\\d";
    } else {
      path.push_back(static_cast<char>(data[i]));
    }
  }
  return path;
}

void DriveStore(const std::string& text, const uint8_t* data, size_t size) {
  using namespace sondrel;
  const std::string& folder = StoreFolder();
  if (!WriteFileAtomically(folder + "HKEY_CURRENT_USER.reg", text)) std::abort();
  RegistryKey root;
  if (root.Open(HKEY_CURRENT_USER, "") == ERROR_SUCCESS) {
    std::vector<std::string> names;
    std::vector<RegistryValue> values;
    root.EnumKeys(&names);
    root.EnumValues(&values);
  }
  const std::string path = KeyPath(data, size < kMaxPathBytes ? size : kMaxPathBytes);
  RegistryKey key;
  if (key.Create(HKEY_CURRENT_USER, path) == ERROR_SUCCESS) {
    const std::string value(text, 0, text.size() < kMaxPathBytes ? text.size() : kMaxPathBytes);
    if (key.SetString(value, value) != ERROR_SUCCESS) {
      if (key.SetDword("n", static_cast<uint32_t>(size)) != ERROR_SUCCESS) std::abort();
    }
    RegistryValue read;
    if (key.GetValue("n", &read) == ERROR_SUCCESS && read.type != REG_DWORD) std::abort();
    if (root.Open(HKEY_CURRENT_USER, "") != ERROR_SUCCESS || root.DeleteKey("k") != ERROR_SUCCESS) {
      std::abort();
    }
    if (key.Open(HKEY_CURRENT_USER, path) != ERROR_FILE_NOT_FOUND) std::abort();
  }
  for (const std::string& file : ListFiles(folder)) ::unlink(file.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<sondrel::RegistryFileKey> keys;
  std::string error;
  if (!sondrel::ParseRegistryFile(text, sondrel::HKEY_CURRENT_USER, &keys, &error)) {
    DriveStore(text, data, size);  // a broken hive is moved aside and the store goes on
    return 0;
  }
  const std::string formatted = sondrel::FormatRegistryFile(sondrel::HKEY_CURRENT_USER, keys);
  std::vector<sondrel::RegistryFileKey> again;
  if (!sondrel::ParseRegistryFile(formatted, sondrel::HKEY_CURRENT_USER, &again, &error) ||
      !SameKeys(keys, again)) {
    std::abort();
  }
  DriveStore(text, data, size);
  return 0;
}

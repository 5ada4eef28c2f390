// Hive file text: parsing never crashes, and what parses formats back into
// text that parses to the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<sondrel::RegistryFileKey> keys;
  std::string error;
  if (!sondrel::ParseRegistryFile(text, sondrel::HKEY_CURRENT_USER, &keys, &error)) return 0;
  const std::string formatted = sondrel::FormatRegistryFile(sondrel::HKEY_CURRENT_USER, keys);
  std::vector<sondrel::RegistryFileKey> again;
  if (!sondrel::ParseRegistryFile(formatted, sondrel::HKEY_CURRENT_USER, &again, &error) ||
      !SameKeys(keys, again)) {
    std::abort();
  }
  return 0;
}

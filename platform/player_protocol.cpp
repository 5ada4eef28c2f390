/*
 * Reads the player's refresh interval and the display's numbers from the current user's registry,
 * each returning its default whenever the key or value cannot be read.
 */
#include "platform/player_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/registry.h"

namespace sondrel {

int32_t ReadRefreshSleepMs() {
  RegistryKey key;
  RegistryValue value;
  if (key.Open(HKEY_CURRENT_USER, kPropertiesKey) != ERROR_SUCCESS ||
      key.GetValue(kRefreshSleep, &value) != ERROR_SUCCESS ||
      value.data.size() != sizeof(uint32_t)) {
    return kDefaultRefreshSleepMs;
  }
  uint32_t ms = 0;
  std::memcpy(&ms, value.data.data(), sizeof ms);
  // Clamped as unsigned before the cast, so a stored 0 becomes 1 and 5000 becomes 1000.
  return static_cast<int32_t>(std::clamp<uint32_t>(ms, kMinRefreshSleepMs, kMaxRefreshSleepMs));
}

int32_t ReadDisplayNumber(const char* name, int32_t fallback) {
  RegistryKey key;
  if (key.Open(HKEY_CURRENT_USER, kDisplayKey) != ERROR_SUCCESS) return fallback;
  int32_t value = fallback;
  uint32_t size = sizeof value;
  if (key.QueryValue(name, nullptr, &value, &size) != ERROR_SUCCESS) return fallback;
  return value;
}

}  // namespace sondrel

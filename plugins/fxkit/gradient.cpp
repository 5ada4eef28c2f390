#include "plugins/fxkit/gradient.h"

#include "plugins/fxkit/effect.h"

namespace sondrel::fx {

// Fills 256 colours by spreading the comma-separated keys evenly and mixing between neighbours;
// keys that do not parse are skipped, and the number of keys used is returned.
int32_t BuildGradient(const std::string& keys, uint32_t* table) {
  uint32_t colors[kMaxGradientKeys];
  int32_t count = 0;
  size_t start = 0;
  // Using <= visits the piece after a trailing comma, and an empty string once.
  while (start <= keys.size() && count < kMaxGradientKeys) {
    size_t end = keys.find(',', start);
    if (end == std::string::npos) end = keys.size();
    std::string key = keys.substr(start, end - start);
    const size_t first = key.find_first_not_of(' ');
    const size_t last = key.find_last_not_of(' ');
    key = first == std::string::npos ? std::string() : key.substr(first, last - first + 1);
    SondrelColor color = 0;
    if (ParseColor(key, &color)) {
      colors[count++] = color;
    }
    start = end + 1;
  }
  // With no readable key the table runs from black to white.
  if (count == 0) {
    colors[count++] = 0x000000;
    colors[count++] = 0xFFFFFF;
  }
  if (count == 1) {
    for (int32_t i = 0; i < 256; ++i) table[i] = colors[0];
    return 1;
  }
  for (int32_t i = 0; i < 256; ++i) {
    // Position among the keys in 1/256 steps.
    const int32_t scaled = i * (count - 1) * 256 / 255;
    const int32_t key = scaled >> 8;
    const auto t = static_cast<uint32_t>(scaled & 0xFF);
    table[i] = key + 1 < count ? MixColor(colors[key], colors[key + 1], t) : colors[count - 1];
  }
  return count;
}

}  // namespace sondrel::fx

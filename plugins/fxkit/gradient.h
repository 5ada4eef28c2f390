// Colour gradients of up to eight keys, as colour maps and spectrograms take
// them: "0x000000,0xFF8000,0xFFFFFF", spread evenly from 0 to 255.
#pragma once

#include <cstdint>
#include <string>

namespace sondrel::fx {

constexpr int32_t kMaxGradientKeys = 8;

// Fills `table` (256 colours) from `keys`: comma-separated colours as
// ParseColor reads them, the first eight that read. Fewer than one readable
// key gives black to white. Returns the number of keys used.
int32_t BuildGradient(const std::string& keys, uint32_t* table);

}  // namespace sondrel::fx

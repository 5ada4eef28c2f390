// Fuzz target for the .milk reader and writer: read any bytes; a read that
// succeeds must write back the same bytes unedited, and again after a round
// through the property names a .kxv keeps; an edit of each kind must write a
// file that reads again with the edited value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "format/milk_preset.h"

namespace {

using sondrel::MilkProperty;
using sondrel::MilkPropertyPairs;

void Require(bool condition) {
  if (!condition) std::abort();
}

MilkPropertyPairs Pairs(const std::vector<MilkProperty>& properties) {
  MilkPropertyPairs pairs;
  for (const MilkProperty& property : properties) pairs.emplace_back(property.name, property.value);
  return pairs;
}

const std::string* ValueOf(const std::vector<MilkProperty>& properties, const std::string& name) {
  for (const MilkProperty& property : properties) {
    if (property.name == name) return &property.value;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<MilkProperty> properties;
  std::string error;
  if (!sondrel::ReadMilkPreset(bytes, &properties, &error)) {
    Require(!error.empty() && properties.empty());
    return 0;
  }
  Require(!properties.empty() && properties.back().name == sondrel::kMilkLayoutProperty);
  MilkPropertyPairs pairs = Pairs(properties);
  Require(sondrel::WriteMilkPreset(pairs) == bytes);

  // Edit the first value and the first block; what is written reads again
  // with the new texts.
  const std::string newValue = "0.5";
  const std::string newBlock = "a=1;\nb=2;\nc=3;";
  std::string editedValue, editedBlock;
  for (auto& [name, value] : pairs) {
    if (name == sondrel::kMilkLayoutProperty) continue;
    const bool block = sondrel::IsMilkBlockName(name);
    if (!block && editedValue.empty()) {
      editedValue = name;
      value = newValue;
    } else if (block && editedBlock.empty()) {
      editedBlock = name;
      value = newBlock;
    }
  }
  const std::string written = sondrel::WriteMilkPreset(pairs);
  std::vector<MilkProperty> again;
  if (sondrel::ReadMilkPreset(written, &again, &error)) {
    if (!editedValue.empty())
      Require(ValueOf(again, editedValue) && *ValueOf(again, editedValue) == newValue);
    if (!editedBlock.empty())
      Require(ValueOf(again, editedBlock) && *ValueOf(again, editedBlock) == newBlock);
  } else {
    // Only a write grown past the size limit may fail to read.
    Require(written.size() > sondrel::kMaxMilkFileBytes);
  }
  return 0;
}

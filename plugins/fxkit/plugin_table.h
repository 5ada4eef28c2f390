// The table of component types a pack library offers, and the two exports
// that describe and create them.
#pragma once

#include <cstdint>
#include <iterator>

#include "sondrel/component.h"

namespace sondrel::fx {

// Insert-menu groups: effects that draw, transforms of the pixels already in
// the buffer, and the rest.
constexpr int32_t kCategoryDraw = 0;
constexpr int32_t kCategoryTransform = 1;
constexpr int32_t kCategoryOther = 2;

struct PluginType {
  const char* guid;
  const char* name;
  int32_t category;
  Component* (*create)();
};

// GetComponentInfo and CreateComponent over a table whose order is the
// library's index (append only): 0 on success, 1 for no such type or no
// memory.
int32_t DescribeType(const PluginType* types, int32_t count, int32_t index, ComponentInfo* info);
int32_t CreateType(const PluginType* types, int32_t count, int32_t index, Component** out);

}  // namespace sondrel::fx

// Defines the library's two exports over `table`, an array of PluginType.
#define SONDREL_FX_EXPORT_TYPES(table)                                                            \
  int32_t GetComponentInfo(int32_t index, ComponentInfo* info) {                                  \
    return sondrel::fx::DescribeType(table, static_cast<int32_t>(std::size(table)), index, info); \
  }                                                                                               \
  int32_t CreateComponent(int32_t index, Component** out) {                                       \
    return sondrel::fx::CreateType(table, static_cast<int32_t>(std::size(table)), index, out);    \
  }

/*
 * Fills a ComponentInfo from one entry of a type table and creates a component from another,
 * answering 0 on success and 1 for an index out of range, a null output, a failed allocation or a
 * null component.
 */
#include "plugins/fxkit/plugin_table.h"

#include <cstdio>
#include <new>

namespace sondrel::fx {

int32_t DescribeType(const PluginType* types, int32_t count, int32_t index, ComponentInfo* info) {
  if (index < 0 || index >= count || info == nullptr) {
    return 1;
  }
  std::snprintf(info->guid, sizeof info->guid, "%s", types[index].guid);
  std::snprintf(info->name, sizeof info->name, "%s", types[index].name);
  info->category = types[index].category;
  return 0;
}

int32_t CreateType(const PluginType* types, int32_t count, int32_t index, Component** out) {
  if (out == nullptr) {
    return 1;
  }
  *out = nullptr;
  if (index < 0 || index >= count) {
    return 1;
  }
  try {
    *out = types[index].create();
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return *out != nullptr ? 0 : 1;
}

}  // namespace sondrel::fx

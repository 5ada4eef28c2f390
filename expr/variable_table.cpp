/*
 * Lookups of the table: FindOrCreate and Find go through the hashed index_ by name, while
 * FindByCell walks variables_ in creation order comparing value-cell addresses.
 */
#include "expr/variable_table.h"

namespace sondrel {

float* VariableTable::FindOrCreate(std::string_view name) {
  if (const auto found = index_.find(name); found != index_.end()) return &found->second->value;
  Variable& variable = variables_.emplace_back(Variable{std::string(name), 0.0f});
  // The key views the stored copy's name, not the caller's `name`, which need not outlive the
  // call.
  index_.emplace(variable.name, &variable);
  return &variable.value;
}

const VariableTable::Variable* VariableTable::Find(std::string_view name) const {
  const auto found = index_.find(name);
  return found != index_.end() ? found->second : nullptr;
}

const VariableTable::Variable* VariableTable::FindByCell(const float* cell) const {
  for (const Variable& variable : variables_) {
    if (&variable.value == cell) return &variable;
  }
  return nullptr;
}

}  // namespace sondrel

// The named single-precision variables of one Expression.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sondrel {

// An ordered list of variables, each a name and a value that starts at 0.
// Names compare byte for byte. A variable's value cell keeps its address for
// the table's whole life, because compiled code holds pointers to the cells;
// variables are never removed. Not thread-safe: its Expression's owner
// serialises access.
class VariableTable {
 public:
  struct Variable {
    std::string name;
    float value = 0;
  };

  VariableTable() = default;
  VariableTable(const VariableTable&) = delete;
  VariableTable& operator=(const VariableTable&) = delete;

  // The value cell of `name`, creating the variable with 0 at the end of the
  // table when absent. A hashed lookup by name: not for the per-frame path.
  float* FindOrCreate(std::string_view name);

  // The variable called `name`, or nullptr.
  const Variable* Find(std::string_view name) const;

  // The variable whose value cell is `cell`, or nullptr. A linear search, for
  // tools and tests.
  const Variable* FindByCell(const float* cell) const;

  // In creation order.
  size_t size() const { return variables_.size(); }
  const Variable& operator[](size_t index) const { return variables_[index]; }
  auto begin() const { return variables_.begin(); }
  auto end() const { return variables_.end(); }

 private:
  std::deque<Variable> variables_;  // a deque never moves its elements as it grows at the end
  // Keys view the names inside variables_, which never move. Keeps compiling
  // linear however many names a (hostile) equation holds.
  std::unordered_map<std::string_view, Variable*> index_;
};

}  // namespace sondrel

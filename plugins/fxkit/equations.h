// A few equations of the expression language that work on one shared set of
// variables, as a scope's or a movement's "on start", "per frame", "on beat"
// and "per point" texts do: what one sets, the next one reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel {
class Expression;
}

namespace sondrel::fx {

class Equations {
 public:
  // `count` equations, none compiled.
  explicit Equations(int32_t count);
  ~Equations();
  Equations(const Equations&) = delete;
  Equations& operator=(const Equations&) = delete;

  // Compiles every text (texts[k] into equation k) and links the variables
  // of all of them, and the names in `always` (lower case), by name. False
  // when a text that is not blank fails to compile: the caller then draws
  // nothing. Variables seen before keep their values.
  bool Compile(const std::vector<std::string>& texts, const std::vector<const char*>& always);

  // The shared value of `name`, or null when no equation and no name of
  // `always` has it; valid until the next Compile.
  float* Shared(std::string_view name);

  // Equation k's own cell of `name` (lower case), created when absent;
  // stable for the object's life. A lookup by name: not for the frame path.
  float* Cell(int32_t k, std::string_view name);

  // Runs equation k once with the shared values and keeps what it set.
  void Run(int32_t k);
  // For loops that evaluate equation k many times on its own cells: Enter
  // gives them the shared values, Leave keeps what they hold at the end.
  void Enter(int32_t k);
  void Evaluate(int32_t k);
  void Leave(int32_t k);

 private:
  std::vector<std::unique_ptr<Expression>> expressions_;
  std::vector<float> shared_;
  std::vector<std::pair<std::string, size_t>> names_;  // each shared name and its index
  // Per equation: its cell of each shared variable and the variable's index.
  std::vector<std::vector<std::pair<float*, size_t>>> links_;
};

}  // namespace sondrel::fx

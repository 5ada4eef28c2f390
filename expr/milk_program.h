// The preset dialect of the expression language: programs of statements over
// named double-precision variables that several programs of one preset share,
// with lazy conditions, loops and two memory buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expr/compile_error.h"

namespace sondrel::milk {

// A buffer of up to kSize doubles, all 0 at first, addressed by index. Blocks
// of kBlockSize are allocated when first touched. Not thread-safe: the
// programs that share one are run by one thread at a time.
class Memory {
 public:
  static constexpr int32_t kBlockSize = 65536;
  static constexpr int32_t kBlocks = 128;
  static constexpr int32_t kSize = kBlockSize * kBlocks;
  static constexpr int kRegisters = 100;  // reg00 to reg99

  // The value at `index`; 0 outside [0, kSize).
  double Read(int32_t index) const;
  // Stores `value` at `index`, allocating its block on first touch; an index
  // outside [0, kSize) stores nothing.
  void Write(int32_t index, double value);
  // The cell of register `number` (0 to 99).
  double* Register(int number) { return &registers_[number]; }

 private:
  std::unique_ptr<double[]> blocks_[kBlocks];
  double registers_[kRegisters] = {};
};

// Named double-precision variables shared by several programs of one preset.
// Not thread-safe: the owner runs one program of a scope at a time.
class Scope {
 public:
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // The cell of `name` (compared without regard to case; stored lower case),
  // created with 0.0 when absent. The address is stable for the Scope's life.
  // A hashed lookup: look cells up once, not per vertex.
  double* Cell(std::string_view name);
  // The cell of `name` (any case), or nullptr when absent.
  const double* Find(std::string_view name) const;

  // Every variable in creation order, for tools: f(std::string_view name, double value).
  template <class F>
  void ForEach(F f) const {
    for (const Variable& variable : variables_) f(std::string_view(variable.name), variable.value);
  }
  size_t size() const { return variables_.size(); }

  // This scope's own buffer, "megabuf".
  Memory& LocalMemory() { return local_; }
  // The buffer "gmegabuf" and the registers reg00 to reg99, which every scope
  // of a preset shares: SetGlobalMemory before compiling gives one to several
  // scopes; without it the scope makes one of its own on first use.
  void SetGlobalMemory(std::shared_ptr<Memory> memory) { global_ = std::move(memory); }
  Memory& GlobalMemory();

 private:
  struct Variable {
    std::string name;
    double value = 0;
  };
  std::deque<Variable> variables_;  // never moves an element as it grows at the end
  std::unordered_map<std::string_view, Variable*> index_;  // keys view the names in variables_
  Memory local_;
  std::shared_ptr<Memory> global_;
};

// One block of preset code compiled against a Scope. Not copyable: the code
// points into the scope's cells and the program's own slots. The Scope must
// outlive the Program. Run from one thread at a time; two threads may run two
// programs of different scopes at once ("rand" draws from the calling
// thread's generator).
class Program {
 public:
  // Loop iterations one Run may make in all, across every loop and nesting,
  // before the loops stop early (memset and memcpy spend one per cell); a
  // single loop stops after kMaxLoopCount.
  static constexpr int64_t kDefaultLoopBudget = int64_t{1} << 24;
  static constexpr int32_t kMaxLoopCount = 1 << 20;

  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Compiles `code` (statements separated by ';', '//' and '/* */' comments,
  // newlines are whitespace, any case) against `scope`; names that are no
  // function become variables of the scope. False, with Error() giving the
  // reason and the 1-based byte column in `code`, when it does not compile;
  // the program then does nothing when Run. Blank code compiles to a program
  // that does nothing.
  bool Compile(std::string_view code, Scope& scope);

  // Runs the code once when compiled. Looks nothing up by name and allocates
  // nothing, except a memory block on the first touch of its index.
  void Run();

  bool IsCompiled() const { return compiled_; }
  const CompileError& Error() const { return error_; }

  // For tests and the fuzzer: a smaller budget of loop iterations per Run.
  void SetLoopBudget(int64_t iterations) { loopBudget_ = iterations; }

  // Internal: one operation of compiled code (milk_program.cpp).
  struct Step;

 private:
  std::vector<Step> steps_;
  std::unique_ptr<double[]> slots_;  // intermediate values and constants
  bool compiled_ = false;
  CompileError error_;
  int64_t loopBudget_ = kDefaultLoopBudget;
};

}  // namespace sondrel::milk

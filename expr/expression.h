// Expression: one on-equation compiled to postfix code for a stack machine
// over 32-bit floats, with the named variables it works on.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "expr/compile_error.h"
#include "expr/opcode.h"
#include "expr/variable_table.h"

namespace sondrel {

struct Instruction {
  Opcode opcode;
  float constant = 0;     // kPushConstant
  float* cell = nullptr;  // kPushVariable, kPushCell: a cell of the Expression's own table
};

// Not thread-safe: the owner serialises every call (the Visualization lock).
// Not copyable: compiled code points into the Expression's own variables.
class Expression {
 public:
  static constexpr int kStackSlots = 512;
  static constexpr int kTableSize = 1024;  // entries of the sine and cosine tables

  // Not compiled, no variables. Builds the trigonometric tables and reseeds
  // the calling thread's random generator with the millisecond tick count.
  Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Replaces the code with that of `equation` (any case; statements separated
  // by ";"). Variables and their values stay. The Expression is compiled only
  // when every statement parsed and the code is not empty; otherwise Error()
  // says why and Evaluate does nothing. Nothing is reported to the engine.
  void Compile(std::string_view equation);

  // Runs the code once when compiled. Allocates nothing and looks nothing up
  // by name; the results are the variables' new values.
  void Evaluate();

  // Sets the variable called `name` (byte-compared), creating it when absent.
  void SetVariable(std::string_view name, float value);

  // The value of `name`; creates it with 0 when absent.
  float GetVariable(std::string_view name);

  // The value cell of `name`, creating it with 0 when absent. The cell keeps
  // its address for the Expression's life, so a caller that sets or reads a
  // variable every frame looks it up once.
  float* VariableCell(std::string_view name) { return variables_.FindOrCreate(name); }

  bool IsCompiled() const { return compiled_; }

  // Why the last Compile left the Expression not compiled; an empty reason
  // after a successful one.
  const CompileError& Error() const { return error_; }

  const std::vector<Instruction>& Code() const { return code_; }
  const VariableTable& Variables() const { return variables_; }

 private:
  // One operation of the code with its operands resolved to cells: a
  // variable's cell, an instruction's constant, or the stack slot that the
  // operand occupies. Pushes, references and separators leave no step, and an
  // assignment's last operation writes the variable itself; results and the
  // order of every operation (and so of every random draw) are the code's.
  struct Step {
    Opcode opcode;  // kAssign copies *a to *result
    float* result;
    const float* a;
    const float* b = nullptr;
    const float* c = nullptr;
  };

  // Builds steps_ from code_; called once code_ is final and proven to fit
  // the stack.
  void PrepareSteps();
  // Runs `step`; false, with nothing done, for an operation that calls a
  // function unless kCalls.
  template <bool kCalls>
  [[gnu::always_inline]] static inline bool RunStep(const Step& step, const float* sine,
                                                    const float* cosine);
  // Runs the steps from `step` to the end, whatever they call. Kept out of
  // Evaluate, so that its calls cost Evaluate nothing.
  [[gnu::noinline]] void EvaluateFrom(const Step* step);

  VariableTable variables_;
  std::vector<Instruction> code_;
  std::vector<Step> steps_;
  bool compiled_ = false;
  bool callsFunction_ = false;  // some step calls a function: Evaluate goes to EvaluateFrom
  CompileError error_;
  // The sine and cosine tables, built once for the process and shared by
  // every expression (their entries never change; one copy per layer was
  // most of a layer's memory).
  const float* sine_;
  const float* cosine_;
  // The stack's slots, made by PrepareSteps for the code at hand: a slot per
  // instruction at most (no code reaches deeper than it pushes), within
  // kStackSlots, which Compile enforces. Most equations need a handful, and a
  // file may hold tens of thousands of layers.
  std::unique_ptr<float[]> stack_;
};

}  // namespace sondrel

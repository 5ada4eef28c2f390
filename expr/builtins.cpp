#include "expr/builtins.h"

#include <iterator>

namespace sondrel {
namespace {

// In opcode order.
constexpr BuiltinFunction kBuiltins[] = {
    {"sin", Opcode::kSin, 1},
    {"cos", Opcode::kCos, 1},
    {"tan", Opcode::kTan, 1},
    {"abs", Opcode::kAbs, 1},
    {"atan", Opcode::kAtan, 1},
    {"log", Opcode::kLog, 1},
    {"log10", Opcode::kLog10, 1},
    {"abssin", Opcode::kAbsSin, 1},
    {"abscos", Opcode::kAbsCos, 1},
    {"rand", Opcode::kRand, 1},
    {"randn", Opcode::kRandN, 1},
    {"if", Opcode::kIf, 3},
    {"sign", Opcode::kSign, 1},
    {"min", Opcode::kMin, 2},
    {"max", Opcode::kMax, 2},
    {"equal", Opcode::kEqual, 2},
    {"below", Opcode::kBelow, 2},
    {"above", Opcode::kAbove, 2},
    {"pow", Opcode::kPow, 2},
};

}  // namespace

const BuiltinFunction* FindBuiltin(std::string_view name) {
  for (const BuiltinFunction& function : kBuiltins) {
    if (function.name == name) return &function;
  }
  return nullptr;
}

const BuiltinFunction* FindBuiltin(Opcode opcode) {
  const int32_t index =
      static_cast<int32_t>(opcode) - static_cast<int32_t>(kBuiltins[0].opcode);
  if (index < 0 || index >= static_cast<int32_t>(std::size(kBuiltins))) return nullptr;
  return &kBuiltins[index];
}

}  // namespace sondrel

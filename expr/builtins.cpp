#include "expr/builtins.h"

#include <iterator>

namespace sondrel {
namespace {

// In opcode order.
// clang-format off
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
// clang-format on

// The preset dialect's functions. Its "int" rounds down, like "floor", as
// the preset players do; its "rand" draws whole numbers.
constexpr BuiltinFunction kMilkBuiltins[] = {
    {"sin", Opcode::kSin, 1},
    {"cos", Opcode::kCos, 1},
    {"tan", Opcode::kTan, 1},
    {"asin", Opcode::kAsin, 1},
    {"acos", Opcode::kAcos, 1},
    {"atan", Opcode::kAtan, 1},
    {"atan2", Opcode::kAtan2, 2},
    {"sqr", Opcode::kSqr, 1},
    {"sqrt", Opcode::kSqrt, 1},
    {"exp", Opcode::kExp, 1},
    {"log", Opcode::kLog, 1},
    {"log10", Opcode::kLog10, 1},
    {"pow", Opcode::kPow, 2},
    {"abs", Opcode::kAbs, 1},
    {"sign", Opcode::kSign, 1},
    {"min", Opcode::kMin, 2},
    {"max", Opcode::kMax, 2},
    {"int", Opcode::kInt, 1},
    {"floor", Opcode::kFloor, 1},
    {"ceil", Opcode::kCeil, 1},
    {"rand", Opcode::kRand, 1},
    {"above", Opcode::kAbove, 2},
    {"below", Opcode::kBelow, 2},
    {"equal", Opcode::kEqual, 2},
    {"if", Opcode::kIf, 3},
    {"bnot", Opcode::kBnot, 1},
    {"band", Opcode::kBand, 2},
    {"bor", Opcode::kBor, 2},
    {"sigmoid", Opcode::kSigmoid, 2},
    {"invsqrt", Opcode::kInvSqrt, 1},
    {"exec2", Opcode::kExec2, 2},
    {"exec3", Opcode::kExec3, 3},
    {"loop", Opcode::kLoop, 2},
    {"while", Opcode::kWhile, 1},
    {"megabuf", Opcode::kMegabuf, 1},
    {"gmegabuf", Opcode::kGmegabuf, 1},
    {"assign", Opcode::kAssignCall, 2},
    {"freembuf", Opcode::kFreembuf, 1},
    {"memcpy", Opcode::kMemcpy, 3},
    {"memset", Opcode::kMemset, 3},
};

}  // namespace

const BuiltinFunction* FindMilkBuiltin(std::string_view name) {
  for (const BuiltinFunction& function : kMilkBuiltins) {
    if (function.name == name) return &function;
  }
  return nullptr;
}

const BuiltinFunction* FindBuiltin(std::string_view name) {
  for (const BuiltinFunction& function : kBuiltins) {
    if (function.name == name) return &function;
  }
  return nullptr;
}

const BuiltinFunction* FindBuiltin(Opcode opcode) {
  const int32_t index = static_cast<int32_t>(opcode) - static_cast<int32_t>(kBuiltins[0].opcode);
  if (index < 0 || index >= static_cast<int32_t>(std::size(kBuiltins))) return nullptr;
  return &kBuiltins[index];
}

}  // namespace sondrel

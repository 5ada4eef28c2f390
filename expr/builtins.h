// The nineteen built-in functions of the expression language: name, opcode
// and the number of arguments each one takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "expr/opcode.h"

namespace sondrel {

struct BuiltinFunction {
  std::string_view name;  // lower case, as the lexer sees it
  Opcode opcode;
  int arity;
};

// The function called `name` (compared exactly), or nullptr for any other
// name, which is then a variable.
const BuiltinFunction* FindBuiltin(std::string_view name);

// The same for the functions of the preset dialect (Dialect::kMilk).
const BuiltinFunction* FindMilkBuiltin(std::string_view name);

// The function with `opcode`, or nullptr when it is no function opcode.
const BuiltinFunction* FindBuiltin(Opcode opcode);

}  // namespace sondrel

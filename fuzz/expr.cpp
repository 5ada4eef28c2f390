// Compiles arbitrary bytes as an on-equation and evaluates the result three
// times: neither step may crash, overrun or hang, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expr/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sondrel::Expression expression;
  expression.Compile(std::string_view(reinterpret_cast<const char*>(data), size));
  for (int frame = 0; frame < 3; ++frame) expression.Evaluate();
  return 0;
}

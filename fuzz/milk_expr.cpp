// Compiles arbitrary bytes as a block of preset code and runs it three times
// against a scope that a second program shares: no step may crash, overrun or
// hang, whatever the text. Loops stop at a small budget per run, so that a
// nest of loops stays quick.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expr/milk_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kLoopBudget = 2000;
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  sondrel::milk::Scope scope;
  *scope.Cell("x") = 0.5;
  *scope.Cell("time") = 12.25;
  sondrel::milk::Program program;
  program.SetLoopBudget(kLoopBudget);
  program.Compile(code, scope);
  sondrel::milk::Program reader;
  reader.Compile("y = x * 2 + q1 + megabuf(y) + gmegabuf(x)", scope);
  for (int frame = 0; frame < 3; ++frame) {
    program.Run();
    reader.Run();
  }
  return 0;
}

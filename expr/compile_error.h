// Why an equation did not compile, for tools; the engine itself never shows it.
#pragma once

#include <string>

namespace sondrel {

struct CompileError {
  std::string reason;  // short, e.g. "unexpected ')'", "if takes 3 arguments"
  int column = 0;      // 1-based byte column in the equation; 0 when none
};

}  // namespace sondrel

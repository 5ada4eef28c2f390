// kxvtool eval and kxvtool compile: run an on-equation frame by frame, or show
// the code it compiles to. External conformance tests read this output, so
// its form is fixed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"
#include "expr/expression.h"
#include "platform/random.h"

namespace sondrel::kxvtool {
namespace {

// The help texts promise exit 2 for an equation that does not compile; it shares kExitUsage's
// value, so only the stderr text tells the two cases apart.
constexpr int kExitNotCompiled = 2;

void PrintEvalHelp(FILE* out) {
  std::fprintf(out,
               "usage: kxvtool eval [--frames N] [--seed S] [--set NAME=VALUE]... EQUATION\n"
               "\n"
               "Compiles EQUATION and evaluates it N times (default 1). Before each\n"
               "evaluation every --set is applied in the order given; after it one line\n"
               "lists every variable in table order as NAME=VALUE, separated by blanks.\n"
               "--seed S seeds the random generator of \"rand\" and \"randn\" with S;\n"
               "without it the generator starts from the millisecond tick count.\n"
               "An equation that does not compile exits with 2.\n");
}

void PrintCompileHelp(FILE* out) {
  std::fprintf(out,
               "usage: kxvtool compile EQUATION\n"
               "\n"
               "Prints the code that EQUATION compiles to, one instruction a line: the\n"
               "opcode, then the constant of 100 and the variable of 101 and 102.\n"
               "An equation that does not compile exits with 2.\n");
}

bool IsHelp(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// Compiles `equation`; when it does not compile, says why and returns false.
bool CompileOrReport(Expression& expression, const char* equation) {
  // Compile reports through IsCompiled and Error rather than through a return value; the reason
  // and the column become one stderr line, such as `kxvtool: equation does not compile: WHY (at
  // column 4)`.
  expression.Compile(equation);
  if (expression.IsCompiled()) return true;
  // The caller exits with kExitNotCompiled, not with Failure's code.
  Failure("equation does not compile", expression.Error().reason + " (at column " +
                                           std::to_string(expression.Error().column) + ")");
  return false;
}

// Accepts only a whole number text: strtof must stop at the terminator, so "2.5x" fails. The empty
// check is needed because strtof leaves end at the start on "", which would otherwise pass as 0.
// Leading blanks and forms such as "inf" pass, since strtof takes them.
bool ParseFloat(const char* text, float* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  *value = std::strtof(text, &end);
  return *end == '\0';
}

}  // namespace

int RunEval(int argc, char** argv) {
  constexpr const char* kCommand = "eval";
  uint64_t frames = 1;
  bool seeded = false;
  uint64_t seed = 0;
  std::vector<std::pair<std::string, float>> sets;
  const char* equation = nullptr;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    // An equation may start with "-" ("-rand(3)"); only "--..." and "-h" are
    // options, and "--" ends them.
    const bool isOption =
        !optionsEnded && (std::strncmp(argument, "--", 2) == 0 || std::strcmp(argument, "-h") == 0);
    // Every argument that is not an option is the equation, including one after "--"; a second one
    // is refused rather than joined.
    if (!isOption) {
      if (equation != nullptr) return UsageError(kCommand, "more than one EQUATION");
      equation = argument;
      continue;
    }
    if (IsHelp(argument)) {
      PrintEvalHelp(stdout);
      return 0;
    }
    if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    // Every option left takes a value, so a trailing unknown option such as "--foo" reports that
    // it needs a value rather than that it is unknown.
    if (i + 1 >= argc) return UsageError(kCommand, std::string(argument) + " needs a value");
    const char* value = argv[++i];
    if (std::strcmp(argument, "--frames") == 0) {
      if (!ParseUnsigned(value, 10, INT32_MAX, &frames)) {
        return UsageError(kCommand, "--frames takes a count, not '" + std::string(value) + "'");
      }
    } else if (std::strcmp(argument, "--seed") == 0) {
      // The UINT32_MAX bound keeps the cast to uint32_t at seeding from cutting the value.
      if (!ParseUnsigned(value, 10, UINT32_MAX, &seed)) {
        return UsageError(kCommand, "--seed takes a number from 0 to 4294967295, not '" +
                                        std::string(value) + "'");
      }
      seeded = true;
    } else if (std::strcmp(argument, "--set") == 0) {
      // The first '=' splits NAME from VALUE: "x=3" gives x and 3; "=3" has an empty name and "x="
      // an empty value, both refused; "a=b=1" fails since "b=1" is no number.
      const char* equals = std::strchr(value, '=');
      float number = 0;
      if (equals == nullptr || equals == value || !ParseFloat(equals + 1, &number)) {
        return UsageError(kCommand, "--set takes NAME=VALUE, not '" + std::string(value) + "'");
      }
      sets.emplace_back(std::string(value, equals), number);
    } else {
      return UsageError(kCommand, "unknown option " + std::string(argument));
    }
  }
  if (equation == nullptr) return UsageError(kCommand, "no EQUATION");

  Expression expression;
  if (seeded) Random::Seed(static_cast<uint32_t>(seed));
  if (!CompileOrReport(expression, equation)) return kExitNotCompiled;
  // The --set values are applied again before every evaluation, so a set variable that the
  // equation assigns starts each frame from its set value.
  for (uint64_t frame = 0; frame < frames; ++frame) {
    for (const auto& [name, number] : sets) expression.SetVariable(name, number);
    expression.Evaluate();
    const char* separator = "";
    for (const VariableTable::Variable& variable : expression.Variables()) {
      // %.9g gives nine significant digits, enough for any float to print exactly and read back as
      // the same value.
      std::printf("%s%s=%.9g", separator, variable.name.c_str(),
                  static_cast<double>(variable.value));
      separator = " ";
    }
    std::printf("\n");
  }
  return 0;
}

int RunCompile(int argc, char** argv) {
  constexpr const char* kCommand = "compile";
  // Help applies only when it is the sole argument; "-- --help" compiles the text "--help"
  // instead.
  if (argc == 1 && IsHelp(argv[0])) {
    PrintCompileHelp(stdout);
    return 0;
  }
  const char* equation = nullptr;
  if (argc == 1) {
    equation = argv[0];
  } else if (argc == 2 && std::strcmp(argv[0], "--") == 0) {
    equation = argv[1];
  } else {
    return UsageError(kCommand, argc == 0 ? "no EQUATION" : "takes one EQUATION");
  }
  Expression expression;
  if (!CompileOrReport(expression, equation)) return kExitNotCompiled;
  // Maps each table value's address back to its name, so an instruction's cell pointer can be
  // printed as a variable name. Binding by reference takes the address of the entry Variables()
  // yields, not of a copy. at() throws std::out_of_range for a cell that is not among them.
  std::unordered_map<const float*, const std::string*> names;
  for (const VariableTable::Variable& variable : expression.Variables()) {
    names.emplace(&variable.value, &variable.name);
  }
  for (const Instruction& instruction : expression.Code()) {
    // The opcode is printed as its number, followed by an operand only for the pushing opcodes.
    std::printf("%d", static_cast<int>(instruction.opcode));
    if (instruction.opcode == Opcode::kPushConstant) {
      std::printf(" %.9g", static_cast<double>(instruction.constant));
    } else if (instruction.opcode == Opcode::kPushVariable ||
               instruction.opcode == Opcode::kPushCell) {
      std::printf(" %s", names.at(instruction.cell)->c_str());
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace sondrel::kxvtool

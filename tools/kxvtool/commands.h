// The subcommands of kxvtool. Each takes the arguments after its own name and
// returns the process exit code; failures print `kxvtool: WHAT: WHY` on stderr.
#pragma once

#include <string>

namespace sondrel::kxvtool {

// Exit codes of every subcommand besides 0.
constexpr int kExitFailure = 1;  // the work failed: a file, the store, the output
constexpr int kExitUsage = 2;    // the arguments were wrong

// Prints `kxvtool: COMMAND: WHY (try kxvtool COMMAND --help)`; kExitUsage.
int UsageError(const char* command, const std::string& why);
// Prints `kxvtool: WHAT: WHY`; kExitFailure.
int Failure(const std::string& what, const std::string& why);

struct Command {
  const char* name;
  const char* summary;  // one line for --help
  int (*run)(int argc, char** argv);
};

// Every subcommand, in the order --help lists them.
extern const Command kCommands[];
extern const int kCommandCount;

}  // namespace sondrel::kxvtool

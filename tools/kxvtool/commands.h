// The subcommands of kxvtool. Each takes the arguments after its own name and
// returns the process exit code; failures print `kxvtool: WHAT: WHY` on stderr.
#pragma once

namespace sondrel::kxvtool {

struct Command {
  const char* name;
  const char* summary;  // one line for --help
  int (*run)(int argc, char** argv);
};

// Every subcommand, in the order --help lists them.
extern const Command kCommands[];
extern const int kCommandCount;

}  // namespace sondrel::kxvtool

#include <cstdio>
#include <cstring>

#include "engine/engine_module.h"
#include "tools/kxvtool/commands.h"

namespace sondrel::kxvtool {

// Subcommands live in their own files; declare them here and list them below.

const Command kCommands[] = {
    {nullptr, nullptr, nullptr},
};
const int kCommandCount = static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0])) - 1;

namespace {

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: kxvtool COMMAND [ARGS...]\n"
               "\n"
               "The visualization engine's command-line tool.\n"
               "\n"
               "commands:\n");
  for (int i = 0; i < kCommandCount; ++i) {
    std::fprintf(out, "  %-10s %s\n", kCommands[i].name, kCommands[i].summary);
  }
  std::fprintf(out,
               "\n"
               "  --help     this text\n"
               "  --version  the engine's version\n");
}

}  // namespace
}  // namespace sondrel::kxvtool

int main(int argc, char** argv) {
  using namespace sondrel::kxvtool;
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
      std::strcmp(name, "help") == 0) {
    PrintHelp(stdout);
    return 0;
  }
  if (std::strcmp(name, "--version") == 0) {
    std::printf("kxvtool %s\n", sondrel::EngineVersion());
    return 0;
  }
  for (int i = 0; i < kCommandCount; ++i) {
    if (std::strcmp(name, kCommands[i].name) == 0) {
      return kCommands[i].run(argc - 2, argv + 2);
    }
  }
  std::fprintf(stderr, "kxvtool: %s: unknown command (try kxvtool --help)\n", name);
  return 2;
}

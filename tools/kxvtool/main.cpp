#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "engine/engine_module.h"
#include "platform/file.h"
#include "tools/kxvtool/commands.h"

namespace sondrel::kxvtool {

int UsageError(const char* command, const std::string& why) {
  std::fprintf(stderr, "kxvtool: %s: %s (try kxvtool %s --help)\n", command, why.c_str(), command);
  return kExitUsage;
}

int Failure(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "kxvtool: %s: %s\n", what.c_str(), why.c_str());
  return kExitFailure;
}

// Subcommands live in their own files; declare them here and list them below.
int RunReg(int argc, char** argv);
int RunEval(int argc, char** argv);
int RunCompile(int argc, char** argv);
int RunXml(int argc, char** argv);
int RunComponents(int argc, char** argv);
int RunAnalyze(int argc, char** argv);
int RunDump(int argc, char** argv);
int RunResave(int argc, char** argv);
int RunRender(int argc, char** argv);
int RunFlashcheck(int argc, char** argv);
int RunMilkcheck(int argc, char** argv);
int RunMeasure(int argc, char** argv);
int RunRegister(int argc, char** argv);
int RunUnregister(int argc, char** argv);

const Command kCommands[] = {
    {"reg", "read and change the registry store: list, get, set, delete", RunReg},
    {"xml", "parse a file and list its elements, attributes and text", RunXml},
    {"eval", "run an on-equation for N frames and print its variables", RunEval},
    {"compile", "print the stack code that an on-equation compiles to", RunCompile},
    {"components", "list the component types of the plug-in libraries", RunComponents},
    {"analyze", "run the play-data analysis over raw blocks or an audio file", RunAnalyze},
    {"dump", "load a visualization file and print its layer tree", RunDump},
    {"resave", "load a visualization file and save it as the engine writes it", RunResave},
    {"render", "render a visualization to image files on simulated time", RunRender},
    {"flashcheck", "count a visualization's flashes with the flash guard off and on",
     RunFlashcheck},
    {"milkcheck", "load, compile and draw every .milk preset of a folder; list the failures",
     RunMilkcheck},
    {"measure", "judge how visualizations light the picture, move, beat and flash", RunMeasure},
    {"register", "register the display module with the player and the class store", RunRegister},
    {"unregister", "remove the display module's class registration", RunUnregister},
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
    std::fprintf(out, "  %-11s %s\n", kCommands[i].name, kCommands[i].summary);
  }
  std::fprintf(out,
               "\n"
               "  --help      this text\n"
               "  --version   the engine's version\n");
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
  // Past the file-size limit a write fails and is reported; nothing escapes
  // without a message.
  sondrel::IgnoreFileSizeSignal();
  for (int i = 0; i < kCommandCount; ++i) {
    if (std::strcmp(name, kCommands[i].name) != 0) continue;
    try {
      return kCommands[i].run(argc - 2, argv + 2);
    } catch (const std::bad_alloc&) {
      return Failure(name, "out of memory");
    } catch (const std::exception& error) {
      return Failure(name, error.what());
    }
  }
  std::fprintf(stderr, "kxvtool: %s: unknown command (try kxvtool --help)\n", name);
  return 2;
}

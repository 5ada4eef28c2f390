// kxvtool register / unregister: runs the display module's own registration
// entry point, as an installer would.
#include <limits.h>
#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "components/component_catalogue.h"
#include "platform/com.h"
#include "platform/dynamic_library.h"
#include "tools/kxvtool/commands.h"

namespace sondrel::kxvtool {
namespace {

constexpr char kModuleFile[] = "RAVevUdared.so";

void PrintHelp(FILE* out, const char* command, const char* entryPoint, const char* what) {
  std::fprintf(out,
               "usage: kxvtool %s [MODULE]\n"
               "\n"
               "Loads the display module MODULE (default: the bundle's %s beside the\n"
               "engine) and calls its %s, which %s.\n"
               "Prints the entry point's result as 0x%%08X; exits 0 when it succeeded,\n"
               "1 when it failed or the module could not be loaded.\n",
               command, kModuleFile, entryPoint, what);
}

int RunEntryPoint(int argc, char** argv, const char* command, const char* entryPoint,
                  const char* what) {
  if (argc > 0 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
    PrintHelp(stdout, command, entryPoint, what);
    return 0;
  }
  if (argc > 1) return UsageError(command, "too many arguments");
  std::string module;
  if (argc == 1) {
    if (argv[0][0] == '\0') return UsageError(command, "the module name is empty");
    module = argv[0];
  } else {
    const std::string folder = ComponentCatalogue().SearchFolder();
    if (folder.empty()) return Failure(command, "cannot find the engine's folder");
    module = folder + kModuleFile;
  }
  // Libraries load by full path only, so the registered path is the real one.
  char resolved[PATH_MAX];
  if (::realpath(module.c_str(), resolved) == nullptr) {
    return Failure(module, std::strerror(errno));
  }
  // The module stays loaded until the process ends (never unloaded before
  // exit): the libraries it brings keep memory in their static objects.
  static DynamicLibrary* const library = new DynamicLibrary;
  if (!library->Load(resolved)) return Failure(resolved, library->Error());
  auto entry = library->FindFunction<HRESULT (*)()>(entryPoint);
  if (entry == nullptr) return Failure(resolved, std::string("no entry point ") + entryPoint);
  const HRESULT result = entry();
  std::printf("0x%08X\n", static_cast<unsigned>(result));
  return Succeeded(result) ? 0 : kExitFailure;
}

}  // namespace

int RunRegister(int argc, char** argv) {
  return RunEntryPoint(argc, argv, "register", "DllRegisterServer",
                       "registers the display control and announces it to the player");
}

int RunUnregister(int argc, char** argv) {
  return RunEntryPoint(argc, argv, "unregister", "DllUnregisterServer",
                       "removes the control's class registration (the player's plug-in\n"
                       "entry and the display settings stay)");
}

}  // namespace sondrel::kxvtool

// kxvtool components [--folder DIR]: loads the component catalogue as the
// display would (from the module folder beside the engine library, or from
// DIR) and prints one line per record in catalogue order:
//   INDEX CATEGORY GUID NAME
// one blank between fields, NAME last since it may hold blanks. External
// conformance tests read this output, so it stays exactly so.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/kxvtool/commands.h"
#include "components/component_catalogue.h"
#include "platform/file.h"

namespace sondrel::kxvtool {
namespace {

constexpr char kCommand[] = "components";
constexpr char kUsage[] = "usage: kxvtool components [--folder DIR]\n";

// A usage error prints the usage line itself, not UsageError's form: the
// command's tests hold its stderr to exactly this text.
int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int RunComponents(int argc, char** argv) {
  std::string folder;
  bool folderGiven = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc && !folderGiven) {
      folder = argv[++i];
      folderGiven = true;
      continue;
    }
    return Usage();
  }

  ComponentCatalogue catalogue;
  if (folderGiven) {
    FileInfo info;
    if (folder.empty() || !FindFile(folder, &info) || !info.isFolder) {
      return Failure(kCommand, folder + ": no such folder");
    }
    catalogue.SetSearchFolder(folder);
  } else if (catalogue.SearchFolder().empty()) {
    return Failure(kCommand, "the engine library's folder cannot be found");
  }
  catalogue.LoadAll();

  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    const ComponentInfo* record = catalogue.RecordAt(i);
    std::printf("%d %d %.*s %.*s\n", static_cast<int>(i), static_cast<int>(record->category),
                static_cast<int>(strnlen(record->guid, sizeof record->guid)), record->guid,
                static_cast<int>(strnlen(record->name, sizeof record->name)), record->name);
  }
  if (std::fflush(stdout) != 0) {
    return Failure(kCommand, std::string("cannot write the list: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace sondrel::kxvtool

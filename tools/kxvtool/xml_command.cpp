// kxvtool xml FILE [--attr NAME]...: parses FILE with the engine's XML engine
// and prints one line per element in document order, for checking what the
// engine reads from a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/xml_document.h"
#include "platform/file.h"
#include "tools/kxvtool/arguments.h"
#include "tools/kxvtool/commands.h"

namespace sondrel::kxvtool {

namespace {

constexpr const char* kCommand = "xml";

void PrintHelp() {
  std::printf(
      "usage: kxvtool xml FILE [--attr NAME]...\n"
      "\n"
      "Parses FILE with the engine's XML engine and prints one line per element in\n"
      "document order, indented two blanks per depth: its name, the attributes\n"
      "asked for with --attr as NAME=\"VALUE\", and its text as = \"TEXT\".\n"
      "FILE may be at most 512 MB. A name beginning with \"-\" is an option; give\n"
      "such a file as ./-NAME.\n");
}

// A value between double quotes on one output line.
void AppendQuoted(std::string& line, std::string_view value) {
  line.push_back('"');
  for (char c : value) {
    switch (c) {
      case '\\':
        line.append("\\\\");
        break;
      case '"':
        line.append("\\\"");
        break;
      case '\n':
        line.append("\\n");
        break;
      case '\r':
        line.append("\\r");
        break;
      case '\t':
        line.append("\\t");
        break;
      default:
        line.push_back(c);
        break;
    }
  }
  line.push_back('"');
}

void PrintMain(const XmlDocument& doc, const std::vector<std::string_view>& attributes,
               std::string& line) {
  line.assign(static_cast<size_t>(doc.Depth()) * 2, ' ');
  line.append(doc.ElementName());
  for (std::string_view name : attributes) {
    const std::string value = doc.Attribute(name);
    if (value.empty()) continue;
    line.push_back(' ');
    line.append(name);
    line.push_back('=');
    AppendQuoted(line, value);
  }
  const std::string text = doc.Content();
  if (!text.empty()) {
    line.append(" = ");
    AppendQuoted(line, text);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int RunXml(int argc, char** argv) {
  const char* path = nullptr;
  std::vector<std::string_view> attributes;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--attr") == 0) {
      if (i + 1 >= argc) return UsageError(kCommand, "--attr needs a NAME");
      attributes.emplace_back(argv[++i]);
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return UsageError(kCommand, std::string("unknown option ") + argv[i]);
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return UsageError(kCommand, "more than one FILE");
    }
  }
  if (path == nullptr) return UsageError(kCommand, "no FILE");

  std::string text;
  std::string why;
  if (!CheckInputFile(path, &why)) return Failure(path, why);
  if (!ReadWholeFile(path, &text, &why)) {
    // The reason comes as "PATH: reason".
    const std::string prefix = std::string(path) + ": ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    return Failure(path, why);
  }
  XmlDocument doc;
  if (!doc.Parse(text)) {
    return Failure(path, Printable(doc.Error()));
  }

  // Depth first through the cursor: Leave makes the element just left the
  // child, so the next FindChild goes on with its following sibling.
  std::string line;
  doc.FindNext("");
  PrintMain(doc, attributes, line);
  for (;;) {
    if (doc.FindChild("")) {
      doc.Enter();
      PrintMain(doc, attributes, line);
    } else if (!doc.Leave()) {
      break;
    }
  }
  if (std::fflush(stdout) != 0) {
    return Failure(path, std::string("cannot write the output: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace sondrel::kxvtool

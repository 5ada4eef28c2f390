// kxvtool xml FILE [--attr NAME]...: parses FILE with the engine's XML engine
// and prints one line per element in document order, for checking what the
// engine reads from a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kxvtool/commands.h"
#include "format/xml_document.h"

namespace sondrel::kxvtool {

namespace {

constexpr size_t kReadChunk = 1 << 16;

int Usage() {
  std::fputs("usage: kxvtool xml FILE [--attr NAME]...\n", stderr);
  return kExitUsage;
}

// Reads the whole file; false with errno set when it cannot.
bool ReadWholeFile(const char* path, std::string& text) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[kReadChunk];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) errno = readErrno != 0 ? readErrno : EIO;
  return !failed;
}

// A value between double quotes on one output line.
void AppendQuoted(std::string& line, std::string_view value) {
  line.push_back('"');
  for (char c : value) {
    switch (c) {
      case '\\': line.append("\\\\"); break;
      case '"': line.append("\\\""); break;
      case '\n': line.append("\\n"); break;
      case '\r': line.append("\\r"); break;
      case '\t': line.append("\\t"); break;
      default: line.push_back(c); break;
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
    if (std::strcmp(argv[i], "--attr") == 0) {
      if (i + 1 >= argc) return Usage();
      attributes.emplace_back(argv[++i]);
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return Usage();
    }
  }
  if (path == nullptr) return Usage();

  std::string text;
  if (!ReadWholeFile(path, text)) {
    std::fprintf(stderr, "kxvtool: %s: %s\n", path, std::strerror(errno));
    return kExitFailure;
  }
  XmlDocument doc;
  if (!doc.Parse(text)) {
    std::fprintf(stderr, "kxvtool: %s: %s\n", path, doc.Error().c_str());
    return kExitFailure;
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
    std::fprintf(stderr, "kxvtool: %s: cannot write the output: %s\n", path, std::strerror(errno));
    return kExitFailure;
  }
  return 0;
}

}  // namespace sondrel::kxvtool

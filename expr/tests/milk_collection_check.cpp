// Not a test of the suite: compiles every code block of every preset without
// pixel shaders under a folder (default /usr/share/projectM/presets) and
// prints how many compiled, then the failures grouped by reason, with one
// example each; --run also runs every compiled block three times (under the
// sanitizers, a check that no preset's code crashes the machine). Built with
// the tests, run by hand:
//   milk_collection_check [FOLDER] [--list] [--run]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "expr/milk_program.h"

namespace {

// The block a code line belongs to ("per_frame", "wave_2_per_point", ...) and
// its number, or false for any other line.
bool CodeLine(const std::string& key, std::string& block, int& number) {
  // A key matches when it is one of these prefixes followed by one or more digits and nothing
  // else; the block is the prefix without its trailing underscore, so "per_frame_12" gives block
  // "per_frame" and number 12.
  static const char* const kPrefixes[] = {"per_frame_init_", "per_frame_", "per_pixel_"};
  std::string lower = key;
  // Keys are compared lower-cased, so "Per_Frame_1" matches as well.
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  for (const char* prefix : kPrefixes) {
    const std::string p(prefix);
    if (lower.rfind(p, 0) == 0 && lower.size() > p.size() &&
        lower.find_first_not_of("0123456789", p.size()) == std::string::npos) {
      block = p.substr(0, p.size() - 1);
      number = std::stoi(lower.substr(p.size()));
      return true;
    }
  }
  for (const char* kind : {"wave_", "shape_"}) {
    const std::string k(kind);
    // A key must hold the kind, an index digit, an underscore and at least one more character;
    // "wave_2_per_point3" gives block "wave_2_per_point" and number 3.
    if (lower.rfind(k, 0) != 0 || lower.size() < k.size() + 3) continue;
    const char index = lower[k.size()];
    // Only indices 0 to 3 are taken.
    if (index < '0' || index > '3' || lower[k.size() + 1] != '_') continue;
    const std::string rest = lower.substr(k.size() + 2);
    for (const char* part : {"init", "per_frame", "per_point"}) {
      const std::string q(part);
      if (rest.rfind(q, 0) == 0 && rest.size() > q.size() &&
          rest.find_first_not_of("0123456789", q.size()) == std::string::npos) {
        block = lower.substr(0, k.size() + 2) + q;
        number = std::stoi(rest.substr(q.size()));
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = "/usr/share/projectM/presets";
  bool list = false;
  bool run = false;
  // Any argument other than the two flags replaces the folder, so the last one wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--run") {
      run = true;
    } else {
      folder = arg;
    }
  }
  int presets = 0, blocks = 0, failed = 0;
  // Each error reason maps to its failure count and the first example met; the map prints reasons
  // in sorted order.
  std::map<std::string, std::pair<int, std::string>> reasons;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".milk") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    // Block name, then line number, then text: the inner map orders each block's lines by number
    // whatever their order in the file, and a repeated key keeps its last line.
    std::map<std::string, std::map<int, std::string>> code;
    bool shaders = false;
    bool inPreset = false;
    std::string line;
    while (std::getline(file, line)) {
      // Drops the carriage return of files with CRLF line ends.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') {
        // Lines are read only under a section header starting with "[preset00]"; any other header
        // stops reading until the next one.
        inPreset = line.rfind("[preset00]", 0) == 0;
        continue;
      }
      if (!inPreset) continue;
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      if (key.rfind("warp_", 0) == 0 || key.rfind("comp_", 0) == 0) shaders = true;
      std::string block;
      int number = 0;
      if (CodeLine(key, block, number)) code[block][number] = line.substr(equals + 1);
    }
    // A preset with any warp_ or comp_ key is dropped only after the whole file is read, and is
    // not counted.
    if (shaders) continue;
    ++presets;
    for (const auto& [block, lines] : code) {
      std::string text;
      // Lines are joined with newlines in line-number order.
      for (const auto& [number, content] : lines) {
        if (!text.empty()) text += '\n';
        text += content;
      }
      ++blocks;
      // Each block gets its own Scope, so no variables are shared between blocks.
      sondrel::milk::Scope scope;
      sondrel::milk::Program program;
      if (program.Compile(text, scope)) {
        // Without --run the loop body never executes.
        for (int i = 0; run && i < 3; ++i) program.Run();
        continue;
      }
      ++failed;
      auto& [count, example] = reasons[program.Error().reason];
      ++count;
      if (example.empty()) {
        const int column = program.Error().column;
        // The example shows up to 60 characters starting 30 before the error column; column 100
        // starts at index 70.
        const size_t from = column > 30 ? column - 30 : 0;
        example = entry.path().filename().string() + " [" + block + "] ..." +
                  text.substr(from, 60) + "...";
      }
      if (list) {
        std::printf("%s [%s]: %s (column %d)\n", entry.path().c_str(), block.c_str(),
                    program.Error().reason.c_str(), program.Error().column);
      }
    }
  }
  std::printf("%d presets without shaders, %d blocks, %d compile (%.2f%%), %d fail\n", presets,
              blocks, blocks - failed, blocks ? 100.0 * (blocks - failed) / blocks : 0.0, failed);
  for (const auto& [reason, entry] : reasons) {
    std::printf("%6d  %s\n        e.g. %s\n", entry.first, reason.c_str(), entry.second.c_str());
  }
  return 0;
}

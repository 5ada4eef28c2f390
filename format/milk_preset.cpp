#include "format/milk_preset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace sondrel {

namespace {

// The layout property's text: a header line, then one entry per line of the
// file, each a line ending code, a kind code and the text.
//   ending: 'r' CR LF, 'n' LF, 'c' CR, '-' none (the file's last line)
//   kind:   '|' a line kept as it stands, the text following
//           '=' a property's line, the text following being its head: the
//               key, "=" and, for shader lines, the backtick
constexpr std::string_view kLayoutHeader = "milk-layout 1";
constexpr std::string_view kLatin1Flag = " latin1";
constexpr std::string_view kBomFlag = " bom";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kPresetSection = "preset00";
constexpr char kRawEntry = '|';
constexpr char kPropertyEntry = '=';
constexpr char kShaderQuote = '`';
constexpr std::string_view kLayerEquationKey = "onequation";
// Properties the layer and the component add of their own, which a file
// gets only when it had them (lower case).
constexpr std::string_view kSettingKeys[] = {kLayerEquationKey, "meshwidth", "meshheight"};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool IsSettingKey(std::string_view name) {
  const std::string lower = Lower(name);
  return std::find(std::begin(kSettingKeys), std::end(kSettingKeys), lower) !=
         std::end(kSettingKeys);
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), IsKeyChar);
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

// One kind of numbered line: "prefix" NUMBER, gathered into the block `name`.
struct BlockForm {
  std::string prefix;  // lower case, as matched and as new lines are written
  std::string name;
  bool shader = false;
};

const std::vector<BlockForm>& BlockForms() {
  static const std::vector<BlockForm> forms = [] {
    std::vector<BlockForm> out = {
        {"per_frame_init_", "per_frame_init", false},
        {"per_frame_", "per_frame", false},
        {"per_pixel_", "per_pixel", false},
        {"warp_", "warp_shader", true},
        {"comp_", "comp_shader", true},
    };
    for (int k = 0; k <= 3; ++k) {
      const std::string wave = "wave_" + std::to_string(k) + "_";
      const std::string shape = "shape_" + std::to_string(k) + "_";
      for (const char* part : {"init", "per_frame", "per_point"}) {
        out.push_back({wave + part, wave + part, false});
      }
      for (const char* part : {"init", "per_frame"}) {
        out.push_back({shape + part, shape + part, false});
      }
    }
    return out;
  }();
  return forms;
}

struct BlockLine {
  const BlockForm* form;
  uint32_t number;
};

// The block a key's line belongs to, if any: a form's prefix (any case)
// followed by digits only.
std::optional<BlockLine> MatchBlock(std::string_view key) {
  const std::string lower = Lower(key);
  for (const BlockForm& form : BlockForms()) {
    if (lower.size() > form.prefix.size() &&
        lower.compare(0, form.prefix.size(), form.prefix) == 0) {
      const std::string_view digits = std::string_view(lower).substr(form.prefix.size());
      if (IsDigits(digits)) {
        return BlockLine{&form, static_cast<uint32_t>(std::stoul(std::string(digits)))};
      }
    }
  }
  return std::nullopt;
}

const BlockForm* FormOfBlock(std::string_view name) {
  for (const BlockForm& form : BlockForms()) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Text encoding
// ---------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Latin-1 when every character fits, else the UTF-8 unchanged.
std::string Utf8ToLatin1IfItFits(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(text[i]);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (d & 0x3F)));
      ++i;
    } else {
      return text;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

struct Line {
  std::string_view text;  // without its ending
  char ending;            // 'r', 'n', 'c' or '-'
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), '-'});
      break;
    }
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      lines.push_back({text.substr(start, end - start), 'r'});
      start = end + 2;
    } else {
      lines.push_back({text.substr(start, end - start), text[end] == '\n' ? 'n' : 'c'});
      start = end + 1;
    }
  }
  return lines;
}

std::string_view EndingText(char ending) {
  switch (ending) {
    case 'r':
      return "\r\n";
    case 'n':
      return "\n";
    case 'c':
      return "\r";
    default:
      return "";
  }
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// For a section header line ("[name]", blanks around allowed), the name.
std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  return trimmed.substr(1, trimmed.size() - 2);
}

// Follows the sections line by line: inside the first [preset00] only.
class SectionTracker {
 public:
  // True when `line` is inside the preset section (its header is not).
  bool Inside(std::string_view line) {
    if (const auto name = SectionName(line)) {
      inside_ = !seen_ && Lower(*name) == kPresetSection;
      seen_ = seen_ || inside_;
      return false;
    }
    return inside_;
  }
  bool Seen() const { return seen_; }

 private:
  bool inside_ = false;
  bool seen_ = false;
};

std::string Describe(const char* what, size_t line) {
  return std::string(what) + " on line " + std::to_string(line);
}

// A reason when the bytes are no text a preset could be.
std::optional<std::string> BinaryReason(std::string_view bytes) {
  size_t line = 1;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') ++line;
    if (c == 0) return Describe("NUL byte", line);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      char text[40];
      std::snprintf(text, sizeof text, "binary byte 0x%02X", c);
      return Describe(text, line);
    }
  }
  return std::nullopt;
}

void SplitBlockText(std::string_view value, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  for (;;) {
    const size_t end = value.find('\n', start);
    std::string_view line = value.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines->emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------
// The layout as the writer reads it
// ---------------------------------------------------------------------------

struct Entry {
  char ending;
  char kind;
  std::string_view text;
};

struct Layout {
  bool latin1 = false;
  bool bom = false;
  std::vector<Entry> entries;
};

Layout ParseLayout(std::string_view text) {
  Layout layout;
  size_t start = 0;
  bool header = true;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    if (header) {
      header = false;
      if (line.substr(0, kLayoutHeader.size()) != kLayoutHeader) return {};
      layout.latin1 = line.find(kLatin1Flag) != std::string_view::npos;
      layout.bom = line.find(kBomFlag) != std::string_view::npos;
    } else if (line.size() >= 2 && (line[1] == kRawEntry || line[1] == kPropertyEntry) &&
               (line[0] == 'r' || line[0] == 'n' || line[0] == 'c' || line[0] == '-')) {
      layout.entries.push_back({line[0], line[1], line.substr(2)});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return layout;
}

char DominantEnding(const Layout& layout) {
  std::array<size_t, 3> counts{};
  for (const Entry& entry : layout.entries) {
    if (entry.ending == 'r') ++counts[0];
    if (entry.ending == 'n') ++counts[1];
    if (entry.ending == 'c') ++counts[2];
  }
  if (counts[1] > counts[0] && counts[1] >= counts[2]) return 'n';
  if (counts[2] > counts[0] && counts[2] > counts[1]) return 'c';
  return 'r';
}

std::string_view KeyOfHead(std::string_view head) { return head.substr(0, head.find('=')); }

// A value as one line of the file: line breaks become blanks.
std::string OneLine(std::string value) {
  std::replace_if(
      value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return value;
}

}  // namespace

bool IsMilkPath(std::string_view path) {
  return path.size() >= kMilkFileExtension.size() &&
         Lower(path.substr(path.size() - kMilkFileExtension.size())) == kMilkFileExtension;
}

bool IsMilkBlockName(std::string_view name) { return FormOfBlock(name) != nullptr; }

bool IsMilkShaderName(std::string_view name) {
  const BlockForm* form = FormOfBlock(name);
  return form && form->shader;
}

bool MilkHasShaders(const MilkPropertyPairs& properties) {
  return std::any_of(properties.begin(), properties.end(), [](const auto& pair) {
    const BlockForm* form = FormOfBlock(pair.first);
    return form && form->shader && !Trim(pair.second).empty();
  });
}

bool ReadMilkPreset(std::string_view bytes, std::vector<MilkProperty>* properties,
                    std::string* error) {
  properties->clear();
  auto fail = [&](std::string reason) {
    properties->clear();
    if (error) *error = std::move(reason);
    return false;
  };
  if (bytes.empty()) return fail("the file is empty");
  if (bytes.size() > kMaxMilkFileBytes) {
    return fail("the file is larger than " + std::to_string(kMaxMilkFileBytes) + " bytes");
  }
  if (auto reason = BinaryReason(bytes)) return fail(*reason);

  std::string layout(kLayoutHeader);
  std::string text;
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    bytes.remove_prefix(kUtf8Bom.size());
    layout += kBomFlag;
  }
  if (IsValidUtf8(bytes)) {
    text.assign(bytes);
  } else {
    text = Latin1ToUtf8(bytes);
    layout += kLatin1Flag;
  }

  // Blocks by name: the property's index and its lines with their numbers.
  struct Block {
    size_t index;
    std::vector<std::pair<uint32_t, std::string_view>> lines;
  };
  std::unordered_map<std::string, Block> blocks;
  std::unordered_set<std::string> keys;      // plain keys, lower case
  std::unordered_set<std::string> numbered;  // block line keys, lower case
  SectionTracker section;
  size_t values = 0;
  for (const Line& line : SplitLines(text)) {
    layout += '\n';
    layout += line.ending;
    const size_t equals = line.text.find('=');
    const std::string_view key = line.text.substr(0, equals);
    const bool inside = section.Inside(line.text);
    // A key that is the layer's own property name stays a line: the layer's
    // equation is no preset value.
    if (!inside || equals == std::string_view::npos || !IsKey(key) ||
        Lower(key) == kLayerEquationKey) {
      layout += kRawEntry;
      layout += line.text;
      continue;
    }
    std::string_view value = line.text.substr(equals + 1);
    std::string_view head = line.text.substr(0, equals + 1);
    if (const auto match = MatchBlock(key)) {
      if (!numbered.insert(Lower(key)).second) {
        layout += kRawEntry;
        layout += line.text;
        continue;
      }
      if (match->form->shader && !value.empty() && value.front() == kShaderQuote) {
        value.remove_prefix(1);
        head = line.text.substr(0, equals + 2);
      }
      auto [it, added] = blocks.try_emplace(match->form->name, Block{properties->size(), {}});
      if (added) properties->push_back({match->form->name, {}, true});
      it->second.lines.emplace_back(match->number, value);
    } else {
      // A key named like a block would be taken for the block when written
      // back; MilkDrop knows no such value.
      if (IsMilkBlockName(Lower(key)) || !keys.insert(Lower(key)).second) {
        layout += kRawEntry;
        layout += line.text;
        continue;
      }
      properties->push_back({std::string(key), std::string(value), false});
    }
    ++values;
    layout += kPropertyEntry;
    layout += head;
  }
  if (!section.Seen()) return fail("no [preset00] section");
  if (values == 0) return fail("no values in [preset00]");
  if (properties->size() + 1 > kMaxMilkProperties) {
    return fail("more than " + std::to_string(kMaxMilkProperties - 1) + " values");
  }
  for (auto& [name, block] : blocks) {
    std::stable_sort(block.lines.begin(), block.lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string& value = (*properties)[block.index].value;
    for (size_t i = 0; i < block.lines.size(); ++i) {
      if (i > 0) value += '\n';
      value += block.lines[i].second;
    }
  }
  properties->push_back({std::string(kMilkLayoutProperty), std::move(layout), false});
  return true;
}

std::string WriteMilkPreset(const MilkPropertyPairs& properties) {
  // The first value of each name; a name not found as written is looked up
  // without regard to case.
  std::unordered_map<std::string, const std::string*> exact;
  std::unordered_map<std::string, const std::string*> anyCase;
  for (const auto& [name, value] : properties) {
    exact.try_emplace(name, &value);
    anyCase.try_emplace(Lower(name), &value);
  }
  auto find = [&](const std::string& name) -> const std::string* {
    if (auto it = exact.find(name); it != exact.end()) return it->second;
    if (auto it = anyCase.find(Lower(name)); it != anyCase.end()) return it->second;
    return nullptr;
  };

  Layout layout;
  if (const std::string* text = find(std::string(kMilkLayoutProperty))) layout = ParseLayout(*text);
  if (layout.entries.empty()) layout.entries.push_back({'r', kRawEntry, "[preset00]"});
  const char ending = DominantEnding(layout);

  // The names the layout places (lower case), and each block's line entries
  // in the order of their numbers, as the reader joined them.
  std::unordered_set<std::string> placed;
  std::unordered_map<std::string, std::vector<size_t>> blockEntries;
  size_t lastInSection = 0;
  {
    SectionTracker section;
    std::unordered_map<std::string, std::vector<std::pair<uint32_t, size_t>>> numbered;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
      const Entry& entry = layout.entries[i];
      if (entry.kind == kRawEntry) {
        const bool before = section.Seen();
        const bool inside = section.Inside(entry.text);
        // After the section's header or its last line that is not blank.
        if ((!before && section.Seen()) || (inside && !Trim(entry.text).empty())) lastInSection = i;
        continue;
      }
      lastInSection = i;
      const std::string_view key = KeyOfHead(entry.text);
      if (const auto match = MatchBlock(key)) {
        placed.insert(match->form->name);
        numbered[match->form->name].emplace_back(match->number, i);
      } else {
        placed.insert(Lower(key));
      }
    }
    for (auto& [name, lines] : numbered) {
      std::stable_sort(lines.begin(), lines.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      auto& indices = blockEntries[name];
      for (const auto& line : lines) indices.push_back(line.second);
    }
  }

  // Lines of a block written afresh, numbered from 1.
  auto freshBlockLines = [](const BlockForm& form, const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
      out.push_back(form.prefix + std::to_string(i + 1) + "=" + (form.shader ? "`" : "") +
                    lines[i]);
    }
    return out;
  };

  // Properties the layout does not place, as lines for the end of [preset00].
  std::vector<std::string> added;
  {
    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    for (const auto& [name, value] : properties) {
      if (!IsKey(name) || IsSettingKey(name) || placed.count(Lower(name)) ||
          !seen.insert(Lower(name)).second) {
        continue;
      }
      if (const BlockForm* form = FormOfBlock(name)) {
        if (Trim(value).empty()) continue;
        SplitBlockText(value, &lines);
        for (std::string& line : freshBlockLines(*form, lines)) added.push_back(std::move(line));
      } else if (!MatchBlock(name)) {
        added.push_back(name + "=" + OneLine(value));
      }
    }
  }

  std::string out;
  // Writes `lines` that stand where a line ending in `last` stood.
  auto writeLines = [&](const std::vector<std::string>& lines, char last) {
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      out += EndingText(i + 1 == lines.size() ? last : ending);
    }
  };
  std::unordered_map<size_t, std::string> blockLineAt;  // entry index -> the line's text
  std::unordered_set<size_t> blockStart;                // entries where a renumbered block goes
  std::unordered_map<size_t, std::vector<std::string>> renumbered;
  // Blocks written afresh: their repeated lines, kept so far as plain lines
  // because an earlier line of the same number hid them, go with the old
  // numbering, as they would otherwise come to life.
  std::unordered_set<std::string> rewritten;
  std::vector<std::string> lines;
  for (const auto& [name, indices] : blockEntries) {
    const std::string* value = find(name);
    if (!value) continue;
    SplitBlockText(*value, &lines);
    if (lines.size() == indices.size()) {
      for (size_t j = 0; j < indices.size(); ++j) blockLineAt[indices[j]] = lines[j];
    } else {
      const size_t first = *std::min_element(indices.begin(), indices.end());
      renumbered[first] = freshBlockLines(*FormOfBlock(name), lines);
      rewritten.insert(name);
    }
  }

  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const Entry& entry = layout.entries[i];
    const bool insertAfter = i == lastInSection && !added.empty();
    const char lineEnding = insertAfter && entry.ending == '-' ? ending : entry.ending;
    if (entry.kind == kRawEntry) {
      const size_t equals = entry.text.find('=');
      const auto match = equals == std::string_view::npos
                             ? std::nullopt
                             : MatchBlock(entry.text.substr(0, equals));
      if (!match || !rewritten.count(match->form->name)) {
        out += entry.text;
        out += EndingText(lineEnding);
      }
    } else if (const auto match = MatchBlock(KeyOfHead(entry.text))) {
      if (auto it = blockLineAt.find(i); it != blockLineAt.end()) {
        out += entry.text;
        out += it->second;
        out += EndingText(lineEnding);
      } else if (auto fresh = renumbered.find(i); fresh != renumbered.end()) {
        writeLines(fresh->second, lineEnding);
      }
    } else if (const std::string* value = find(std::string(KeyOfHead(entry.text)))) {
      out += entry.text;
      out += OneLine(*value);
      out += EndingText(lineEnding);
    }
    if (insertAfter) writeLines(added, entry.ending == '-' ? '-' : ending);
  }
  if (layout.latin1) out = Utf8ToLatin1IfItFits(out);
  return layout.bom ? std::string(kUtf8Bom) + out : out;
}

}  // namespace sondrel

// The text form of one hive: a header line, then one section per key,
//
//   [HKEY_CURRENT_USER\Software\Corvane]
//   @="default value"
//   "Script Cycle MS"=dword:00002710
//   "State"=hex:01,02,ff
//   "Odd"=hex(4):01,02
//
// with \\ and \" escaped inside quotes. Values that the plain forms cannot
// carry exactly (text with a line break or an inner zero byte, a REG_DWORD of
// other than 4 bytes, other types) are written as hex(TYPE) with their bytes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace sondrel {
namespace {

// The first line that is neither blank nor a ';' comment must equal this exactly.
// ParseRegistryFile rejects any file that does not have it, and FormatRegistryFile writes it
// first.
constexpr std::string_view kHeader = "SONDREL REGISTRY 1";
// The UTF-8 byte order mark is skipped once at the very start when reading. It is never written.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// AppendHex breaks a hex line once the column reaches this width. Continuation lines are indented
// two spaces, so they restart at column 2.
constexpr size_t kHexLineWidth = 76;

// Only space and tab count as blanks. A trailing '\r' is removed separately by the line reader.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Returns -1 for a character that is not a hex digit, and callers treat any negative result as
// failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1 to 8 hex digits, the whole of `text`.
bool ParseHexNumber(std::string_view text, uint32_t* value) {
  // Nine or more digits would overflow 32 bits. An empty text is rejected, so a bare "dword:"
  // fails. For example, "00002710" gives 10000.
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

// Reads a quoted text starting at text[*pos] == '"'; leaves *pos after the
// closing quote.
bool ParseQuoted(std::string_view text, size_t* pos, std::string* out, std::string* why) {
  out->clear();
  // Scanning starts just past the opening quote, so the caller must make sure text[*pos] is '"'.
  size_t i = *pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
        *why = "a backslash must be doubled inside quotes";
        return false;
      }
      out->push_back(text[i + 1]);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  *why = "missing closing quote";
  return false;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes, std::string* why) {
  bytes->clear();
  text = TrimRight(TrimLeft(text));
  // An empty or all-blank list is valid and gives zero bytes, for example an empty binary value
  // written as "hex:".
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    // Items are split at commas. An empty item, as in "01,,02" or "01,", fails because
    // ParseHexNumber rejects empty text.
    const size_t comma = text.find(',', start);
    const std::string_view item = TrimRight(
        TrimLeft(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
    uint32_t value = 0;
    // At most two digits are allowed per byte, so "100" is rejected rather than cut down. For
    // example, "ff" gives 255.
    if (item.size() > 2 || !ParseHexNumber(item, &value)) {
      *why = "bad hex byte \"" + std::string(item) + "\"";
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(value));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool ParseData(std::string_view text, RegistryValue* value, std::string* why) {
  // Only the right side is trimmed here, because the caller has already trimmed the left.
  text = TrimRight(text);
  if (!text.empty() && text.front() == '"') {
    size_t pos = 0;
    std::string content;
    if (!ParseQuoted(text, &pos, &content, why)) return false;
    // Anything other than blanks after the closing quote fails, for example "a" b.
    if (!TrimLeft(text.substr(pos)).empty()) {
      *why = "text after the closing quote";
      return false;
    }
    value->type = REG_SZ;
    value->data.assign(content.begin(), content.end());
    // Text is stored with one terminating zero, so "abc" becomes 4 bytes. IsPlainText needs
    // exactly this form to write the value back as quoted text.
    value->data.push_back(0);
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    uint32_t number = 0;
    if (!ParseHexNumber(text.substr(6), &number)) {
      *why = "bad dword \"" + std::string(text.substr(6)) + "\"";
      return false;
    }
    value->type = REG_DWORD;
    // The number is stored low byte first. For example, dword:00002710 becomes 10 27 00 00, which
    // AppendValue reads back in the same order.
    value->data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                   static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return true;
  }
  if (text.substr(0, 4) == "hex:") {
    value->type = REG_BINARY;
    return ParseHexBytes(text.substr(4), &value->data, why);
  }
  if (text.substr(0, 4) == "hex(") {
    // For "hex(4):01,02", close is 5, the type text is "4", and the bytes start after "):".
    // ParseHexNumber writes the type only on success.
    const size_t close = text.find("):");
    if (close == std::string_view::npos ||
        !ParseHexNumber(text.substr(4, close - 4), &value->type)) {
      *why = "bad hex(TYPE)";
      return false;
    }
    return ParseHexBytes(text.substr(close + 2), &value->data, why);
  }
  // This form is recognized only so that it gets a clearer error than "unknown value data".
  if (text == "-") {
    *why = "value deletions are not part of a stored hive";
    return false;
  }
  *why = "unknown value data";
  return false;
}

// Escapes exactly the two characters that ParseQuoted accepts after a backslash.
void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// Text values round-trip as "..." only when they are one line of text with
// exactly one terminating zero byte.
bool IsPlainText(const RegistryValue& value) {
  // Empty data, or data without a final zero, is not plain text. Such a value is written as
  // hex(TYPE) so that its bytes survive.
  if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0) return false;
  // Every byte except the terminating one is checked. An inner zero would be lost when reading
  // back, and CR or LF would split the line.
  for (size_t i = 0; i + 1 < value.data.size(); ++i) {
    const uint8_t c = value.data[i];
    if (c == 0 || c == '\n' || c == '\r') return false;
  }
  return true;
}

void AppendHex(std::string* out, std::string_view prefix, const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->append(prefix);
  // The column is the count of characters since the last newline. When out has no newline, rfind
  // returns npos and the unsigned arithmetic wraps to out->size().
  size_t column = out->size() - out->rfind('\n') - 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out->push_back(',');
      ++column;
      // The break comes after a comma, as a backslash and a newline. ParseRegistryFile joins such
      // lines only when they contain "=hex", and it drops the two-space indent.
      if (column >= kHexLineWidth) {
        out->append("\\\n  ");
        column = 2;
      }
    }
    // Each byte is written as two lowercase hex digits, high nibble first.
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
    column += 2;
  }
}

void AppendValue(std::string* out, const RegistryValue& value) {
  // The default value has an empty name and is written as @. The parser reads @ back as an empty
  // name.
  if (value.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(out, value.name);
  }
  out->push_back('=');
  if (IsPlainText(value)) {
    // The terminating zero is left out here, and ParseData appends it again on reading.
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                       value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    const uint32_t number =
        static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
        static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
    char text[16];
    // "dword:" plus 8 digits plus the terminating zero is 15 characters, which fits in 16.
    std::snprintf(text, sizeof(text), "dword:%08x", number);
    out->append(text);
  } else if (value.type == REG_BINARY) {
    AppendHex(out, "hex:", value.data);
  } else {
    char prefix[24];
    // The type is written in hex without padding, which ParseHexNumber reads back because it is at
    // most 8 digits.
    std::snprintf(prefix, sizeof(prefix), "hex(%x):", value.type);
    AppendHex(out, prefix, value.data);
  }
  out->push_back('\n');
}

}  // namespace

// Sections are collected in file order. A key that appears in two sections gets two entries, and
// BuildTree merges them later. On any failure keys is emptied and error is prefixed with the line
// number.
bool ParseRegistryFile(const std::string& text, Hive hive, std::vector<RegistryFileKey>* keys,
                       std::string* error) {
  keys->clear();
  std::string_view rest = text;
  if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    rest.remove_prefix(kByteOrderMark.size());
  const std::string_view hiveName = HiveName(hive);
  bool sawHeader = false;
  int lineNumber = 0;
  // This is reset at every section line, so duplicate value names are detected only within one
  // section.
  std::unordered_map<std::string, size_t> sectionValues;  // folded name -> place
  // Clearing keys on failure means the caller never sees a partly parsed file.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNumber) + ": " + why;
    keys->clear();
    return false;
  };
  while (!rest.empty()) {
    ++lineNumber;
    size_t end = rest.find('\n');
    std::string logical(rest.substr(0, end));
    // A last line without a newline consumes the rest of the text.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!logical.empty() && logical.back() == '\r') logical.pop_back();
    // This is the line where the logical line began, so a header error reports that line rather
    // than a continuation line.
    const int firstLine = lineNumber;
    // Long hex data continues on the next line after a trailing backslash.
    while (!logical.empty() && logical.back() == '\\' &&
           logical.find("=hex") != std::string::npos && !rest.empty()) {
      logical.pop_back();
      ++lineNumber;
      end = rest.find('\n');
      std::string_view next = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
      logical += TrimLeft(next);
    }
    const std::string_view line = TrimRight(TrimLeft(logical));
    // Blank lines and ';' comments are skipped everywhere, including before the header.
    if (line.empty() || line.front() == ';') continue;
    if (!sawHeader) {
      if (line != kHeader) {
        lineNumber = firstLine;
        return fail("not a registry file (the first line must be \"" + std::string(kHeader) +
                    "\")");
      }
      sawHeader = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) return fail("a key line must end with ]");
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path.front() == '-')
        return fail("key deletions are not part of a stored hive");
      // The hive prefix is compared ignoring case, and the next character must be a backslash, so
      // "HKEY_CURRENT_USERX" is rejected. "[HKEY_CURRENT_USER\Software\Corvane]" leaves the path
      // "Software\Corvane".
      if (!EqualsIgnoreCase(path.substr(0, hiveName.size()), hiveName) ||
          (path.size() > hiveName.size() && path[hiveName.size()] != '\\')) {
        return fail("the key is not in " + std::string(hiveName));
      }
      // One trailing backslash is allowed, as in key paths; no empty names.
      if (path.size() > hiveName.size() && path.back() == '\\') path.remove_suffix(1);
      const bool belowHive = path.size() > hiveName.size();
      // Removes the hive name and its backslash. The min keeps a bare hive name working, and that
      // bare name becomes the empty path of the root key.
      path.remove_prefix(std::min(path.size(), hiveName.size() + 1));
      // For "[HKEY_CURRENT_USER\\]", one backslash is trimmed, belowHive is true and nothing is
      // left after the prefix, so it fails as an empty name.
      if ((belowHive && path.empty()) || path.find("\\\\") != std::string_view::npos ||
          (!path.empty() && (path.front() == '\\' || path.back() == '\\'))) {
        return fail("empty key name");
      }
      // Depth is the backslash count plus one, so "Software\Corvane" has depth 2.
      if (!path.empty() &&
          static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) + 1 > kMaxKeyDepth) {
        return fail("the key is deeper than " + std::to_string(kMaxKeyDepth) + " levels");
      }
      keys->push_back({std::string(path), {}});
      sectionValues.clear();
      continue;
    }
    if (line.front() != '@' && line.front() != '"')
      return fail("expected a key, a value or a comment");
    if (keys->empty()) return fail("a value before the first key");
    RegistryValue value;
    // Position 1 skips the '@' of the default value, whose name stays empty.
    size_t pos = 1;
    if (line.front() == '"') {
      std::string why;
      pos = 0;
      if (!ParseQuoted(line, &pos, &value.name, &why)) return fail(why);
    }
    const std::string_view afterName = TrimLeft(line.substr(pos));
    if (afterName.empty() || afterName.front() != '=')
      return fail("expected = after the value name");
    std::string why;
    if (!ParseData(TrimLeft(afterName.substr(1)), &value, &why)) return fail(why);
    std::vector<RegistryValue>& values = keys->back().values;
    std::string folded = value.name;
    for (char& c : folded) c = AsciiLower(c);
    // The index records where the name first appeared. A later "state" after "State" replaces that
    // entry in place, including its spelling.
    const auto [place, isNew] = sectionValues.try_emplace(std::move(folded), values.size());
    if (isNew) {
      values.push_back(std::move(value));
    } else {
      values[place->second] = std::move(value);
    }
  }
  if (!sawHeader) {
    lineNumber = std::max(lineNumber, 1);
    return fail("not a registry file (no header line)");
  }
  return true;
}

// Each section is preceded by a blank line. The root key, whose path is empty, is written as just
// the hive name. Keys are written in the order given.
std::string FormatRegistryFile(Hive hive, const std::vector<RegistryFileKey>& keys) {
  std::string out(kHeader);
  out.push_back('\n');
  for (const RegistryFileKey& key : keys) {
    out += "\n[";
    out += HiveName(hive);
    if (!key.path.empty()) {
      out.push_back('\\');
      out += key.path;
    }
    out += "]\n";
    for (const RegistryValue& value : key.values) AppendValue(&out, value);
  }
  return out;
}

}  // namespace sondrel

#include "tools/kxvtool/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace sondrel::kxvtool {

bool ParseInteger(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseNumber(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low ||
      parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

bool CheckInputFile(const std::string& path, std::string* why) {
  FileInfo info;
  if (!FindFile(path, &info)) return true;  // the reading says why
  if (info.isFolder) {
    *why = "is a folder";
    return false;
  }
  if (!info.isRegular) {
    *why = "not a regular file";
    return false;
  }
  if (info.size > kMaxInputBytes) {
    *why = "larger than " + std::to_string(kMaxInputBytes >> 20) + " MB";
    return false;
  }
  return true;
}

std::string Printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A whole UTF-8 sequence passes as it is; anything else is escaped.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (whole && length == 1 && (c < 0x20 || c == 0x7F)) whole = false;  // C0 controls, DEL
    if (whole && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;  // C1
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
      ++i;
    }
  }
  return out;
}

}  // namespace sondrel::kxvtool

/*
 * Reads and checks kxvtool command-line values and input files, and escapes file text for
 * messages. ParseInteger, ParseUnsigned and ParseNumber write to `*value` only when they return
 * true, so a caller's default stays in place after a rejected argument. ParseFrameSize builds on
 * ParseInteger, and CheckInputFile leaves a path that names nothing to the later read to report.
 */
#include "tools/kxvtool/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace sondrel::kxvtool {
namespace {

// Upper bound on each side of a frame size given as WxH.
constexpr long kMaxFrameSide = 16384;

}  // namespace

bool ParseInteger(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  // Cleared first, so an ERANGE left by an earlier call is not taken for an overflow here.
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  // The end == text test rejects text with no digits, including "". The *end test rejects trailing
  // text such as "12x". strtol itself skips leading blanks and takes a sign, so " -5" passes when
  // -5 is in range.
  if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseUnsigned(const char* text, int base, uint64_t high, uint64_t* value) {
  // Digit by digit rather than through strtoull, which also takes leading
  // blanks, a sign (and negates: "-1" is the largest value) and a 0x before
  // hexadecimal digits.
  if (*text == '\0') return false;
  uint64_t parsed = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // Starting at `base` makes any character that is not a digit or a letter fail the check below.
    int digit = base;
    if (*c >= '0' && *c <= '9') {
      digit = *c - '0';
    } else if (*c >= 'a' && *c <= 'z') {
      digit = *c - 'a' + 10;
    } else if (*c >= 'A' && *c <= 'Z') {
      digit = *c - 'A' + 10;
    }
    if (digit >= base) return false;
    // parsed x base + digit <= high, without overflowing on the way.
    const auto d = static_cast<uint64_t>(digit);
    // The d > high test keeps high - d from wrapping. With high 255 and base 10: parsed 25 and
    // digit 6 gives (255 - 6) / 10 = 24, which rejects 256, while digit 5 gives 25 and accepts
    // 255.
    if (d > high || parsed > (high - d) / static_cast<uint64_t>(base)) return false;
    parsed = parsed * static_cast<uint64_t>(base) + d;
  }
  *value = parsed;
  return true;
}

bool ParseNumber(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  errno = 0;
  // strtod also takes "inf", "nan" and leading blanks. NaN fails every comparison, so the isfinite
  // test is what rejects it, and an underflow such as "1e-400" sets errno and is rejected too.
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low ||
      parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseFrameSize(const char* text, int32_t* width, int32_t* height) {
  // Only a lowercase x splits the sides, at its first occurrence, so "1x2x3" fails because "2x3"
  // is not a whole integer.
  const char* x = std::strchr(text, 'x');
  if (x == nullptr) return false;
  const std::string w(text, x);
  long wv = 0, hv = 0;
  if (!ParseInteger(w.c_str(), 1, kMaxFrameSide, &wv) ||
      !ParseInteger(x + 1, 1, kMaxFrameSide, &hv)) {
    return false;
  }
  *width = static_cast<int32_t>(wv);
  *height = static_cast<int32_t>(hv);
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
  // The shift turns bytes into MB for the message: 536870912 >> 20 = 512.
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
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // A sequence cut short by the end of the text is not whole, so its lead byte is escaped.
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (whole && length == 1 && (c < 0x20 || c == 0x7F)) whole = false;  // C0 controls, DEL
    // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F.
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

// ASCII case folding for names that compare without regard to case (registry
// keys and values, file patterns, extensions): only A to Z fold, so UTF-8
// text keeps every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace sondrel {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowercase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

}  // namespace sondrel

#include "expr/lexer.h"

#include <charconv>
#include <cstring>
#include <string>

namespace sondrel {
namespace {

constexpr char kOperatorCharacters[] = "%()*+-/<=>^{}";
// A run of up to this many digits is read as a 32-bit integer; a longer one
// would overflow it and is read exactly, in double precision, instead.
constexpr size_t kMaxIntegerDigits = 9;
constexpr double kPowersOfTen[kMaxIntegerDigits + 1] = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                        1e5, 1e6, 1e7, 1e8, 1e9};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

size_t DigitRunEnd(std::string_view text, size_t at, size_t end) {
  while (at < end && IsDigit(text[at])) ++at;
  return at;
}

int32_t ReadInt32(std::string_view digits) {
  int32_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The exact decimal value of `number` (digits, or "0." and digits), rounded
// once to double.
double ReadDouble(const std::string& number) {
  double value = 0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}

double IntegerPart(std::string_view digits) {
  if (digits.size() <= kMaxIntegerDigits) return ReadInt32(digits);
  return ReadDouble(std::string(digits));
}

// The fraction digits d1 d2 ... dn as the value 0.d1d2...dn.
double FractionPart(std::string_view digits) {
  if (digits.empty()) return 0;
  if (digits.size() <= kMaxIntegerDigits) {
    return ReadInt32(digits) / kPowersOfTen[digits.size()];
  }
  return ReadDouble("0." + std::string(digits));
}

bool TooLong(size_t length, const char* what, size_t position, CompileError& error) {
  if (length <= kMaxTokenLength) return false;
  error.reason = std::string(what) + " longer than 255 characters";
  error.column = static_cast<int>(position + 1);
  return true;
}

}  // namespace

bool Tokenize(std::string_view text, size_t begin, size_t end, std::vector<Token>& tokens,
              CompileError& error) {
  size_t at = begin;
  while (at < end) {
    const char c = text[at];
    const unsigned char code = static_cast<unsigned char>(c);
    Token token{};
    token.position = at;
    if (code < 32 || code > 125) {
      ++at;
      continue;
    }
    if (c != '\0' && std::strchr(kOperatorCharacters, c) != nullptr) {
      token.kind = TokenKind::kOperator;
      token.character = c;
      ++at;
    } else if (c == ',') {
      token.kind = TokenKind::kComma;
      token.character = c;
      ++at;
    } else if (c == '.' || IsDigit(c)) {
      const size_t integerEnd = DigitRunEnd(text, at, end);
      if (TooLong(integerEnd - at, "number", at, error)) return false;
      const std::string_view integerDigits = text.substr(at, integerEnd - at);
      std::string_view fractionDigits;
      at = integerEnd;
      if (at < end && text[at] == '.') {
        ++at;
        const size_t fractionEnd = DigitRunEnd(text, at, end);
        if (TooLong(fractionEnd - at, "number", at, error)) return false;
        fractionDigits = text.substr(at, fractionEnd - at);
        at = fractionEnd;
      }
      token.kind = TokenKind::kNumber;
      token.value = IntegerPart(integerDigits) + FractionPart(fractionDigits);
    } else if (IsLetter(c)) {
      size_t nameEnd = at + 1;
      while (nameEnd < end && (IsLetter(text[nameEnd]) || IsDigit(text[nameEnd]))) ++nameEnd;
      if (TooLong(nameEnd - at, "name", at, error)) return false;
      token.name = text.substr(at, nameEnd - at);
      token.function = FindBuiltin(token.name);
      token.kind = token.function != nullptr ? TokenKind::kFunction : TokenKind::kVariable;
      at = nameEnd;
    } else {
      ++at;
      continue;
    }
    token.length = at - token.position;
    tokens.push_back(token);
  }
  return true;
}

}  // namespace sondrel

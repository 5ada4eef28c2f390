#include "expr/lexer.h"

#include <charconv>
#include <cstring>
#include <string>

namespace sondrel {
namespace {

constexpr char kOperatorCharacters[] = "%()*+-/<=>^{}";
constexpr char kMilkOperatorCharacters[] = "%()*+-/<=>^!&|?:;[]";
// Followed by '=', these make the preset dialect's two-character operators
// ("+=", "==", "<=", ...); '&' and '|' also pair with themselves.
constexpr char kMilkPairCharacters[] = "=!<>+-*/%^&|";
// A run of up to this many digits is read as a 32-bit integer; a longer one
// would overflow it and is read exactly, in double precision, instead.
constexpr size_t kMaxIntegerDigits = 9;
constexpr double kPowersOfTen[kMaxIntegerDigits + 1] = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                        1e5, 1e6, 1e7, 1e8, 1e9};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsNameStart(char c, Dialect dialect) {
  return IsLetter(c) || (dialect == Dialect::kMilk && c == '_');
}
bool IsNamePart(char c, Dialect dialect) { return IsNameStart(c, dialect) || IsDigit(c); }

// Where the preset dialect's comment starting at `at` ("//" to the end of the
// line, "/*" to "*/" or the end of the text) ends; `at` when none starts there.
// Preset files also end a line's code at two backslashes, as at "//".
size_t CommentEnd(std::string_view text, size_t at, size_t end) {
  if (at + 1 >= end || (text[at] != '/' && text[at] != '\\')) return at;
  if (text[at + 1] == text[at]) {
    while (at < end && text[at] != '\n') ++at;
    return at;
  }
  if (text[at] == '/' && text[at + 1] == '*') {
    const size_t close = text.substr(0, end).find("*/", at + 2);
    return close == std::string_view::npos ? end : close + 2;
  }
  return at;
}

// The named constants of the preset dialect ("$pi"), or false.
bool NamedConstant(std::string_view name, double& value) {
  if (name == "pi") {
    value = 3.141592653589793;
  } else if (name == "e") {
    value = 2.718281828459045;
  } else if (name == "phi") {
    value = 1.618033988749895;
  } else {
    return false;
  }
  return true;
}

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

// Reads the number literal at `at` (digits, a fraction and, in the milk
// dialect, an exponent) into `token`; where it ends, or npos with `error`
// when it is too long.
size_t ReadNumber(std::string_view text, size_t at, size_t end, bool milk, Token& token,
                  CompileError& error) {
  const size_t integerEnd = DigitRunEnd(text, at, end);
  if (TooLong(integerEnd - at, "number", at, error)) return std::string_view::npos;
  const std::string_view integerDigits = text.substr(at, integerEnd - at);
  std::string_view fractionDigits;
  at = integerEnd;
  if (at < end && text[at] == '.') {
    ++at;
    const size_t fractionEnd = DigitRunEnd(text, at, end);
    if (TooLong(fractionEnd - at, "number", at, error)) return std::string_view::npos;
    fractionDigits = text.substr(at, fractionEnd - at);
    at = fractionEnd;
  }
  token.kind = TokenKind::kNumber;
  token.value = IntegerPart(integerDigits) + FractionPart(fractionDigits);
  if (!milk) return at;
  // An exponent: "e", an optional sign and at least one digit. The whole
  // literal is then read again exactly.
  size_t exponentDigits = at + 1;
  if (exponentDigits < end && (text[exponentDigits] == '+' || text[exponentDigits] == '-')) {
    ++exponentDigits;
  }
  if (at < end && text[at] == 'e' && exponentDigits < end && IsDigit(text[exponentDigits])) {
    const size_t exponentEnd = DigitRunEnd(text, exponentDigits, end);
    if (TooLong(exponentEnd - token.position, "number", token.position, error))
      return std::string_view::npos;
    std::string literal(text.substr(token.position, exponentEnd - token.position));
    if (literal[0] == '.') literal.insert(literal.begin(), '0');
    token.value = ReadDouble(literal);
    at = exponentEnd;
  }
  return at;
}

}  // namespace

bool Tokenize(std::string_view text, size_t begin, size_t end, std::vector<Token>& tokens,
              CompileError& error, Dialect dialect) {
  const bool milk = dialect == Dialect::kMilk;
  const char* const operators = milk ? kMilkOperatorCharacters : kOperatorCharacters;
  size_t at = begin;
  while (at < end) {
    const char c = text[at];
    const unsigned char code = static_cast<unsigned char>(c);
    Token token{};
    token.position = at;
    if (code < 32 || code > 125 || (milk && c == ' ')) {
      ++at;
      continue;
    }
    if (milk) {
      if (const size_t commentEnd = CommentEnd(text, at, end); commentEnd != at) {
        at = commentEnd;
        continue;
      }
    }
    if (c != '\0' && std::strchr(operators, c) != nullptr) {
      token.kind = TokenKind::kOperator;
      token.character = c;
      ++at;
      if (milk && at < end && std::strchr(kMilkPairCharacters, c) != nullptr &&
          (text[at] == '=' || ((c == '&' || c == '|') && text[at] == c))) {
        token.second = text[at];
        ++at;
      }
    } else if (milk && c == '$') {
      size_t nameEnd = at + 1;
      while (nameEnd < end && IsNamePart(text[nameEnd], dialect)) ++nameEnd;
      if (!NamedConstant(text.substr(at + 1, nameEnd - at - 1), token.value)) {
        error.reason = "unknown constant '" + std::string(text.substr(at, nameEnd - at)) + "'";
        error.column = static_cast<int>(at + 1);
        return false;
      }
      token.kind = TokenKind::kNumber;
      at = nameEnd;
    } else if (c == ',') {
      token.kind = TokenKind::kComma;
      token.character = c;
      ++at;
    } else if (c == '.' || IsDigit(c)) {
      at = ReadNumber(text, at, end, milk, token, error);
      if (at == std::string_view::npos) return false;
    } else if (IsNameStart(c, dialect)) {
      size_t nameEnd = at + 1;
      while (nameEnd < end && IsNamePart(text[nameEnd], dialect)) ++nameEnd;
      if (TooLong(nameEnd - at, "name", at, error)) return false;
      token.name = text.substr(at, nameEnd - at);
      token.function = milk ? FindMilkBuiltin(token.name) : FindBuiltin(token.name);
      token.kind = token.function != nullptr ? TokenKind::kFunction : TokenKind::kVariable;
      at = nameEnd;
    } else if (milk) {
      error.reason = std::string("unexpected character '") + c + "'";
      error.column = static_cast<int>(at + 1);
      return false;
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

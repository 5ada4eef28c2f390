// Cutting one statement of an equation into tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "expr/builtins.h"
#include "expr/compile_error.h"

namespace sondrel {

// The languages the lexer and compilers know: the equations of visualization
// files, and the preset dialect (names with '_', exponents, comments, the
// operators ! & | ? : ; [ ] and two-character operators such as "+=", "==").
enum class Dialect : int32_t {
  kKxv = 0,
  kMilk = 1,
};

enum class TokenKind : int32_t {
  kOperator = 1,  // one of % ( ) * + - / < = > ^ { } (kMilk: also ! & | ? : ; [ ])
  kNumber = 2,
  kVariable = 3,
  kFunction = 4,
  kComma = 5,
};

struct Token {
  TokenKind kind;
  char character = 0;                         // kOperator and kComma
  char second = 0;                            // kMilk: '=', '&' or '|' of a two-character operator
  double value = 0;                           // kNumber
  std::string_view name;                      // kVariable and kFunction; views the lexed text
  const BuiltinFunction* function = nullptr;  // kFunction
  size_t position = 0;                        // offset of the first character in the lexed text
  size_t length = 0;                          // characters of source text
};

// Names and digit runs are limited to this many characters.
constexpr size_t kMaxTokenLength = 255;

// Appends the tokens of text[begin, end) to `tokens`, which keep views into
// `text`: the caller lower-cases it first and keeps it alive. Characters below
// 32, above 125 and (kKxv) those that form no token are skipped. Fails on a
// name or digit run longer than kMaxTokenLength and (kMilk) on a character
// that forms no token, filling `error`.
bool Tokenize(std::string_view text, size_t begin, size_t end, std::vector<Token>& tokens,
              CompileError& error, Dialect dialect = Dialect::kKxv);

}  // namespace sondrel

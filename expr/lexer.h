// Cutting one statement of an equation into tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "expr/builtins.h"
#include "expr/compile_error.h"

namespace sondrel {

enum class TokenKind : int32_t {
  kOperator = 1,  // one of % ( ) * + - / < = > ^ { }
  kNumber = 2,
  kVariable = 3,
  kFunction = 4,
  kComma = 5,
};

struct Token {
  TokenKind kind;
  char character = 0;                         // kOperator and kComma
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
// 32, above 125 and those that form no token are skipped. Fails only on a
// name or digit run longer than kMaxTokenLength, filling `error`.
bool Tokenize(std::string_view text, size_t begin, size_t end, std::vector<Token>& tokens,
              CompileError& error);

}  // namespace sondrel

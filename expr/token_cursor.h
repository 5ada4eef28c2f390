// The walk over a statement's tokens that both compilers share (the
// equations of visualization files in compiler.cpp, the preset dialect in
// milk_program.cpp): looking ahead, matching operators and reporting errors
// with their 1-based column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expr/compile_error.h"
#include "expr/lexer.h"

namespace sondrel {

class TokenCursor {
 protected:
  // `text` is the lower-cased source the tokens view; `endWhat` names what
  // ends early in "unexpected end of ..." ("statement", "code").
  TokenCursor(std::string_view text, CompileError& error, const char* endWhat)
      : text_(text), error_(error), endWhat_(endWhat) {}

  const Token* Peek() const { return next_ < tokens_.size() ? &tokens_[next_] : nullptr; }

  // True for the operator `character` (followed by `second` in a
  // two-character operator of the preset dialect).
  static bool IsOperator(const Token* token, char character, char second = 0) {
    return token != nullptr && token->kind == TokenKind::kOperator &&
           token->character == character && token->second == second;
  }

  // Where `token` starts, or the end of the text at hand when there is none.
  size_t PositionOf(const Token* token) const { return token != nullptr ? token->position : end_; }

  bool Fail(std::string reason, size_t position) {
    error_.reason = std::move(reason);
    error_.column = static_cast<int>(position + 1);
    return false;
  }

  bool Unexpected(const Token* token) {
    if (token == nullptr) return Fail(std::string("unexpected end of ") + endWhat_, end_);
    return Fail("unexpected '" + std::string(text_.substr(token->position, token->length)) + "'",
                token->position);
  }

  std::string_view text_;
  CompileError& error_;
  std::vector<Token> tokens_;  // of the text at hand
  size_t next_ = 0;            // index of the next token to consume
  size_t end_ = 0;             // where the text at hand ends in text_

 private:
  const char* endWhat_;
};

}  // namespace sondrel

#include "expr/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

std::vector<Token> Lex(std::string_view text) {
  std::vector<Token> tokens;
  CompileError error;
  EXPECT_TRUE(Tokenize(text, 0, text.size(), tokens, error)) << text << ": " << error.reason;
  return tokens;
}

// Numbers: an integer part and an optional fraction, each a digit run; the
// fraction is its run over 10^digits. Runs over nine digits are read in double.
TEST(Lexer, Numbers) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {".5", 0.5},
      {"0.5", 0.5},
      {"00.50", 0.5},
      {"1.05", 1.0 + 5.0 / 100.0},
      {"7.", 7},
      {".", 0},
      {"123456789", 123456789},
      {"0.000000001", 1.0 / 1e9},
      {"3000000000", 3e9},  // past 32 bits
      {"12345678901234567890", 12345678901234567890.0},
      {"1.0000000001", 1.0 + 0.0000000001},
      {"2.71828182845904523536", 2.0 + 0.71828182845904523536},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = Lex(c.text);
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, TokenKind::kNumber) << c.text;
    EXPECT_EQ(tokens[0].value, c.value) << c.text;
  }
  EXPECT_EQ(static_cast<float>(Lex("1.05")[0].value), 1.05f);
}

// Names: a letter, then letters and digits; the nineteen function names are
// matched exactly, every other name is a variable.
TEST(Lexer, NamesAndFunctions) {
  struct Case {
    const char* text;
    TokenKind kind;
    const char* name;
  };
  const Case cases[] = {
      {"log10", TokenKind::kFunction, "log10"},   {"log", TokenKind::kFunction, "log"},
      {"abscos", TokenKind::kFunction, "abscos"}, {"randn", TokenKind::kFunction, "randn"},
      {"sinx", TokenKind::kVariable, "sinx"},     {"t2", TokenKind::kVariable, "t2"},
      {"log100", TokenKind::kVariable, "log100"}, {"on", TokenKind::kVariable, "on"},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = Lex(c.text);
    ASSERT_EQ(tokens.size(), 1u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(tokens[0].name, c.name) << c.text;
  }
  EXPECT_EQ(Lex("log10")[0].function->opcode, Opcode::kLog10);
  EXPECT_EQ(Lex("if")[0].function->arity, 3);
}

// Skipped characters never form tokens; they only split them.
TEST(Lexer, SkippedCharactersSplitTokens) {
  struct Case {
    std::string text;
    std::vector<std::string> sources;  // each token's source text
  };
  const Case cases[] = {
      {"my_var", {"my", "var"}},
      {"beat & impact", {"beat", "impact"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"x\x7E\xC3\xA9y", {"x", "y"}},  // "~" and bytes above 125
      {"!\"#$&':?@[\\]_`|", {}},
      {"1.2.3", {"1.2", ".3"}},
      {"2x", {"2", "x"}},
      {"a}b{c", {"a", "}", "b", "{", "c"}},  // "}" is 125, still an operator
      {"(%*+-/<=>^),", {"(", "%", "*", "+", "-", "/", "<", "=", ">", "^", ")", ","}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sources;
    for (const Token& token : Lex(c.text)) {
      sources.push_back(c.text.substr(token.position, token.length));
    }
    EXPECT_EQ(sources, c.sources) << c.text;
  }
  const std::vector<Token> comma = Lex(",");
  EXPECT_EQ(comma[0].kind, TokenKind::kComma);
  EXPECT_EQ(Lex("^")[0].kind, TokenKind::kOperator);
  EXPECT_EQ(Lex("^")[0].character, '^');
}

// Tokenize reads only [begin, end) and reports positions in the whole text.
TEST(Lexer, StatementRangeAndPositions) {
  const std::string text = "a=1;bb=22";
  std::vector<Token> tokens;
  CompileError error;
  ASSERT_TRUE(Tokenize(text, 4, text.size(), tokens, error));
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].name, "bb");
  EXPECT_EQ(tokens[0].position, 4u);
  EXPECT_EQ(tokens[2].position, 7u);
  EXPECT_EQ(tokens[2].value, 22);
}

// The lexer holds at most 255 characters of a name or digit run.
TEST(Lexer, RunsOver255CharactersAreRejected) {
  struct Case {
    std::string text;
    bool accepted;
    const char* reason;
    int column;
  };
  const Case cases[] = {
      {std::string(255, 'a'), true, "", 0},
      {"x+" + std::string(256, 'a'), false, "name longer than 255 characters", 3},
      {std::string(255, '9'), true, "", 0},
      {"x+" + std::string(256, '1'), false, "number longer than 255 characters", 3},
      {"1." + std::string(255, '5'), true, "", 0},
      {"1." + std::string(256, '5'), false, "number longer than 255 characters", 3},
  };
  for (const Case& c : cases) {
    std::vector<Token> tokens;
    CompileError error;
    EXPECT_EQ(Tokenize(c.text, 0, c.text.size(), tokens, error), c.accepted) << c.text;
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.column, c.column);
  }
  EXPECT_EQ(Lex(std::string(255, '9'))[0].value, std::stod(std::string(255, '9')));
}

}  // namespace
}  // namespace sondrel

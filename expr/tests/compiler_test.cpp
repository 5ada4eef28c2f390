#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expr/expression.h"

namespace sondrel {
namespace {

// The code as "opcode [constant | variable name]" lines.
std::vector<std::string> Listing(const Expression& expression) {
  std::vector<std::string> lines;
  for (const Instruction& instruction : expression.Code()) {
    std::string line = std::to_string(static_cast<int>(instruction.opcode));
    if (instruction.opcode == Opcode::kPushConstant) {
      char number[32];
      std::snprintf(number, sizeof number, " %.9g", instruction.constant);
      line += number;
    } else if (instruction.opcode == Opcode::kPushVariable ||
               instruction.opcode == Opcode::kPushCell) {
      line += " " + expression.Variables().FindByCell(instruction.cell)->name;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Compiled(const std::string& equation) {
  Expression expression;
  expression.Compile(equation);
  EXPECT_TRUE(expression.IsCompiled()) << equation << ": " << expression.Error().reason;
  return Listing(expression);
}

using Lines = std::vector<std::string>;

// The two programs written out in full, and the order of operations.
TEST(Compiler, PostfixPrograms) {
  struct Case {
    const char* equation;
    Lines code;
  };
  const Case cases[] = {
      {"on=if(beat,rand(50),on-1)",
       {"102 on", "101 beat", "100 50", "309", "101 on", "100 1", "202", "311", "400"}},
      {"on=if(t<1,1,0);t=(t+1)%10;",
       {"102 on", "101 t", "100 1", "208", "100 1", "100 0", "311", "400", "401", "102 t", "101 t",
        "100 1", "201", "100 10", "206", "400"}},
      // -2^2 squares -2; a^b^c is (a^b)^c; x*y^2 squares y only.
      {"-2^2", {"100 2", "205", "100 2", "207"}},
      {"a^b^c", {"101 a", "101 b", "207", "101 c", "207"}},
      {"x*y^2", {"101 x", "101 y", "100 2", "207", "203"}},
      {"a<b+1", {"101 a", "101 b", "100 1", "201", "208"}},
      {"a-b-c", {"101 a", "101 b", "202", "101 c", "202"}},
      {"a/b%c*d", {"101 a", "101 b", "204", "101 c", "206", "101 d", "203"}},
      {"a>b}c{d<e", {"101 a", "101 b", "209", "101 c", "211", "101 d", "210", "101 e", "208"}},
      {"--a", {"101 a", "205", "205"}},
      {"x=-(1.05)", {"102 x", "100 1.04999995", "205", "400"}},
      {"sin(cos(x))+pow(a,b)", {"101 x", "301", "300", "101 a", "101 b", "318", "201"}},
      {"a;b;c", {"101 a", "401", "101 b", "401", "101 c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Compiled(c.equation), c.code) << c.equation;
}

// Case, spaces and tabs do not change the program.
TEST(Compiler, CaseAndBlanksAreIgnored) {
  const Lines plain = Compiled("on=if(beat,1,0)");
  EXPECT_EQ(Compiled("On=If(Beat,1,0)"), plain);
  EXPECT_EQ(Compiled("on = if ( beat , 1 , 0 )"), plain);
  EXPECT_EQ(Compiled("\ton\t=\tif(beat,\t1,0)\t"), plain);
}

// Variables are created in the order the compiler first meets them, the
// assignment target before its right-hand side.
TEST(Compiler, VariablesInOrderOfFirstMention) {
  Expression expression;
  expression.Compile("on=if(beat,rand(50),on-1);zeta=alpha");
  std::vector<std::string> names;
  for (const auto& variable : expression.Variables()) names.push_back(variable.name);
  EXPECT_EQ(names, (std::vector<std::string>{"on", "beat", "zeta", "alpha"}));
}

// Each syntax error fails the whole program with a short reason and the
// 1-based column where the compiler stopped.
TEST(Compiler, SyntaxErrors) {
  struct Case {
    std::string equation;
    const char* reason;
    int column;
  };
  const Case cases[] = {
      // Tokens left over after a complete statement.
      {"2x", "unexpected 'x'", 2},
      {"1.2.3", "unexpected '.3'", 4},
      {"a b", "unexpected 'b'", 3},
      {"on=1 2", "unexpected '2'", 6},
      {"a=b=1", "unexpected '='", 4},
      {"beat & impact", "unexpected 'impact'", 8},
      {"my_var=1", "expected '=' after 'my'", 4},
      {"on=1)", "unexpected ')'", 5},
      // Assignments whose target is no variable name.
      {"1=a", "expected a variable name before '='", 1},
      {"if(x)=1", "expected a variable name before '='", 1},
      {"=1", "expected a variable name before '='", 1},
      // Missing operands.
      {"on=+1", "unexpected '+'", 4},
      {"on=", "unexpected end of statement", 4},
      {"x=1*", "unexpected end of statement", 5},
      {"on=1;x=", "unexpected end of statement", 8},
      {"x=*2", "unexpected '*'", 3},
      {"sin()", "unexpected ')'", 5},
      {"max(1,)", "unexpected ')'", 7},
      {"x=,", "unexpected ','", 3},
      // Parentheses and calls.
      {"on=(a,1)", "expected ')'", 6},
      {"on=(1", "expected ')'", 6},
      {"sin 1", "expected '(' after 'sin'", 5},
      {"x=abs", "expected '(' after 'abs'", 6},
      {"x=sin(1", "expected ')'", 8},
      // Empty statements.
      {"on=1; ", "empty statement", 6},
      {"a=1;;b=2", "empty statement", 5},
      {";", "empty statement", 1},
      {" \t", "empty statement", 1},
      // Wrong numbers of arguments.
      {"on=if(beat,1)", "if takes 3 arguments", 4},
      {"x=sin(1,2)", "sin takes 1 argument", 3},
      {"x=pow(2)", "pow takes 2 arguments", 3},
      {"x=1+min(1,2,3)", "min takes 2 arguments", 5},
      // The lexer's limit.
      {"x=" + std::string(256, 'n'), "name longer than 255 characters", 3},
  };
  for (const Case& c : cases) {
    Expression expression;
    expression.Compile(c.equation);
    EXPECT_FALSE(expression.IsCompiled()) << c.equation;
    EXPECT_TRUE(expression.Code().empty()) << c.equation;
    EXPECT_EQ(expression.Error().reason, c.reason) << c.equation;
    EXPECT_EQ(expression.Error().column, c.column) << c.equation;
  }
}

TEST(Compiler, EmptyTextIsNotCompiled) {
  Expression expression;
  expression.Compile("");
  EXPECT_FALSE(expression.IsCompiled());
  EXPECT_EQ(expression.Error().reason, "empty equation");
  expression.Compile("on=1;");
  EXPECT_TRUE(expression.IsCompiled());
  EXPECT_EQ(expression.Error().reason, "");
}

std::string Repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Each level of if(0,1,...) keeps two values on the stack; the assignment's
// reference takes one slot, as does the first statement's result once a
// second statement runs.
TEST(Compiler, StackDepthIsLimitedTo512Slots) {
  const auto nested = [](int levels) {
    return Repeat("if(0,1,", levels) + "7" + std::string(levels, ')');
  };
  struct Case {
    std::string equation;
    bool compiles;
  };
  const Case cases[] = {
      {"x=" + nested(255), true},               // 1 + 2 * 255 + 1 = 512 slots
      {"x=" + nested(256), false},              // 514
      {nested(255), true},                      // 511
      {"1;" + nested(255), true},               // 1 + 511
      {"1;x=" + nested(255), false},            // 1 + 512
      {"x=" + Repeat("1+", 5000) + "1", true},  // left-associative: two slots
  };
  for (const Case& c : cases) {
    Expression expression;
    expression.Compile(c.equation);
    EXPECT_EQ(expression.IsCompiled(), c.compiles) << c.equation.substr(0, 40);
    if (!c.compiles) {
      EXPECT_EQ(expression.Error().reason, "equation needs more than 512 stack slots");
    }
  }
  // The deepest accepted program runs to its innermost value.
  Expression expression;
  expression.Compile("x=" + nested(255));
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("x"), 7);
}

// Nesting that needs few stack slots is still bounded, so that no text can
// exhaust the compiling thread's stack.
TEST(Compiler, DeepNestingIsRejectedNotOverflowed) {
  const std::string cases[] = {
      std::string(100000, '(') + "1" + std::string(100000, ')'),
      "x=" + std::string(100000, '-') + "1",
      Repeat("abs(", 100000),
  };
  for (const std::string& equation : cases) {
    Expression expression;
    expression.Compile(equation);
    EXPECT_FALSE(expression.IsCompiled());
    EXPECT_EQ(expression.Error().reason, "equation nests more than 512 levels deep");
  }
  Expression expression;
  expression.Compile("x=" + std::string(500, '-') + "1");
  EXPECT_TRUE(expression.IsCompiled());
}

}  // namespace
}  // namespace sondrel

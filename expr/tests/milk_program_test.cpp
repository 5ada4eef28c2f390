/*
 * Checks the preset dialect end to end through Program and Scope: most cases compile a snippet
 * into a fresh Scope, run it once and compare the double left in the cell x. Compile binds names
 * to cells of the Scope it is given, so several Programs compiled against one Scope read and write
 * the same variables, and a cell keeps its address across compiles. Other tests drive a Program by
 * hand to check the loop budget, random draws, memory shared through Memory, and the reason and
 * 1-based column that Error() reports when Compile fails.
 */
#include "expr/milk_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace sondrel::milk {
namespace {

// The value of x after one run of `code` in a fresh scope.
double RunForX(const std::string& code) {
  // A fresh Scope per call keeps the variables of one case out of the next. A failed compile is
  // recorded as a test failure without stopping the loop over cases.
  Scope scope;
  Program program;
  EXPECT_TRUE(program.Compile(code, scope)) << code << ": " << program.Error().reason;
  program.Run();
  return *scope.Cell("x");
}

// One snippet and the value x must hold after a single run; a NaN here accepts any NaN result.
struct Case {
  std::string code;
  double x;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const double x = RunForX(c.code);
    // NaN never compares equal to itself, so EXPECT_EQ could not pass for a NaN expectation.
    if (std::isnan(c.x)) {
      EXPECT_TRUE(std::isnan(x)) << c.code << " gave " << x;
    } else {
      // Exact double equality: an expectation such as std::exp(1.0) holds only when the program
      // produces the very same double as that C++ library call.
      EXPECT_EQ(x, c.x) << c.code;
    }
  }
}

TEST(MilkProgramTest, Precedence) {
  // Worked from the cases: 2 * 3 ^ 2 is 2 * 9 = 18, and 0 ? 2 : 0 ? 3 : 4 groups as 0 ? 2 : (0 ? 3
  // : 4), giving 4. In sin(y = 2 * 2) * 0 + y the assignment inside the call still sets y to 4.
  ExpectCases({
      {"x = 1 + 2 * 3", 7},
      {"x = (1 + 2) * 3", 9},
      {"x = 10 - 4 - 3", 3},  // left to right
      {"x = 2 * 3 ^ 2", 18},  // ^ before *
      {"x = -2 ^ 2", 4},      // unary minus before ^
      {"x = -(2 ^ 2)", -4},
      {"x = 2 - -3", 5},
      {"x = +4", 4},
      {"x = !0 + !5", 1},
      {"x = 1 + 2 == 3", 1},  // arithmetic before comparison
      {"x = 1 < 2 == 1", 1},  // relations before equality
      {"x = 3 & 5 | 8", 9},   // & before |
      {"x = 1 | 2 & 0", 1},
      {"x = 2 > 1 & 3 > 2", 1},  // comparisons before &
      {"x = 1 || 0 && 0", 1},    // && before ||
      {"x = (1 || 0) && 0", 0},
      {"x = 1 ? 2 : 3", 2},
      {"x = 0 ? 2 : 0 ? 3 : 4", 4},
      {"x = y = 3; x = x + y", 6},  // assignment is right-associative and has a value
      {"x = sin(y = 2 * 2) * 0 + y", 4},
  });
}

TEST(MilkProgramTest, RemainderAndBitwiseOperatorsWorkOnTruncatedIntegers) {
  // Both operands are truncated toward zero first. % then works on magnitudes, so -8 % -3 is 8 % 3
  // = 2, while & and | keep the sign, so -1 & 6 gives 6 as with two's-complement integers.
  ExpectCases({
      {"x = 7 % 3", 1},
      {"x = -7 % 3", 1},  // of the magnitudes: never negative
      {"x = 7 % -3", 1},
      {"x = -8 % -3", 2},
      {"x = 7.9 % 3.9", 1},  // 7 % 3
      {"x = 5 % 0", 0},      // a zero divisor gives 0
      {"x = 5 % 0.5", 0},    // so does one that truncates to 0
      {"x = 6 & 3", 2},
      {"x = 5 | 2", 7},
      {"x = 2.7 & 3", 2},
      {"x = -1 & 6", 6},
      {"x = 13; x %= 5", 3},
      {"x = 12; x &= 10", 8},
      {"x = 12; x |= 3", 15},
  });
}

TEST(MilkProgramTest, DivisionByZeroGivesZero) {
  // Every zero divisor, including 0 / 0 and the compound /=, yields 0 instead of an infinity or
  // NaN.
  ExpectCases({
      {"x = 1 / 0", 0},
      {"x = 0 / 0", 0},
      {"x = -3 / (2 - 2)", 0},
      {"x = 6; x /= 0", 0},
      {"x = 1 / 4", 0.25},
  });
}

TEST(MilkProgramTest, CompoundAssignments) {
  // Trace of the first case: 3, then 5, 20, 19 and 19 / 2 = 9.5. ^= raises to a power, so 3 ^= 2
  // gives 9.
  ExpectCases({
      {"x = 3; x += 2; x *= 4; x -= 1; x /= 2", 9.5},
      {"x = 3; x ^= 2", 9},
      {"x += 1; x += 1", 2},  // an unknown variable starts at 0
  });
}

TEST(MilkProgramTest, Functions) {
  // Taken from <numbers> so that $pi and the inverse trigonometric results are compared against
  // the same double.
  const double pi = std::numbers::pi;
  // Some functions differ from their C++ namesakes: sqrt takes the magnitude, int rounds down like
  // floor, equal compares within 0.00001, and if counts a magnitude of at least 0.00001 as true.
  ExpectCases({
      {"x = sqr(3)", 9},
      {"x = sqr(-1.5)", 2.25},
      {"x = sqrt(16)", 4},
      {"x = sqrt(-16)", 4},  // of the magnitude
      {"x = exp(0)", 1},
      {"x = exp(1)", std::exp(1.0)},
      {"x = log(1)", 0},
      {"x = log(8)", std::log(8.0)},
      {"x = log10(1000)", 3},
      {"x = pow(2, 10)", 1024},
      {"x = pow(9, 0.5)", 3},
      {"x = 2 ^ 0.5", std::sqrt(2.0)},
      {"x = abs(-2.5)", 2.5},
      {"x = sign(-3)", -1},
      {"x = sign(0)", 0},
      {"x = sign(0.01)", 1},
      {"x = min(2, -1)", -1},
      {"x = max(2, -1)", 2},
      // The library's sine and cosine, in double precision, not a table.
      {"x = sin(1)", std::sin(1.0)},
      {"x = cos(1)", std::cos(1.0)},
      {"x = sin(100000.5)", std::sin(100000.5)},
      {"x = tan(0.5)", std::tan(0.5)},
      {"x = asin(1)", pi / 2},
      {"x = acos(1)", 0},
      {"x = atan(1)", pi / 4},
      {"x = atan2(1, -1)", 3 * pi / 4},
      {"x = atan2(-1, 0)", -pi / 2},
      {"x = int(2.7)", 2},
      {"x = int(-1.5)", -2},  // int rounds down
      {"x = floor(-0.5)", -1},
      {"x = ceil(1.2)", 2},
      {"x = above(2, 1)", 1},
      {"x = above(1, 1)", 0},
      {"x = below(2, 1)", 0},
      {"x = below(1, 2)", 1},
      {"x = equal(1, 1)", 1},
      {"x = equal(1, 1.000001)", 1},  // within 0.00001
      {"x = equal(1, 1.001)", 0},
      {"x = 1 == 1.000001", 1},
      {"x = 1 != 1.001", 1},
      {"x = 2 <= 2", 1},
      {"x = 2 >= 3", 0},
      {"x = if(1, 2, 3)", 2},
      {"x = if(0, 2, 3)", 3},
      {"x = if(-0.5, 2, 3)", 2},  // true from a magnitude of 0.00001 on
      {"x = if(0.00001, 2, 3)", 2},
      {"x = if(0.000009, 2, 3)", 3},
      {"x = bnot(0)", 1},
      {"x = bnot(2)", 0},
      {"x = band(1, 2)", 1},
      {"x = band(1, 0)", 0},
      {"x = bor(0, 0)", 0},
      {"x = bor(0, -3)", 1},
      {"x = sigmoid(0, 5)", 0.5},
      {"x = sigmoid(1, 2)", 1 / (1 + std::exp(-2.0))},
      {"x = exec2(y = 1, y + 1)", 2},
      {"x = exec3(y = 1, y = y * 5, y + 1)", 6},
      {"x = invsqrt(4)", 0.5},
      {"x = $pi", pi},
      {"x = 1e3 + 2.5e-1 + .5", 1000.75},
      {"x = 1.5E+1", 15},
      {"X = SIN(0) + Abs(-1)", 1},  // any case
  });
}

TEST(MilkProgramTest, RandDrawsWholeNumbersBelowItsArgument) {
  Scope scope;
  Program program;
  // rand(0.5) and rand(2.9) probe bounds that are not whole numbers; every draw must still be a
  // whole number below its bound.
  ASSERT_TRUE(program.Compile("x = rand(10); y = rand(0.5); z = rand(2.9)", scope));
  // seen[i] records that rand(10) produced i; over 2000 draws each of the ten values is expected
  // at least once.
  bool seen[10] = {};
  for (int i = 0; i < 2000; ++i) {
    program.Run();
    const double x = *scope.Cell("x");
    ASSERT_EQ(x, std::floor(x));
    ASSERT_GE(x, 0);
    ASSERT_LT(x, 10);
    // The asserts above keep x a whole number from 0 to 9, so the cast indexes seen within bounds.
    seen[static_cast<int>(x)] = true;
    ASSERT_EQ(*scope.Cell("y"), 0);  // below 1: always 0
    // rand(2.9) yields only 0 or 1, as if its bound were 2.
    ASSERT_TRUE(*scope.Cell("z") == 0 || *scope.Cell("z") == 1);
  }
  for (bool value : seen) EXPECT_TRUE(value);
}

TEST(MilkProgramTest, ConditionsEvaluateOnlyWhatTheyChoose) {
  // Each snippet assigns y only inside the branch or operand that is not chosen, so y still 0
  // shows that branch never ran; the y = 6 case shows the chosen one does.
  ExpectCases({
      {"y = 0; z = if(1, 1, y = 5); x = y", 0},
      {"y = 0; z = if(0, y = 5, 1); x = y", 0},
      {"y = 0; z = if(0, y = 5, y = 6); x = y", 6},
      {"y = 0; z = 0 && (y = 1); x = y", 0},
      {"y = 0; z = 1 || (y = 1); x = y", 0},
      {"y = 0; z = 1 && (y = 1); x = y", 1},
      {"y = 0; z = 1 ? 2 : (y = 1); x = y", 0},
      // Cheap choices without effects may both run; the result is the same.
      {"y = 2; x = if(y - 2, y + 3, y * 5)", 10},
      {"y = 2; x = if(y, if(0, 1, y * y), 3)", 4},
      {"y = 3; x = if(below(y, 2), -y, sqr(y) - 1)", 8},
      {"x = 0 && 1", 0},
      {"x = 2 && 3", 1},
      {"x = 0 || 0.5", 1},
      {"x = 0.000001 || 0", 0},
      {"x = !0.000001", 1},
      // band and bor evaluate both arguments.
      {"y = 0; z = band(0, y = 1); x = y", 1},
  });
}

TEST(MilkProgramTest, Loops) {
  // Counts are truncated and a negative count runs no turns: loop(2.9, ...) turns twice. while
  // runs its body list, takes the list's last value as the condition and stops once it is false: n
  // climbs from 0 to 7.
  ExpectCases({
      {"n = 0; loop(5, n += 2); x = n", 10},
      {"n = 0; loop(2.9, n += 1); x = n", 2},
      {"n = 0; loop(-3, n += 1); x = n", 0},
      {"n = 0; loop(3, n += 1; n += 10;); x = n", 33},  // a list as the body
      {"n = 0; loop(3, loop(4, n += 1)); x = n", 12},
      {"n = 0; while(n += 1; n < 7); x = n", 7},
      {"n = 5; while(n += 1; 0); x = n", 6},  // runs at least once
  });
}

TEST(MilkProgramTest, LoopBudgetBoundsEveryRun) {
  Scope scope;
  Program program;
  // A small budget caps the turns of every loop and the cells of every memset within one Run,
  // counted together across nesting.
  program.SetLoopBudget(1000);
  ASSERT_TRUE(
      program.Compile("n = 0; loop(1000000, loop(1000000, n += 1)); "
                      "m = 0; while(m += 1)",
                      scope));
  program.Run();
  // The outer loop's first turn takes one unit, the inner loop the rest.
  EXPECT_EQ(*scope.Cell("n"), 999);
  // The budget is gone before the while starts, yet its body runs once, so m ends at 1.
  EXPECT_EQ(*scope.Cell("m"), 1);
  program.Run();  // each run has the whole budget again
  EXPECT_EQ(*scope.Cell("n"), 999);

  // memset spends one unit per cell.
  ASSERT_TRUE(
      program.Compile("loop(3, memset(0, 1, 400)); x = megabuf(0) + megabuf(999); "
                      "memset(0, 2, 8388608); y = megabuf(1)",
                      scope));
  // x adds megabuf(0), set to 1, and megabuf(999), past the 400 cells memset fills, so 1 + 0 = 1.
  program.Run();
  // Turns and cells: 1 + 400 + 1 + 400 + 1 leave 197 cells for the third memset.
  EXPECT_EQ(*scope.Cell("x"), 1);
  EXPECT_EQ(*scope.Cell("y"), 1);  // the budget is spent: the last memset writes nothing
}

TEST(MilkProgramTest, MemoryBuffers) {
  // In these cases indices 0 through 8388607 store, and an index within 0.00001 below a whole
  // number reaches it (2.999995 reaches cell 3, 2.99998 does not). memcpy(1, 0, 2) leaves cells 1
  // and 2 holding 1 and 2, as if the source were read before any write, giving 12; gmegabuf is a
  // separate buffer, so megabuf(5) stays 0.
  ExpectCases({
      {"megabuf(3) = 7; x = megabuf(3)", 7},
      {"megabuf(3) = 7; x = megabuf(2.999995)", 7},  // indices round up within 0.00001
      {"megabuf(3) = 7; x = megabuf(2.99998)", 0},
      {"megabuf(-1) = 5; x = megabuf(-1)", 0},  // outside: nothing stored, 0 read
      {"megabuf(8388608) = 5; x = megabuf(8388608)", 0},
      {"megabuf(8388607) = 5; x = megabuf(8388607)", 5},
      {"megabuf(10) += 2; megabuf(10) += 2; x = megabuf(10)", 4},
      {"n = 0; loop(4, megabuf(n) = n * n; n += 1); x = megabuf(3) + megabuf(2)", 13},
      {"x = megabuf(1) = 4", 4},
      {"assign(megabuf(2), 6); x = megabuf(2)", 6},
      {"x = assign(y, 3) + y", 6},
      {"memset(100, 2, 10); x = megabuf(100) + megabuf(109) + megabuf(110)", 4},
      {"megabuf(0) = 1; megabuf(1) = 2; memcpy(1, 0, 2); x = megabuf(1) * 10 + megabuf(2)", 12},
      {"gmegabuf(5) = 3; x = gmegabuf(5) + megabuf(5)", 3},
  });
}

TEST(MilkProgramTest, CommentsAndWhitespace) {
  // A // comment ends at the newline, a block comment may span lines, and an unclosed one takes in
  // the rest of the code, so x = 5 never runs. A pair of backslashes also starts a line comment.
  ExpectCases({
      {"x = 1; // x = 2", 1},
      {"x = 1; // x = 2\nx = x + 3", 4},
      {"x = /* 5 + */ 3", 3},
      {"x = 1 /* a comment\nover lines */ + 1", 2},
      {"x = 2; /* never closed\nx = 5", 2},
      {"x = 8 / 2 // half", 4},
      {"x = 5; \\\\ x = 6\nx = x + 1", 6},  // two backslashes, as "//"
      {"\tx =\r\n 3 ;\n ;;", 3},
  });
}

TEST(MilkProgramTest, UnknownVariablesAreZeroAndNamesIgnoreCase) {
  Scope scope;
  Program program;
  // bass_att is never assigned, so q1 = 0 * 2 = 0; Wave_R is stored under a name any spelling of
  // its case finds.
  ASSERT_TRUE(program.Compile("x = never_set + 1; Wave_R = 0.5; q1 = bass_att * 2", scope));
  program.Run();
  EXPECT_EQ(*scope.Cell("x"), 1);
  // Find does not create: it returns nullptr for a name no code mentioned.
  ASSERT_NE(scope.Find("WAVE_R"), nullptr);
  EXPECT_EQ(*scope.Find("wave_r"), 0.5);
  // Find and Cell reach the same cell whatever the case of the name.
  EXPECT_EQ(scope.Find("wave_r"), scope.Cell("Wave_r"));
  EXPECT_EQ(*scope.Find("q1"), 0);
  EXPECT_EQ(scope.Find("nothing"), nullptr);
}

TEST(MilkProgramTest, NotANumberPropagates) {
  // NaN is false to every comparison and condition, and bnot(NaN) is 1; a zero divisor still gives
  // 0 even under a NaN dividend.
  ExpectCases({
      {"x = log(-1)", std::numeric_limits<double>::quiet_NaN()},
      {"x = log(-1) + 1", std::numeric_limits<double>::quiet_NaN()},
      {"x = equal(log(-1), log(-1))", 0},
      {"x = above(log(-1), 0) + below(log(-1), 0)", 0},
      {"x = if(log(-1), 1, 2)", 2},  // NaN is false
      {"x = bnot(log(-1))", 1},
      {"x = log(-1) / 0", 0},  // the zero divisor rule comes first
      {"x = asin(2)", std::numeric_limits<double>::quiet_NaN()},
  });
}

TEST(MilkProgramTest, ProgramsShareTheirScope) {
  Scope scope;
  // Created before either compile; the pointer must stay valid after both Programs bind to the
  // same name.
  double* zoom = scope.Cell("zoom");
  *zoom = 1;
  Program perFrame;
  Program perPixel;
  ASSERT_TRUE(perFrame.Compile("q1 = q1 + 1; zoom = zoom * 2", scope));
  ASSERT_TRUE(perPixel.Compile("zoom = zoom + q1 * rad", scope));
  EXPECT_EQ(scope.Cell("ZOOM"), zoom);  // cells keep their address
  *scope.Cell("rad") = 0.5;
  // Trace: the first perFrame run sets q1 to 1 and zoom to 2, then perPixel adds 1 * 0.5 to give
  // 2.5; the second sets q1 to 2 and zoom to 5, then perPixel adds 2 * 0.5 to give 6.
  perFrame.Run();
  perPixel.Run();
  EXPECT_EQ(*zoom, 2.5);
  perFrame.Run();
  perPixel.Run();
  EXPECT_EQ(*zoom, 6);
  std::vector<std::string> names;
  // ForEach visits variables in creation order: zoom first from Cell, then q1 and rad from
  // compiling perFrame and perPixel.
  scope.ForEach([&](std::string_view name, double) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"zoom", "q1", "rad"}));
}

TEST(MilkProgramTest, GlobalMemoryAndRegistersAreSharedBetweenScopes) {
  // One Memory is handed to both scopes through shared_ptr, so gmegabuf written in one is read in
  // the other.
  auto global = std::make_shared<Memory>();
  Scope first;
  Scope second;
  first.SetGlobalMemory(global);
  second.SetGlobalMemory(global);
  Program writer;
  Program reader;
  ASSERT_TRUE(writer.Compile("gmegabuf(7) = 3; megabuf(7) = 4; reg05 = 2; reg5 = 9", first));
  ASSERT_TRUE(reader.Compile("x = gmegabuf(7) * 100 + megabuf(7) * 10 + reg05 + reg5", second));
  writer.Run();
  reader.Run();
  // Only gmegabuf and reg05 reach the second scope: 3 * 100 + 0 * 10 + 2 + 0 = 302, since
  // megabuf(7) and reg5 stay with the first.
  EXPECT_EQ(*second.Cell("x"), 302);
}

// A snippet that must fail, with the exact reason and the 1-based column Error() must report.
struct ErrorCase {
  std::string code;
  std::string reason;
  int column;
};

TEST(MilkProgramTest, CompileErrorsSayWhyAndWhere) {
  // Columns count characters from the start of the whole code, newlines included: in the case with
  // two lines, the '$' is the fourteenth character. An error at the end points one past the last
  // character, as column 11 for the ten characters of x = (1 + 2.
  const std::vector<ErrorCase> cases = {
      {"x = (1 + 2", "expected ')'", 11},
      {"x = sin(1, 2)", "sin takes 1 argument", 5},
      {"x = if(1, 2)", "if takes 3 arguments", 5},
      {"x = 3 +", "unexpected end of code", 8},
      {"3 = x", "cannot assign to this expression", 1},
      {"x = 1;\ny = 2 $ 3", "unknown constant '$'", 14},
      {"x = 1 # 2", "unexpected character '#'", 7},
      {"x = foo(1)", "unexpected '('", 8},
      {"x = sin 1", "expected '(' after 'sin'", 9},
      {"x = max()", "missing argument", 9},
      {"x = 1 2", "unexpected '2'", 7},
      {"x = 1)", "unexpected ')'", 6},
  };
  for (const ErrorCase& c : cases) {
    Scope scope;
    Program program;
    EXPECT_FALSE(program.Compile(c.code, scope)) << c.code;
    // A failed compile leaves the Program not compiled, so the following Run has nothing to
    // execute.
    EXPECT_FALSE(program.IsCompiled()) << c.code;
    EXPECT_EQ(program.Error().reason, c.reason) << c.code;
    EXPECT_EQ(program.Error().column, c.column) << c.code;
    program.Run();  // does nothing
  }
}

TEST(MilkProgramTest, DeepNestingIsRefusedNotOverflowed) {
  Scope scope;
  Program program;
  // Parentheses, unary minus, chained assignment and ! each add a nesting level; 100000 of any of
  // them must be refused at the 128-level limit rather than parsed.
  EXPECT_FALSE(program.Compile("x = " + std::string(100000, '(') + "1", scope));
  EXPECT_FALSE(program.Compile("x = " + std::string(100000, '-') + "1", scope));
  std::string chain;
  for (int i = 0; i < 100000; ++i) chain += "x=";
  EXPECT_FALSE(program.Compile(chain + "1", scope));
  EXPECT_FALSE(program.Compile("x = " + std::string(100000, '!') + "1", scope));
  EXPECT_EQ(program.Error().reason, "code nests more than 128 levels deep");
}

TEST(MilkProgramTest, BlankCodeCompilesToNothing) {
  // Empty text, whitespace, comments and empty statements all compile to a program that runs and
  // creates no variable in the scope.
  for (const char* code : {"", "  \n\t", "// only a comment", "/* block */ ;;"}) {
    Scope scope;
    Program program;
    EXPECT_TRUE(program.Compile(code, scope)) << code;
    EXPECT_TRUE(program.IsCompiled());
    program.Run();
    EXPECT_EQ(scope.size(), 0u);
  }
}

TEST(MilkProgramTest, FailedCompileLeavesTheLastProgramNotRunning) {
  Scope scope;
  Program program;
  // Trace: the first run makes x 1; the failed compile discards x = x + 1, so the second Run does
  // nothing and x stays 1.
  ASSERT_TRUE(program.Compile("x = x + 1", scope));
  program.Run();
  EXPECT_FALSE(program.Compile("x = (", scope));
  program.Run();
  EXPECT_EQ(*scope.Cell("x"), 1);
}

}  // namespace
}  // namespace sondrel::milk

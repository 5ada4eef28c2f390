#include "expr/expression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/random.h"

// Counts every allocation of this test program, so that a test can prove that
// a call allocates nothing.
namespace {
std::atomic<long> gAllocations{0};
}  // namespace

// Not inlined, so that the compiler does not pair a new expression with free.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace sondrel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The value of x after one evaluation of `equation`.
float EvaluateX(const std::string& equation) {
  Expression expression;
  expression.Compile(equation);
  EXPECT_TRUE(expression.IsCompiled()) << equation << ": " << expression.Error().reason;
  expression.Evaluate();
  return expression.GetVariable("x");
}

// Table entry k: the sine or cosine of k * 6.2831855 / 1024, in double,
// rounded to single precision.
float SineEntry(int k) {
  return static_cast<float>(std::sin(k * static_cast<double>(6.2831855f) * 0.0009765625));
}
float CosineEntry(int k) {
  return static_cast<float>(std::cos(k * static_cast<double>(6.2831855f) * 0.0009765625));
}

struct ValueCase {
  std::string equation;
  float x;
};

void ExpectValues(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    const float x = EvaluateX(c.equation);
    if (std::isnan(c.x)) {
      EXPECT_TRUE(std::isnan(x)) << c.equation << " gave " << x;
    } else {
      EXPECT_EQ(x, c.x) << c.equation;
      EXPECT_EQ(std::signbit(x), std::signbit(c.x)) << c.equation;
    }
  }
}

// Operators over single-precision values: division and remainder by zero
// leave the left operand, comparisons yield differences.
TEST(Expression, Operators) {
  ExpectValues({
      {"x=5/0", 5},
      {"x=0/0", 0},
      {"x=7%0", 7},
      {"x=7%3", 1},
      {"x=-7%3", -1},
      {"x=7%-3", 1},
      {"x=7.5%2", 1.5f},
      {"x=-6%3", 0.0f},  // a - q * b: an exact zero is +0
      {"x=3>5", -2},
      {"x=3<5", 2},
      {"x=5<3", -2},
      {"x=-3{2", 2},
      {"x=-3}2", -3},
      {"x=2{-2", 2},
      {"x=2}-2", 2},
      {"x=-2^2", 4},
      {"x=2^3^2", 64},
      {"x=2^10", 1024},
      {"x=1+2*3", 7},
      {"x=(1+2)*3", 9},
      {"x=10-4-3", 3},
      {"x=1/3", 1.0f / 3.0f},
      {"x=0.1+0.2", 0.1f + 0.2f},  // rounded to single at every step
      {"x=16777216+1", 16777216},
      {"x=y+1", 1},  // a variable read before any assignment is 0
  });
}

// The remainder's quotient is a / b truncated in double precision, so the
// result keeps the sign of a and stays below |b|; a quotient beyond 32 bits
// still yields the true remainder.
TEST(Expression, RemainderEdges) {
  ExpectValues({
      {"x=1%0.1", static_cast<float>(1.0 - 9.0 * static_cast<double>(0.1f))},
      {"x=10000000000%3", 1},
      {"x=log(0)%2", std::nanf("")},
      {"x=5%log(0)", std::nanf("")},  // q is 0, and 0 times infinity is NaN
  });
}

// Every pair of a grid of operands gives a - q * b computed in double with q
// the truncated quotient, as the language defines "%": whole numbers (which
// take a shortcut) around the edges of its range, zeros of both signs,
// fractions and values past 2^24.
TEST(Expression, RemainderMatchesItsDefinitionOverAGrid) {
  const float values[] = {0.0f,         -0.0f,    1,     -1,     2,        -2,        3,
                          -3,           7,        -7,    10,     -10,      0.5f,      -2.5f,
                          1e-3f,        255,      65536, -65537, 16777215, -16777215, 16777216,
                          -16777216,    16777218, 3e9f,  -3e9f,  1e20f,    kInf,      -kInf,
                          std::nanf("")};
  Expression expression;
  expression.Compile("x=a%b");
  ASSERT_TRUE(expression.IsCompiled());
  for (const float a : values) {
    for (const float b : values) {
      expression.SetVariable("a", a);
      expression.SetVariable("b", b);
      expression.Evaluate();
      float expected = a;
      if (b != 0) {
        const double quotient = static_cast<double>(a) / b;
        const double q = (quotient > -2147483649.0 && quotient < 2147483648.0)
                             ? static_cast<double>(static_cast<int32_t>(quotient))
                             : std::trunc(quotient);
        expected = static_cast<float>(a - q * b);
      }
      const float x = expression.GetVariable("x");
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(x)) << a << " % " << b;
      } else {
        EXPECT_EQ(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(expected)) << a << " % " << b;
      }
    }
  }
}

// Infinities and NaN propagate as IEEE arithmetic gives them; NaN is not
// greater than 0.
TEST(Expression, InfinityAndNaN) {
  ExpectValues({
      {"x=log(0)", -kInf},
      {"x=-log(0)", kInf},
      {"x=log(0-1)", std::nanf("")},
      {"x=log(0)*0", std::nanf("")},
      {"x=1/log(0)", -0.0f},
      {"x=sign(log(0-1))", 0},
      {"x=if(log(0-1),1,2)", 2},
      {"c=log(0-1);x=if(c,1,2)", 2},  // the same test on a variable
      {"c=-log(0);x=if(c,1,2)", 1},
      {"c=0*(0-1);x=if(c,1,2)", 2},  // -0
      {"x=pow(0-8,1/3)", std::nanf("")},
      {"x=1000000^1000000", kInf},
      {"x=999999999999999999999999999999999999999999", kInf},
  });
}

// The functions of the table, including sine and cosine entries picked by the
// truncating index (one step is 2*pi/1024, -1 wraps to 1023).
TEST(Expression, Functions) {
  ExpectValues({
      {"x=sin(0)", 0},
      {"x=cos(0)", 1},
      {"x=sin(1.5707964)", SineEntry(255)},
      {"x=sin(-0.001)", SineEntry(0)},
      {"x=sin(-0.01)", SineEntry(1023)},
      {"x=cos(-0.01)", CosineEntry(1023)},
      {"x=cos(3.1415927)", CosineEntry(511)},
      {"x=abssin(-0.01)", std::fabs(SineEntry(1023))},
      {"x=abscos(3.1415927)", std::fabs(CosineEntry(511))},
      {"x=sin(6.2831855)", SineEntry(1023)},  // 1023.99999 truncates
      {"x=sin(6.2832)", SineEntry(0)},        // index 1024 wraps
      {"x=sin(0-1)", SineEntry(1024 - 162)},
      {"x=sin(100000000)", SineEntry(0)},  // index beyond 32 bits
      {"x=tan(1)", static_cast<float>(std::tan(1.0))},
      {"x=atan(1)", static_cast<float>(std::atan(1.0))},
      {"x=atan(log(0))", static_cast<float>(-std::atan(1.0) * 2)},
      {"x=abs(-2.5)", 2.5f},
      {"x=log(10)", static_cast<float>(std::log(10.0))},
      {"x=log10(1000)", 3},
      {"x=log10(2)", static_cast<float>(std::log(2.0) / std::log(10.0))},
      {"x=if(0,1,2)", 2},
      {"x=if(-1,1,2)", 2},
      {"x=if(0.001,1,2)", 1},
      {"x=sign(-0.5)", -1},
      {"x=sign(0)", 0},
      {"x=sign(3)", 1},
      {"x=min(2,2)", 2},
      {"x=max(2,2)", 2},
      {"x=min(3,-1)", -1},
      {"x=max(3,-1)", 3},
      {"x=equal(1,1.00005)", 1},
      {"x=equal(1,1.0002)", 0},
      {"x=equal(0,0.0001)", 1},  // 0.0001 in single precision is just below 0.0001
      {"x=equal(0,0.00011)", 0},
      {"x=below(1,1)", 0},
      {"x=above(1,1)", 0},
      {"x=below(1,2)", 1},
      {"x=above(2,1)", 1},
      {"x=pow(2,10)", 1024},
      {"x=pow(2,0.5)", static_cast<float>(std::sqrt(2.0))},
  });
  EXPECT_NEAR(EvaluateX("x=sin(-0.01)"), -0.0061, 0.0001);
  EXPECT_NEAR(EvaluateX("x=sin(1.5707964)"), 1.0, 0.0001);
}

// With the thread's generator seeded with 1 the first draws are 41 and 18467,
// so R = 41 * 65536 + 18467 = 2705443.
TEST(Expression, RandWithAFixedSeed) {
  const struct {
    const char* equation;
    float x;
  } cases[] = {
      {"x=rand(50)", 247843 / 8192.0f},          // R % 409600
      {"x=rand(-50)", 247843 / 8192.0f},         // the remainder follows R
      {"x=randn(50)", 247843 / 8192.0f - 50},    // R % 819200
      {"x=rand(100000000)", 2705443 / 8192.0f},  // n beyond 32 bits: R itself
      {"x=rand(0)", 0},
      {"x=rand(0.0001)", 0.0001f},  // n is 0: x itself
      {"x=randn(0.00005)", 0.00005f},
  };
  for (const auto& c : cases) {
    Expression expression;
    expression.Compile(c.equation);
    Random::Seed(1);
    expression.Evaluate();
    EXPECT_EQ(expression.GetVariable("x"), c.x) << c.equation;
  }
}

// Creating an Expression reseeds the calling thread's generator with the
// millisecond tick count.
TEST(Expression, CreationSeedsTheGeneratorWithTheTickCount) {
  Random::Seed(1);
  const uint32_t before = GetTickCount();
  Expression expression;
  const uint32_t after = GetTickCount();
  const uint32_t draw = Random::Draw();
  bool matched = false;
  for (uint32_t tick = before; tick != after + 1; ++tick) {
    Random::Seed(tick);
    matched = matched || Random::Draw() == draw;
  }
  EXPECT_TRUE(matched);
}

// rand(x) is a multiple of 1/8192 in [0, x); randn(x) lies in [-x, x).
TEST(Expression, RandRangesAndGranularity) {
  Expression expression;
  expression.Compile("a=rand(1);b=randn(1);c=rand(50);d=rand(-3)");
  Random::Seed(20240607);
  float lowestB = 1, highestB = -1;
  for (int i = 0; i < 5000; ++i) {
    expression.Evaluate();
    const float a = expression.GetVariable("a");
    const float b = expression.GetVariable("b");
    const float c = expression.GetVariable("c");
    const float d = expression.GetVariable("d");
    ASSERT_TRUE(a >= 0 && a < 1) << a;
    ASSERT_EQ(a * 8192, std::floor(a * 8192)) << a;
    ASSERT_TRUE(b >= -1 && b < 1) << b;
    ASSERT_EQ((b + 1) * 8192, std::floor((b + 1) * 8192)) << b;
    ASSERT_TRUE(c >= 0 && c < 50) << c;
    ASSERT_TRUE(d >= 0 && d < 3) << d;
    lowestB = std::min(lowestB, b);
    highestB = std::max(highestB, b);
  }
  EXPECT_LT(lowestB, -0.9f);  // both halves of the range occur
  EXPECT_GT(highestB, 0.9f);
}

// Every argument is computed on every evaluation, and a statement whose value
// is discarded still draws: after two draws the third one comes next.
TEST(Expression, DiscardedDrawsStillAdvanceTheGenerator) {
  for (const char* equation : {"rand(3)", "on=if(beat,rand(50),on-1)"}) {
    Expression expression;
    expression.Compile(equation);
    Random::Seed(1);
    expression.Evaluate();
    EXPECT_EQ(Random::Draw(), 6334u) << equation;
  }
  Expression expression;
  expression.Compile("rand(3)");
  expression.Evaluate();
  EXPECT_EQ(expression.Variables().size(), 0u);
}

// On-equation presets over successive frames, with the beat and impact that
// the layer sets before each evaluation.
TEST(Expression, PresetSequences) {
  struct Case {
    const char* equation;
    std::vector<float> beats;  // also the impact of each frame
    std::vector<float> on;
  };
  const Case cases[] = {
      {"on=if(t<1,1,0);t=(t+1)%3;", {0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 1}},
      {"on=if(t<1,1,0);t=(t+1)%10;", std::vector<float>(11, 0), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"on=if(once,0,1);once=1;", {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"on=if(on,0,1)", {0, 0, 0, 0}, {1, 0, 1, 0}},
      {"on=1", {0, 1}, {1, 1}},
      {"on=0", {0, 1}, {0, 0}},
      {"on=beat", {0, 1, 0.5f}, {0, 1, 0.5f}},
      {"on=impact", {0, 1, 0.5f}, {0, 1, 0.5f}},
      {"on=if(beat,0,1)", {0, 1, 0}, {1, 0, 1}},
      {"on=if(impact,0,1)", {0, 1, 0}, {1, 0, 1}},
      // Seeded with 1, the first rand(50) is 247843 / 8192.
      {"on=if(beat,rand(50),on-1)", {1, 0, 0}, {30.2542725f, 29.2542725f, 28.2542725f}},
      {"on=if(impact,rand(50),on-1)", {1, 0, 0}, {30.2542725f, 29.2542725f, 28.2542725f}},
      {"on=if(beat,-rand(50),on+1)", {1, 0, 0}, {-30.2542725f, -29.2542725f, -28.2542725f}},
      {"on=if(impact,-rand(50),on+1)", {1, 0}, {-30.2542725f, -29.2542725f}},
  };
  for (const Case& c : cases) {
    Expression expression;
    expression.Compile(c.equation);
    Random::Seed(1);
    std::vector<float> on;
    for (float beat : c.beats) {
      expression.SetVariable("beat", beat);
      expression.SetVariable("impact", beat);
      expression.Evaluate();
      on.push_back(expression.GetVariable("on"));
    }
    EXPECT_EQ(on, c.on) << c.equation;
  }
  // "Random": on is 0 or 1, and both occur.
  Expression random;
  random.Compile("on=if(rand(1)>.5,1,0)");
  int ones = 0;
  for (int i = 0; i < 200; ++i) {
    random.Evaluate();
    const float on = random.GetVariable("on");
    ASSERT_TRUE(on == 0 || on == 1);
    ones += on == 1;
  }
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 200);
}

// Variables outlive recompiles and failed compiles; a failed compile leaves
// the Expression inert.
TEST(Expression, VariablesSurviveRecompiling) {
  Expression expression;
  expression.Compile("t=t+1");
  for (int i = 0; i < 3; ++i) expression.Evaluate();
  expression.Compile("t=t*2");
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("t"), 6);

  expression.Compile("t=");
  EXPECT_FALSE(expression.IsCompiled());
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("t"), 6);

  expression.Compile("T=T-1");  // the same variable: the compiler lower-cases
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("t"), 5);
}

// SetVariable and GetVariable compare names byte for byte and create absent
// variables; the engine's names are lower case.
TEST(Expression, SetAndGetVariable) {
  Expression expression;
  EXPECT_EQ(expression.GetVariable("unknown"), 0);
  EXPECT_NE(expression.Variables().Find("unknown"), nullptr);
  expression.Compile("on=beat*2");
  expression.SetVariable("Beat", 5);  // not "beat"
  expression.SetVariable("beat", 1.5f);
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("on"), 3);
  EXPECT_EQ(expression.GetVariable("Beat"), 5);
  EXPECT_EQ(expression.Variables().size(), 4u);

  // A cell looked up once serves every later frame, before and after compiles.
  float* beat = expression.VariableCell("beat");
  float* fresh = expression.VariableCell("fresh");
  expression.Compile("on=beat+fresh");
  *beat = 2;
  *fresh = 0.25f;
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("on"), 2.25f);
  EXPECT_EQ(beat, expression.VariableCell("beat"));
}

// Compiled code keeps pointing at the right cells however many variables are
// added afterwards.
TEST(Expression, CellsDoNotMoveAsTheTableGrows) {
  Expression expression;
  expression.Compile("a=a+1;b=a*10");
  for (int i = 0; i < 5000; ++i) {
    std::string name = "v";  // appended, not "v" + ...: GCC 12 warns falsely on that form
    name += std::to_string(i);
    expression.SetVariable(name, float(i));
  }
  expression.Evaluate();
  expression.Evaluate();
  EXPECT_EQ(expression.GetVariable("a"), 2);
  EXPECT_EQ(expression.GetVariable("b"), 20);
  EXPECT_EQ(expression.GetVariable("v4999"), 4999);
}

TEST(Expression, EvaluateAllocatesNothing) {
  Expression expression;
  expression.Compile("on=if(beat,rand(50),on-1);t=(t+1)%3;x=sin(t)+log10(t)^2");
  expression.Evaluate();
  const long before = gAllocations.load();
  for (int i = 0; i < 100; ++i) expression.Evaluate();
  EXPECT_EQ(gAllocations.load(), before);
}

}  // namespace
}  // namespace sondrel

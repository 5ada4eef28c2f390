// kxvtool eval and kxvtool compile, run as the bundle's program: their output
// is read by external conformance tests and must stay exactly so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tests/kxvtool_runner.h"

namespace {

using sondrel::testing::RunKxvtool;
using Result = sondrel::testing::ToolRun;

// One line a frame: every variable in table order, "%.9g" values. With seed 1
// the generator's first draws are 41, 18467, 6334, 26500.
TEST(KxvtoolEval, PrintsTheVariablesOfEachFrame) {
  struct Case {
    std::vector<std::string> arguments;
    const char* out;
  };
  const Case cases[] = {
      {{"--frames", "4", "on=if(t<1,1,0);t=(t+1)%3;"}, "on=1 t=1\non=0 t=2\non=0 t=0\non=1 t=1\n"},
      {{"--seed", "1", "--frames", "2", "--set", "beat=1", "on=if(beat,rand(50),on-1)"},
       "on=30.2542725 beat=1\non=25.2348633 beat=1\n"},
      {{"--seed", "1", "--frames", "3", "--set", "beat=1", "--set", "beat=0",
        "on=if(beat,rand(50),on-1)"},
       "on=-1 beat=0\non=-2 beat=0\non=-3 beat=0\n"},
      {{"--frames", "3", "On=If(Once,0,1);once=1;"}, "on=1 once=1\non=0 once=1\non=0 once=1\n"},
      {{"--set", "b=2", "--set", "a=0.5", "--set", "zz=-1", "x=a+b"}, "x=2.5 a=0.5 b=2 zz=-1\n"},
      {{"x=1/3;y=7%0;z=3>5"}, "x=0.333333343 y=7 z=-2\n"},
      {{"--frames", "0", "x=1"}, ""},
      {{"rand(3)"}, "\n"},      // no variables: an empty line
      {{"--", "-x"}, "x=0\n"},  // an equation that starts with "-"
      {{"x=log(0)", "--frames", "2"}, "x=-inf\nx=-inf\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"eval"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result result = RunKxvtool(arguments);
    EXPECT_EQ(result.exitCode, 0) << c.arguments.back() << result.err;
    EXPECT_EQ(result.out, c.out) << c.arguments.back();
    EXPECT_EQ(result.err, "") << c.arguments.back();
  }
}

TEST(KxvtoolCompile, PrintsOneInstructionALine) {
  const Result result = RunKxvtool({"compile", "ON=if(beat,rand(50),on-1.05)"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "102 on\n101 beat\n100 50\n309\n101 on\n100 1.04999995\n202\n311\n400\n");
}

// Both commands exit 2 with the compiler's reason and column when the
// equation does not compile, printing nothing on stdout.
TEST(KxvtoolEvalAndCompile, ReportEquationsThatDoNotCompile) {
  struct Case {
    const char* equation;
    const char* err;
  };
  const Case cases[] = {
      {"on=1)", "kxvtool: equation does not compile: unexpected ')' (at column 5)\n"},
      {"on=if(beat,1)", "kxvtool: equation does not compile: if takes 3 arguments (at column 4)\n"},
      {"a=1;;b=2", "kxvtool: equation does not compile: empty statement (at column 5)\n"},
      {"", "kxvtool: equation does not compile: empty equation (at column 1)\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"eval", "compile"}) {
      const Result result = RunKxvtool({command, c.equation});
      EXPECT_EQ(result.exitCode, 2) << command << " " << c.equation;
      EXPECT_EQ(result.out, "") << command << " " << c.equation;
      EXPECT_EQ(result.err, c.err) << command << " " << c.equation;
    }
  }
}

// Usage errors say what is wrong and exit 2.
TEST(KxvtoolEval, RejectsBadArguments) {
  const std::vector<std::string> cases[] = {
      {"eval"},
      {"eval", "--frames", "-1", "x=1"},
      {"eval", "--frames", "x=1"},
      {"eval", "--seed", "4294967296", "x=1"},
      {"eval", "--set", "beat", "x=1"},
      {"eval", "--set", "=1", "x=1"},
      {"eval", "--set", "beat=one", "x=1"},
      {"eval", "--colour", "x=1"},
      {"eval", "x=1", "y=2"},
      {"compile"},
      {"compile", "x=1", "y=2"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const Result result = RunKxvtool(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments.back();
    EXPECT_EQ(result.out, "") << arguments.back();
    EXPECT_EQ(result.err.rfind("kxvtool: ", 0), 0u) << result.err;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "expr/milk_program.h"

namespace sondrel::milk {
namespace {

// Two threads run programs of their own scopes that draw random numbers.
TEST(MilkProgramThreadsTest, ProgramsOfDifferentScopesRunInParallel) {
  auto work = [](double* total) {
    Scope scope;
    Program program;
    ASSERT_TRUE(program.Compile("t = t + rand(100) + sin(t)", scope));
    for (int i = 0; i < 20000; ++i) program.Run();
    *total = *scope.Cell("t");
  };
  double first = 0;
  double second = 0;
  std::thread a(work, &first);
  std::thread b(work, &second);
  a.join();
  b.join();
  EXPECT_TRUE(std::isfinite(first));
  EXPECT_TRUE(std::isfinite(second));
}

}  // namespace
}  // namespace sondrel::milk

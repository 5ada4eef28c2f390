#include "platform/clock.h"

#include <gtest/gtest.h>

namespace sondrel {
namespace {

TEST(Clock, SleepAdvancesTheTickCount) {
  const uint32_t before = GetTickCount();
  Sleep(20);
  const uint32_t elapsed = GetTickCount() - before;  // wraps like the system's
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 2000u);
}

}  // namespace
}  // namespace sondrel

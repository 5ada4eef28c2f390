// The number parsing that kxvtool's commands share, called directly: the
// edges that strtoull would let through (blanks, signs, a 0x, wrap-around)
// must each be refused.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/kxvtool/arguments.h"

namespace sondrel::kxvtool {
namespace {

TEST(ParseUnsignedTest, TakesTheWholeTextInItsBaseUpToTheBound) {
  struct Case {
    const char* text;
    int base;
    uint64_t high;
    bool accepted;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", 10, 0, true, 0},
      {"007", 10, UINT32_MAX, true, 7},
      {"4294967295", 10, UINT32_MAX, true, UINT32_MAX},
      {"4294967296", 10, UINT32_MAX, false, 0},
      {"2147483648", 10, INT32_MAX, false, 0},
      {"18446744073709551615", 10, UINT64_MAX, true, UINT64_MAX},
      // one past the largest: refused, not wrapped round to 0
      {"18446744073709551616", 10, UINT64_MAX, false, 0},
      {"99999999999999999999999", 10, UINT64_MAX, false, 0},
      {"ffffFFFF", 16, UINT32_MAX, true, UINT32_MAX},
      {"100000000", 16, UINT32_MAX, false, 0},
      {"ffffffffffffffff", 16, UINT64_MAX, true, UINT64_MAX},
      {"10000000000000000", 16, UINT64_MAX, false, 0},
      // nothing but digits of the base
      {"", 10, UINT64_MAX, false, 0},
      {"-1", 10, UINT64_MAX, false, 0},
      {"-0", 10, UINT64_MAX, false, 0},
      {"+1", 10, UINT64_MAX, false, 0},
      {" 1", 10, UINT64_MAX, false, 0},
      {"\t1", 10, UINT64_MAX, false, 0},
      {"1 ", 10, UINT64_MAX, false, 0},
      {"12abc", 10, UINT64_MAX, false, 0},
      {"1e3", 10, UINT64_MAX, false, 0},
      {"ff", 10, UINT64_MAX, false, 0},
      {"0x10", 10, UINT64_MAX, false, 0},
      {"0x10", 16, UINT64_MAX, false, 0},  // a prefix is the caller's to strip
      {"fg", 16, UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(ParseUnsigned(c.text, c.base, c.high, &value), c.accepted) << "'" << c.text << "'";
    // A refused text leaves the value as it was.
    EXPECT_EQ(value, c.accepted ? c.value : 12345u) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace sondrel::kxvtool

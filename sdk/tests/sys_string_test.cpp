// System strings: the allocation layout that both sides of the plug-in
// boundary rely on, and the UTF-8 / UTF-16 conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sondrel/sys_string.h"

namespace {

// The 4 bytes before the text hold its byte length, little-endian; a 16-bit
// NUL follows the text; embedded NULs survive.
TEST(SysString, LayoutAndLength) {
  const char16_t text[] = {u'a', u'\0', u'b'};
  SysString s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  unsigned char prefix[4];
  std::memcpy(prefix, reinterpret_cast<unsigned char*>(s) - 4, 4);
  EXPECT_EQ(prefix[0], 6);
  EXPECT_EQ(prefix[1] | prefix[2] | prefix[3], 0);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[1], u'\0');
  EXPECT_EQ(s[2], u'b');
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  SysString t = SysAllocString(u"Hello");
  EXPECT_EQ(SysStringLen(t), 5u);
  EXPECT_EQ(std::u16string(t), u"Hello");
  SysFreeString(t);

  SysString zeros = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0);
  SysFreeString(zeros);
}

// Null is the empty string everywhere; lengths that cannot be prefixed fail.
TEST(SysString, NullAndLimits) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysAllocStringFromUtf8(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringToUtf8(nullptr), "");
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  SysString empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// UTF-8 into a system string and back, including characters outside the
// basic plane (surrogate pairs) and an embedded NUL.
TEST(SysString, Utf8RoundTrip) {
  const std::string cases[] = {
      "",
      "OnEquation",
      "caf\xC3\xA9 \xE2\x82\xAC",                            // é €
      "\xF0\x9F\x8E\xB5 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",  // U+1F3B5 U+10000 U+10FFFF
      std::string("a\0b", 3),
  };
  for (const std::string& utf8 : cases) {
    SysString s = SysAllocStringFromUtf8Len(utf8.data(), utf8.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringToUtf8(s), utf8);
    SysFreeString(s);
  }
  SysString music = SysAllocStringFromUtf8("\xF0\x9F\x8E\xB5");
  ASSERT_EQ(SysStringLen(music), 2u);
  EXPECT_EQ(music[0], 0xD83C);
  EXPECT_EQ(music[1], 0xDFB5);
  SysFreeString(music);
}

// Malformed UTF-8: one U+FFFD per maximal ill-formed subsequence, and the
// following valid text kept.
TEST(SysString, MalformedUtf8BecomesReplacement) {
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                            // stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\xFF", u"\uFFFD\uFFFD"},                      // bytes never used
      {"\xE2\x82z", u"\uFFFDz"},                          // cut sequence, then text
      {"ok\xF0\x9F\x8E", u"ok\uFFFD"},                    // cut at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SondrelUtf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  }
}

// Unpaired surrogates in UTF-16 become U+FFFD in UTF-8.
TEST(SysString, UnpairedSurrogatesBecomeReplacement) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {std::u16string(1, char16_t(0xD83C)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDFB5), u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{char16_t(0xD83C), u'x'}, "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SondrelUtf16ToUtf8(c.utf16), c.utf8);
  }
}

// Into a caller's buffer: cut at the buffer, never inside a character, always
// terminated; the result is the whole length as with snprintf.
TEST(SysString, Utf8IntoBuffer) {
  SysString s = SysAllocStringFromUtf8("ab\xE2\x82\xAC");  // "ab€", 5 bytes
  const struct {
    size_t size;
    const char* expected;
  } cases[] = {
      {16, "ab\xE2\x82\xAC"}, {6, "ab\xE2\x82\xAC"}, {5, "ab"}, {3, "ab"}, {2, "a"}, {1, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(SysStringToUtf8Buffer(s, buffer, c.size), 5u);
    EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
    if (c.size < sizeof buffer) {
      EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer";
    }
  }
  EXPECT_EQ(SysStringToUtf8Buffer(s, nullptr, 0), 5u);
  SysFreeString(s);
}

}  // namespace

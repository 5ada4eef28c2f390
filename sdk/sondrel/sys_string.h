// System strings: the length-prefixed UTF-16 strings that cross the plug-in
// boundary (the three texts of a property entry), with UTF-8 conversions.
//
// Layout of one allocation: a 4-byte little-endian byte length (the text only,
// without the terminator), the UTF-16 text, a 16-bit NUL. A SysString points at
// the text, so it also reads as a NUL-terminated char16_t string. Everything
// here is inline and allocates with malloc, so either side of the boundary may
// free what the other side allocated. Any thread; no shared state.
//
// UTF-8 is the 8-bit text of the system. Malformed UTF-8 (stray continuation
// bytes, overlong forms, surrogates, values past U+10FFFF, cut sequences) and
// unpaired UTF-16 surrogates convert to U+FFFD, one per maximal ill-formed
// subsequence; conversion never fails for bad text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// A system string: the text of a length-prefixed allocation, or null. Null is
// a valid empty string for every function below.
typedef char16_t* SysString;

// ===== Allocation ==========================================================

// A copy of `length` UTF-16 units at `text` (embedded NULs kept), or `length`
// zero units when `text` is null. Null when memory runs out or the byte length
// does not fit the 32-bit prefix. Free with SysFreeString.
inline SysString SysAllocStringLen(const char16_t* text, uint32_t length) {
  constexpr uint32_t kMaxLength =
      (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t);
  if (length > kMaxLength) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
  auto* block =
      static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + size_t{bytes} + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  const unsigned char prefix[4] = {
      static_cast<unsigned char>(bytes), static_cast<unsigned char>(bytes >> 8),
      static_cast<unsigned char>(bytes >> 16), static_cast<unsigned char>(bytes >> 24)};
  std::memcpy(block, prefix, sizeof prefix);
  auto* result = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text != nullptr) {
    std::memcpy(result, text, bytes);
  } else {
    std::memset(result, 0, bytes);
  }
  result[length] = u'\0';
  return result;
}

// A copy of the NUL-terminated `text`; null when `text` is null or memory runs
// out.
inline SysString SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

// Frees a string from any SysAlloc* function; null is ignored.
inline void SysFreeString(SysString text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

// Length of the text in bytes, from the prefix; 0 for null.
inline uint32_t SysStringByteLen(const char16_t* text) {
  if (text == nullptr) return 0;
  const auto* prefix = reinterpret_cast<const unsigned char*>(text) - sizeof(uint32_t);
  return uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 | uint32_t{prefix[2]} << 16 |
         uint32_t{prefix[3]} << 24;
}

// Length of the text in UTF-16 units, from the prefix; 0 for null.
inline uint32_t SysStringLen(const char16_t* text) {
  return SysStringByteLen(text) / static_cast<uint32_t>(sizeof(char16_t));
}

// ===== UTF-8 and UTF-16 ====================================================

constexpr char32_t kSondrelReplacementChar = 0xFFFD;

// Decodes one code point at `*pos` (before `end`), advancing `*pos` past it.
// A malformed sequence yields U+FFFD and advances past its maximal ill-formed
// prefix (at least one byte). `*pos` must be before `end`.
inline char32_t SondrelDecodeUtf8(const unsigned char** pos, const unsigned char* end) {
  const unsigned char* p = *pos;
  const unsigned char lead = *p++;
  if (lead < 0x80) {
    *pos = p;
    return lead;
  }
  int trail;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first trail byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    *pos = p;
    return kSondrelReplacementChar;
  }
  for (int i = 0; i < trail; ++i) {
    if (p == end || *p < low || *p > high) {
      *pos = p;
      return kSondrelReplacementChar;
    }
    value = value << 6 | (*p++ & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  *pos = p;
  return value;
}

// Appends `code` (at most U+10FFFF, no surrogate) as UTF-8.
inline void SondrelAppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-8 to UTF-16; malformed input becomes U+FFFD.
inline std::u16string SondrelUtf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p != end) {
    const char32_t code = SondrelDecodeUtf8(&p, end);
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string SondrelUtf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t code = utf16[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kSondrelReplacementChar;
    }
    SondrelAppendUtf8(out, code);
  }
  return out;
}

// A system string holding `bytes` bytes of UTF-8 at `utf8`; null when `utf8`
// is null or memory runs out.
inline SysString SysAllocStringFromUtf8Len(const char* utf8, size_t bytes) {
  if (utf8 == nullptr) return nullptr;
  const std::u16string text = SondrelUtf8ToUtf16(std::string_view(utf8, bytes));
  if (text.size() > UINT32_MAX) return nullptr;
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

// A system string of the NUL-terminated UTF-8 `utf8`; null when `utf8` is
// null or memory runs out.
inline SysString SysAllocStringFromUtf8(const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  return SysAllocStringFromUtf8Len(utf8, std::strlen(utf8));
}

// The whole text (by its prefix, embedded NULs kept) as UTF-8; "" for null.
inline std::string SysStringToUtf8(const char16_t* text) {
  return SondrelUtf16ToUtf8(std::u16string_view(text == nullptr ? u"" : text, SysStringLen(text)));
}

// Writes the text as NUL-terminated UTF-8 into `buffer` of `size` bytes,
// cut at the buffer but never inside a character. Returns the length of the
// whole UTF-8 text without the NUL, as snprintf does: the text was cut when
// the result is `size` or more. Nothing is written when `size` is 0.
inline size_t SysStringToUtf8Buffer(const char16_t* text, char* buffer, size_t size) {
  const std::string utf8 = SysStringToUtf8(text);
  if (size == 0) return utf8.size();
  size_t keep = utf8.size() < size ? utf8.size() : size - 1;
  if (keep < utf8.size()) {
    while (keep > 0 && (static_cast<unsigned char>(utf8[keep]) & 0xC0) == 0x80) --keep;
  }
  std::memcpy(buffer, utf8.data(), keep);
  buffer[keep] = '\0';
  return utf8.size();
}

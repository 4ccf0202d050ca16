// Small text helpers the layers share: ASCII case, replacing, and reading UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ddns::util {

// `s` with A-Z as a-z; every other byte unchanged.
std::string lower(std::string_view s);

// Replaces every occurrence of `from` in `text` by `to`, left to right; the text put
// in is not searched again. An empty `from` changes nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// Length of the valid UTF-8 sequence of two to four bytes at s[i], with its code point
// in `code`; 0 when none starts there (an ASCII byte, a stray or cut byte, an overlong
// form, a surrogate, a code point past U+10FFFF).
std::size_t decodeUtf8(std::string_view s, std::size_t i, unsigned& code);

// The hex digit of `value` (0 to 15): upper case (0-9A-F), or lower case.
inline char hexDigit(unsigned value, bool upper) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  const char digit = kHexDigits[value & 0xF];
  return upper ? digit : static_cast<char>(digit | 0x20);  // 'A' | 0x20 is 'a'; digits keep the bit
}

// Appends "\uHHHH" (lower-case hex) for a code point of the Basic Multilingual Plane.
void appendCodeEscape(std::string& out, unsigned code);

}  // namespace ddns::util

// Small text helpers the layers share: ASCII case, white space, replacing, and reading UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ddns::util {

// `s` with A-Z as a-z; every other byte unchanged.
std::string lower(std::string_view s);

// The sets of white space the readers of the program accept; each caller names the
// set it reads.
inline constexpr std::string_view kBlanks = " \t";                  // space and tab
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";  // and CR, LF: JSON's white space
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";     // C's isspace in the "C" locale

// True when `c` is one of the characters of `set`. `c` is a char or a byte read as an
// int (EOF and bytes past ASCII are in no set).
constexpr bool isSpace(int c, std::string_view set) {
  return c > 0 && c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// `s` without the characters of `set` at its start, or at its end.
std::string_view trimFront(std::string_view s, std::string_view set);
std::string_view trimBack(std::string_view s, std::string_view set);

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

// Printing outside text: every control escaped, nothing else touched, long texts cut.
#include "util/printable.h"

#include <gtest/gtest.h>

namespace ddns::util {
namespace {

TEST(Printable, Table) {
  struct Case {
    std::string in, out;
    // Counts input bytes before escaping: with limit 1, three newlines keep one, written as four
    // characters, and the note reports 2 bytes cut.
    std::size_t limit = kPrintableLimit;
  } cases[] = {
      {"Forbidden.RAM", "Forbidden.RAM"},
      {"", ""},
      {"h\xc3\xa9llo \xe2\x9c\x93 \xe4\xb8\xad\xf0\x9f\x98\x80", "h\xc3\xa9llo \xe2\x9c\x93 \xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b" "31m \xc2\x80", "c1 \\u0085 \\u009b31m \\u0080"},
      {"\xc2\xa0 is no control", "\xc2\xa0 is no control"},
      {"lines \xe2\x80\xa8 \xe2\x80\xa9 bidi \xe2\x80\xae \xe2\x81\xa6", "lines \\u2028 \\u2029 bidi \\u202e \\u2066"},
      {"raw c1 \x9b" "31m", "raw c1 \\x9b31m"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf surrogate \xed\xa0\x80 too high \xf4\x90\x80\x80",
       "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80 too high \\xf4\\x90\\x80\\x80"},
      {"back\\slash \\x1b", "back\\\\slash \\\\x1b"},
      {std::string(600, 'a'), std::string(512, 'a') + "...[88 bytes cut]"},
      {"ab\xe2\x9c\x93", "ab...[3 bytes cut]", 4},  // never half a character
      {"ab\xe2\x9c\x93", "ab\xe2\x9c\x93", 5},
      {"\n\n\n", "\\x0a...[2 bytes cut]", 1},
      {"abc\x01", "ab...[2 bytes cut]", 2},
      {"abc", "...[3 bytes cut]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in, c.limit), c.out) << c.in;
}

}  // namespace
}  // namespace ddns::util

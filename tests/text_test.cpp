// The white space the readers share: each set trims only its own characters, and no
// byte past ASCII, NUL or EOF is ever white space.
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ddns::util {
namespace {

TEST(WhiteSpace, EachSetTrimsOnlyItsOwnCharacters) {
  struct Case {
    std::string in;
    std::string_view set;
    std::string front, back;  // trimFront and trimBack of `in`
  } cases[] = {
      {" \t x \t ", kBlanks, "x \t ", " \t x"},
      {"\r\n x \r\n", kBlanks, "\r\n x \r\n", "\r\n x \r\n"},
      {"\r\n x \r\n", kBlanksAndLineEnds, "x \r\n", "\r\n x"},
      {"\v\f x \v\f", kBlanksAndLineEnds, "\v\f x \v\f", "\v\f x \v\f"},
      {"\v\f\r\n\t x \t\r\n\f\v", kAsciiSpace, "x \t\r\n\f\v", "\v\f\r\n\t x"},
      {"\xa0x\xa0", kAsciiSpace, "\xa0x\xa0", "\xa0x\xa0"},                // no-break space in Latin-1
      {"\xc2\xa0x\xc2\xa0", kAsciiSpace, "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // and in UTF-8
      {std::string("\0x\0", 3), kAsciiSpace, std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {" \t\r\n", kAsciiSpace, "", ""},
      {"", kAsciiSpace, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trimFront(c.in, c.set), c.front);
    EXPECT_EQ(trimBack(c.in, c.set), c.back);
  }
  // A byte read as an int: EOF and bytes past ASCII are in no set.
  for (const int c : {EOF, 0, 0xA0, 0xFF, 0x100}) EXPECT_FALSE(isSpace(c, kAsciiSpace)) << c;
  EXPECT_TRUE(isSpace('\r', kBlanksAndLineEnds));
  EXPECT_FALSE(isSpace('\v', kBlanksAndLineEnds));
}

}  // namespace
}  // namespace ddns::util

// Texts from outside made safe to print on a terminal or in a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ddns::util {

// `text` with every control character (C0, DEL, and C1 both as a raw byte and as
// UTF-8), every byte that is not part of valid UTF-8, and the backslash written as
// visible escapes ("\x1b", "\xc2\x9b", "\\"). Longer than `limit` bytes, it is cut
// (never inside a character) and ends in "...".
std::string printable(std::string_view text, std::size_t limit = 256);

}  // namespace ddns::util

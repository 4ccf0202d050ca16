// Text that came from outside (an API answer, an environment value, a library's
// error text) made safe to print on a terminal or into a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ddns::util {

// Past this many bytes of input a text is cut.
inline constexpr std::size_t kPrintableLimit = 512;

// `text` with every byte that could steer a terminal or forge a line written as a
// visible escape: C0 controls (line breaks included) and DEL as "\xHH", C1 controls
// and the Unicode line, paragraph and bidirectional-override characters as "\uHHHH",
// a byte that is no part of valid UTF-8 as "\xHH", and the backslash itself as "\\",
// so that every escape is unambiguous. Everything else passes unchanged. A text
// longer than `limit` bytes is cut at a character boundary and ends in
// "...[N bytes cut]".
std::string printable(std::string_view text, std::size_t limit = kPrintableLimit);

// A file's path with the same escapes, cut only past the length of the longest path
// the system opens, so that an ordinary path prints as it is.
inline constexpr std::size_t kPathLimit = 4096;
std::string printablePath(std::string_view path);

}  // namespace ddns::util

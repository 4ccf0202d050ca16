// Paths as the program reads them: cleaned, resolved, split, and the executable's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ddns::util {

// Lexical clean-up: no repeated separators, no "." elements, ".." removes the
// element before it, no trailing separator except for the root; "" becomes ".".
std::string cleanPath(std::string_view path);

// Follows every symbolic link in `path`, component by component (at most 255),
// and cleans the result. A relative path stays relative. Fails (none) when a
// component does not exist or cannot be examined.
std::optional<std::string> resolvePath(std::string_view path);

// The directory part of `path` as written: "." when it holds no "/", "/" for a name
// in the root directory.
std::string directoryOf(const std::string& path);

// The last element of `path`: everything after its last "/".
std::string fileNameOf(const std::string& path);

// The executable's path as /proc/self/exe names it, or the text saying why it
// cannot be read ("readlink /proc/self/exe: <reason>").
struct ExecutablePath {
  std::optional<std::string> path;
  std::string error;
};
ExecutablePath readExecutablePath();

}  // namespace ddns::util

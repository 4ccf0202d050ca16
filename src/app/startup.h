// Finding the base directory, where config.json and database.json live, and
// the local time stamps the program prints and stores.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ddns {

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

// The directory the program's files live in, for the executable at `exePath` and the
// temporary directory `tempDir` (TEMP, else TMP).
std::string baseDirectory(const std::string& exePath, const std::string& tempDir);

// The directory of the executable at `exePath`, resolved; "" when it does not resolve.
std::string executableDirectory(const std::string& exePath);

// The temporary directory `tempDir` resolved; "" when it does not resolve.
std::string tempDirectory(const std::string& tempDir);

// The source directory the program was built from, or "".
std::string sourceDirectory();

// The base directory for a given executable directory and temporary-directory
// text: the build-time source directory when the executable lies in the
// temporary directory (a program built and run from there), else `exeDir`.
std::string chooseBaseDir(const std::string& exeDir, const std::string& tmpDir,
                          const std::string& sourceDir);

// A strftime layout for a letter pattern: Y y m d H g i s become year, two-digit
// year, month, day, hour (24 h), hour (12 h), minute and second.
std::string strftimeLayout(std::string_view pattern);

// The local time `t` formatted with a strftimeLayout layout.
std::string formatTime(const std::string& layout, std::time_t t);

// The current local time as "YYYY-MM-DD HH:MM:SS".
std::string timestampNow();

}  // namespace ddns

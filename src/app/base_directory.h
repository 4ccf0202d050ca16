// Finding the base directory, where config.json and database.json live.
#pragma once

#include <string>

namespace ddns {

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

}  // namespace ddns

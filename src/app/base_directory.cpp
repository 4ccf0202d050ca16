#include "app/base_directory.h"

#include "util/paths.h"

namespace ddns {

std::string executableDirectory(const std::string& exePath) {
  return util::resolvePath(util::cleanPath(util::directoryOf(exePath))).value_or("");
}

std::string tempDirectory(const std::string& tempDir) { return util::resolvePath(tempDir).value_or(""); }

std::string sourceDirectory() {
#ifdef DDNS_SOURCE_DIR
  return util::cleanPath(DDNS_SOURCE_DIR);
#else
  return "";
#endif
}

std::string chooseBaseDir(const std::string& exeDir, const std::string& tmpDir,
                          const std::string& sourceDir) {
  // Only a real temporary directory counts ("" and "." would match anything),
  // and only when the executable lies in it, not when its text merely occurs.
  if (tmpDir.empty() || tmpDir == ".") return exeDir;
  const bool inside = exeDir == tmpDir ||
                      (exeDir.starts_with(tmpDir) &&
                       (tmpDir.back() == '/' || exeDir[tmpDir.size()] == '/'));
  return inside ? sourceDir : exeDir;
}

std::string baseDirectory(const std::string& exePath, const std::string& tempDir) {
  const std::string exeDir = executableDirectory(exePath);
  return chooseBaseDir(exeDir, tempDirectory(tempDir), sourceDirectory());
}

}  // namespace ddns

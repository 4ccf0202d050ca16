// The command line: what a run is asked to do, and where its two files are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ddns {

struct Options {
  std::optional<std::string> configPath;  // --config FILE; none: config.json in the base directory
  std::optional<std::string> statePath;   // --state FILE; none: database.json in the base directory
  bool check = false;    // --check: report what a run would do, change nothing
  bool verify = false;   // --verify: confirm each record at the service in every pass
  bool verbose = false;  // --verbose / -v: one line per step on standard error
  bool help = false;     // --help / -h
  bool version = false;  // --version / -V
};

struct ParsedOptions {
  Options options;
  std::optional<std::string> error;  // one line naming what was wrong, without the line break
};

// Reads argv[1..argc-1]. "--config=FILE" and "--state=FILE" work too; a later
// occurrence of an option replaces an earlier one.
ParsedOptions parseOptions(int argc, const char* const* argv);

// The text --help prints.
std::string usageText();

// "ddns-sync VERSION".
std::string versionText();

// The hint that follows a command-line error.
inline constexpr std::string_view kUsageHint = "see 'ddns-sync --help'";

}  // namespace ddns

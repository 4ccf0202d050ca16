/*
 * Parses the command line into flags and two optional file names, and builds the help and version
 * texts. Parsing acts on nothing and prints nothing: it stops at the first error and returns it as
 * text, and the caller decides what the flags lead to. The help text repeats the options and exit
 * statuses by hand, so a change to either must be made there too.
 */
#include "app/options.h"

#include "util/printable.h"

#ifndef DDNS_VERSION
#error "DDNS_VERSION must be set by the build"
#endif

#ifdef DDNS_SMALL_BUILD
#include <ares_version.h>
#include <curl/curlver.h>
#include <openssl/opensslv.h>
#include <zlib.h>
#endif

namespace ddns {
namespace {

// The argument as it may appear in a message: quoted, control bytes escaped, long ones cut.
std::string quoted(std::string_view arg) { return "'" + util::printable(arg) + "'"; }

}  // namespace

ParsedOptions parseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  // Returns a copy of the result with `error` set. Options read before the faulty argument stay
  // filled in, so the caller must look at `error` first.
  const auto fail = [&](std::string message) {
    parsed.error = "ddns-sync: " + message + "; " + std::string(kUsageHint);
    return parsed;
  };
  // Starts at 1 because argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Options that take a file name: "--config FILE" or "--config=FILE".
    std::optional<std::string>* target = nullptr;
    std::string_view name;
    for (const auto& [optName, slot] : {std::pair{std::string_view("--config"), &o.configPath},
                                        std::pair{std::string_view("--state"), &o.statePath}}) {
      // The character after the name must be "=", so "--configs" does not match and ends as an
      // unknown option.
      if (arg == optName || (arg.starts_with(optName) && arg.size() > optName.size() &&
                             arg[optName.size()] == '=')) {
        target = slot;
        name = optName;
      }
    }
    if (target) {
      std::string_view value;
      if (arg.size() > name.size()) {
        // The +1 skips the "=": "--state=a=b" gives "a=b", since only the first one separates.
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        // The increment consumes the value so that the loop does not read it as an option. It is
        // taken whatever it looks like: "--config --check" names a file "--check" and does not set
        // the check flag.
        value = argv[++i];
      } else {
        return fail("option " + std::string(name) + " needs a file name");
      }
      // Catches "--config=" as well as an empty separate argument, so a path that is set is never
      // empty.
      if (value.empty()) return fail("option " + std::string(name) + " needs a file name");
      *target = std::string(value);
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--verify") {
      o.verify = true;
    } else if (arg == "--verbose" || arg == "-v") {
      o.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after the help and version flags, so a wrong argument later in the line is
      // still an error.
      o.help = true;
    } else if (arg == "--version" || arg == "-V") {
      o.version = true;
    } else if (arg.starts_with("-") && arg != "-") {
      // Short options cannot be joined: "-vh" is unknown. A lone "-" falls through to the
      // unexpected arguments.
      return fail("unknown option " + quoted(arg));
    } else {
      return fail("unexpected argument " + quoted(arg));
    }
  }
  return parsed;
}

std::string usageText() {
  return "Usage: ddns-sync [OPTION]...\n"
         "Keeps the A and AAAA records of one host name pointed at this machine's public\n"
         "addresses, as config.json says; keeps its state in database.json.\n"
         "\n"
         "  --config FILE  read the settings from FILE instead of config.json in the\n"
         "                 program's directory\n"
         "  --state FILE   keep the state in FILE instead of database.json in the\n"
         "                 program's directory\n"
         "  --check        check the settings, the service and the lookups, and show what\n"
         "                 a run would do; change nothing\n"
         "  --verify       in every pass, confirm each record at the service and set it\n"
         "                 back when it differs, even when the address is unchanged\n"
         "  -v, --verbose  write one line per step to standard error\n"
         "  -h, --help     show this help and end\n"
         "  -V, --version  show the version and end\n"
         "\n"
         "Exit status: 0 all records hold the current addresses; 1 the program's own path\n"
         "cannot be read; 2 a file is missing or does not decode; 3 a record is not known\n"
         "to be up to date; 64 wrong command line; 75 another run is using the state.\n";
}

// The small build names the libraries linked into it, with the Debian sources they were built from: it
// gets their fixes only by being built again. (The ordinary build loads the system's own.)
std::string versionText() {
  // The pieces are joined at compile time, so each macro here must expand to a string literal. The
  // semicolon stands after the #endif to close the statement in both builds.
  return "ddns-sync " DDNS_VERSION "\n"
#ifdef DDNS_SMALL_BUILD
         "built in: " OPENSSL_VERSION_TEXT " (Debian source " DDNS_SOURCE_OPENSSL ")\n"
         "built in: libcurl " LIBCURL_VERSION " (Debian source " DDNS_SOURCE_CURL ")\n"
         "built in: c-ares " ARES_VERSION_STR " (Debian source " DDNS_SOURCE_CARES ")\n"
         "built in: zlib " ZLIB_VERSION " (Debian source " DDNS_SOURCE_ZLIB ")\n"
#endif
      ;
}

}  // namespace ddns

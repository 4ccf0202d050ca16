// ddns-sync: keeps the A and AAAA records of one host name pointed at this
// machine's public addresses. Reads config.json and database.json (beside the
// executable unless the command line names them), runs a fixed number of passes
// and ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/check.h"
#include "app/env_settings.h"
#include "app/options.h"
#include "app/output.h"
#include "app/pass.h"
#include "app/records.h"
#include "app/run_lock.h"
#include "app/startup.h"
#include "fields/json_decode.h"
#include "util/diag.h"
#include "util/printable.h"
#include "util/verbose.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Exit status when config.json or database.json is missing, unreadable or does not decode.
constexpr int kFileProblem = 2;

// Opens `path` for reading without ever waiting: a FIFO opened for reading blocks
// until a writer comes, so the open does not wait and a FIFO or a device is never
// read (see `special`). Sets `err` to errno when the open fails.
File openForReading(const std::string& path, int& err, bool& special) {
  err = 0;
  special = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    // A directory is read like a file and fails with the system's own reason.
    special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (!special) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  File f(::fdopen(fd, "r"));
  if (!f) {
    err = errno;
    ::close(fd);
  }
  return f;
}

template <class T>
ddns::fields::DecodeResult decodeFile(std::FILE* file, bool special, const std::string& path, T& record) {
  if (!special) return ddns::fields::DecodeStream(file, path, record);
  ddns::fields::DecodeResult r;
  r.error = "read " + path + ": not a regular file";
  r.syntax = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ddns;
  // A failed write (broken connection, file size limit) must come back as an
  // error from the call, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const ParsedOptions parsed = parseOptions(argc, argv);
  if (parsed.error) {
    util::writeAll(STDERR_FILENO, *parsed.error + "\n");
    return kExitUsage;
  }
  const Options& options = parsed.options;
  if (options.help) {
    printMessage(usageText());
    return 0;
  }
  if (options.version) {
    printMessage(versionText());
    return 0;
  }
  util::setVerbose(options.verbose);
  const EnvSettings env = readEnvSettings();
  util::setJournalStream(env.journalStream);

  // The base directory is looked for only when a file is not named on the command line.
  std::string sRunPath;
  if (!options.configPath || !options.statePath) {
    const ExecutablePath exe = readExecutablePath();
    if (!exe.path) {
      util::diagnosticFailure(exe.error);
      return 1;
    }
    sRunPath = GetCurrentAbPath(*exe.path, env.tempDir);
  }
  const std::string sConfigPath = options.configPath.value_or(sRunPath + "/config.json");
  const std::string sDatabasePath = options.statePath.value_or(sRunPath + "/database.json");

  // Held until the program ends, over the opening and reading of both files, so
  // that no other run replaces the state between reading and writing it. A check
  // changes nothing and takes no lock.
  RunLock lock;
  if (!options.check && lock.acquire(sDatabasePath) == RunLock::Result::Busy) {
    util::diagnosticWarning("another run is using " + util::printable(sDatabasePath) + " (it holds " +
                            util::printable(lock.lockedPath()) + "); this run ends");
    return kExitBusy;
  }

  // Declared in this order, the state file is closed first, then the config file.
  int configErrno = 0, databaseErrno = 0;
  bool configSpecial = false, databaseSpecial = false;
  File oFileConfig = openForReading(sConfigPath, configErrno, configSpecial);
  File oFileDatabase = openForReading(sDatabasePath, databaseErrno, databaseSpecial);

  if (!oFileConfig || !oFileDatabase) {
    const bool missing = configErrno == ENOENT || databaseErrno == ENOENT;
    printFailure(std::string(missing ? "Config file is not Exist: " : "Config file error: ") + "\n" +
                 sConfigPath + "\n" + sDatabasePath + "\n");
    return kFileProblem;
  }

  Config conf;
  Database db;
  const auto configResult = decodeFile(oFileConfig.get(), configSpecial, sConfigPath, conf);
  const auto databaseResult = decodeFile(oFileDatabase.get(), databaseSpecial, sDatabasePath, db);
  if (!configResult || !databaseResult) {
    const auto& failed = !configResult ? configResult : databaseResult;
    printFailure("Json decode failed. " + *failed.error + "\n");
    return kFileProblem;
  }
  if (options.check) return runCheck(conf, db, {sConfigPath, sDatabasePath, oFileConfig.get(), options.verify}, env);
  return runUpdateCycle(conf, db, sDatabasePath, env, {options.verify});
}

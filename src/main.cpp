// ddns-sync: keeps the A and AAAA records of one host name pointed at this
// machine's public addresses. Reads config.json and database.json (beside the
// executable unless the command line names them), runs a fixed number of passes
// and ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/base_directory.h"
#include "app/check.h"
#include "app/credentials.h"
#include "app/env_settings.h"
#include "app/exit_status.h"
#include "app/input_file.h"
#include "app/options.h"
#include "app/output.h"
#include "app/pass.h"
#include "app/records.h"
#include "app/run_lock.h"
#include "app/state_file.h"
#include "fields/json_decode.h"
#include "util/diag.h"
#include "util/paths.h"
#include "util/printable.h"
#include "util/verbose.h"

namespace {

template <class T>
ddns::fields::DecodeResult decodeFile(std::FILE* file, bool special, const std::string& path, T& record) {
  if (!special) return ddns::fields::decodeStream(file, path, record);
  ddns::fields::DecodeResult r;
  r.error = "read " + ddns::util::printablePath(path) + ": not a regular file";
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
    return kExitOk;
  }
  if (options.version) {
    printMessage(versionText());
    return kExitOk;
  }
  util::setVerbose(options.verbose);
  const EnvSettings env = readEnvSettings();
  util::setJournalStream(env.journalStream);

  // The base directory is looked for only when a file is not named on the command line.
  std::string baseDir;
  if (!options.configPath || !options.statePath) {
    const util::ExecutablePath exe = util::readExecutablePath();
    if (!exe.path) {
      util::diagnosticFailure(exe.error);
      return kExitNoBaseDir;
    }
    baseDir = baseDirectory(*exe.path, env.tempDir);
  }
  const std::string configPath = options.configPath.value_or(baseDir + "/config.json");
  const std::string databasePath = options.statePath.value_or(baseDir + "/database.json");

  // The state written over the configuration would lose the secret: the two must be two files.
  if (struct stat c, d; ::stat(configPath.c_str(), &c) == 0 && ::stat(databasePath.c_str(), &d) == 0 &&
                        c.st_dev == d.st_dev && c.st_ino == d.st_ino) {
    util::writeAll(STDERR_FILENO, "ddns-sync: --config and --state name the same file '" +
                                      util::printablePath(configPath) + "'; see 'ddns-sync --help'\n");
    return kExitUsage;
  }

  // Held until the program ends, over the opening and reading of both files, so
  // that no other run replaces the state between reading and writing it. A check
  // changes nothing and takes no lock.
  RunLock lock;
  if (!options.check && lock.acquire(databasePath) == RunLock::Result::Busy) {
    util::diagnosticWarning("another run is using " + util::printable(databasePath) + " (it holds " +
                            util::printable(lock.lockedPath()) + "); this run ends");
    return kExitBusy;
  }

  // Declared in this order, the state file is closed first, then the config file.
  InputFile config = openInput(configPath);
  InputFile state = openInput(databasePath);

  if (!config.file || !state.file) {
    const bool missing = config.error == ENOENT || state.error == ENOENT;
    // The fourth line names the file that failed (the config when both did) and why.
    const bool configFailed = !config.file;
    printFailure(std::string(missing ? "Config file is not Exist: " : "Config file error: ") + "\n" +
                 util::printablePath(configPath) + "\n" + util::printablePath(databasePath) + "\n" +
                 util::printablePath(configFailed ? configPath : databasePath) + ": " +
                 (configFailed ? config.failure : state.failure) + "\n");
    return kExitFileProblem;
  }

  Config conf;
  Database db;
  const auto configResult = decodeFile(config.file.get(), config.special, configPath, conf);
  const auto databaseResult = decodeFile(state.file.get(), state.special, databasePath, db);
  if (!configResult || !databaseResult) {
    const auto& failed = !configResult ? configResult : databaseResult;
    printFailure("Json decode failed. " + *failed.error + "\n");
    return kExitFileProblem;
  }
  // The access key from credential files, when there are any, in place of config.json's.
  const Credentials credentials = readCredentials(env.credentialsDirectory);
  if (!credentials.failure.empty()) {
    printFailure(credentials.failure + "\n");
    return kExitFileProblem;
  }
  const KeySources keySources = applyCredentials(credentials, conf);
  StateFile stateFile(databasePath, state);
  if (options.check) {
    return runCheck(conf, db,
                    {configPath, databasePath, config.file.get(), options.verify, &stateFile, keySources}, env);
  }
  return runUpdateCycle(conf, db, stateFile, env, {options.verify});
}

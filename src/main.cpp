// ddns-sync: keeps the A and AAAA records of one host name or more pointed at this
// machine's public addresses. Reads config.json and database.json (beside the
// executable unless the command line names them), runs a fixed number of passes
// and ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/base_directory.h"
#include "app/check.h"
#include "state/credentials.h"
#include "app/env_settings.h"
#include "app/exit_status.h"
#include "state/input_file.h"
#include "state/names.h"
#include "app/options.h"
#include "util/output.h"
#include "app/pass.h"
#include "state/records.h"
#include "state/run_lock.h"
#include "state/state_file.h"
#include "fields/json_decode.h"
#include "util/diag.h"
#include "util/paths.h"
#include "util/printable.h"
#include "util/verbose.h"

namespace {

using namespace ddns;
using state::Config;
using state::Credentials;
using state::Database;
using state::InputFile;
using state::KeySources;
using state::RunLock;
using state::StateFile;
using state::applyCredentials;
using state::openInput;
using state::readCredentials;
using util::printFailure;
using util::printMessage;

// `text`, when given, gets the bytes decoded (see fields::decodeStream).
template <class T>
fields::DecodeResult decodeFile(std::FILE* file, bool special, const std::string& path, T& record,
                                std::string* text = nullptr) {
  if (!special) return fields::decodeStream(file, path, record, text);
  fields::DecodeResult r;
  r.error = "read " + util::printablePath(path) + ": not a regular file";
  r.syntax = true;
  return r;
}

struct InputPaths {
  std::string config;
  std::string database;
};

// The paths of the two files: as the command line names them, else in the base
// directory, which is looked for only when a file is not named. None when the base
// directory is needed and the executable's path cannot be read (its failure printed).
std::optional<InputPaths> inputPaths(const Options& options, const EnvSettings& env) {
  std::string baseDir;
  if (!options.configPath || !options.statePath) {
    const util::ExecutablePath exe = util::readExecutablePath();
    if (!exe.path) {
      util::diagnosticFailure(exe.error);
      return std::nullopt;
    }
    baseDir = baseDirectory(*exe.path, env.tempDir);
  }
  return InputPaths{options.configPath.value_or(baseDir + "/config.json"),
                    options.statePath.value_or(baseDir + "/database.json")};
}

// Whether both paths exist and name one file.
bool sameFile(const InputPaths& paths) {
  struct stat c, d;
  return ::stat(paths.config.c_str(), &c) == 0 && ::stat(paths.database.c_str(), &d) == 0 &&
         c.st_dev == d.st_dev && c.st_ino == d.st_ino;
}

// A state that --state names and that is not there yet: its name is missing in a
// directory that is there (not a link that leads nowhere, not a missing directory).
// The run starts from an empty state, as from `{}`, and makes the file at its first
// write. The base directory's database.json must be there.
bool stateNotThereYet(const Options& options, const InputFile& state) {
  return options.statePath && !state.file && state.error == ENOENT && state.dir && !state.viaLink;
}

// The lines for a file that did not open: both paths, then the file that failed (the
// config when both did) and why. `stateOpened`: the state counts as open (not there yet).
void printOpenFailure(const InputPaths& paths, const InputFile& config, const InputFile& state, bool stateOpened) {
  const bool missing = config.error == ENOENT || (!stateOpened && state.error == ENOENT);
  const bool configFailed = !config.file;
  printFailure(std::string(missing ? "Config file is not Exist: " : "Config file error: ") + "\n" +
               util::printablePath(paths.config) + "\n" + util::printablePath(paths.database) + "\n" +
               util::printablePath(configFailed ? paths.config : paths.database) + ": " +
               (configFailed ? config.failure : state.failure) + "\n");
}

// Decodes both open files into `conf` and `db` (the bytes of config.json decoded in
// `configText`) and takes the access key from credential files, when there are any,
// in place of config.json's. False when a file does not decode or a credential cannot
// be used (the failure printed).
bool readInputs(const InputPaths& paths, const InputFile& config, const InputFile& state, const EnvSettings& env,
                Config& conf, std::string& configText, Database& db, KeySources& keySources) {
  const auto configResult = decodeFile(config.file.get(), config.special, paths.config, conf, &configText);
  // A state not there yet is left as it is: empty.
  const auto databaseResult =
      state.file ? decodeFile(state.file.get(), state.special, paths.database, db) : fields::DecodeResult{};
  if (!configResult || !databaseResult) {
    const auto& failed = !configResult ? configResult : databaseResult;
    printFailure("Json decode failed. " + *failed.error + "\nin " +
                 util::printablePath(!configResult ? paths.config : paths.database) + "\n");
    return false;
  }
  const Credentials credentials = readCredentials(env.credentialsDirectory);
  if (!credentials.failure.empty()) {
    printFailure(credentials.failure + "\n");
    return false;
  }
  keySources = applyCredentials(credentials, conf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (options.help || options.version) {
    printMessage(options.help ? usageText() : versionText());
    return kExitOk;
  }
  util::setVerbose(options.verbose);
  const EnvSettings env = readEnvSettings();
  util::setJournalStream(env.journalStream);

  const std::optional<InputPaths> paths = inputPaths(options, env);
  if (!paths) return kExitNoBaseDir;
  // The state written over the configuration would lose the secret: the two must be two files.
  if (sameFile(*paths)) {
    util::writeAll(STDERR_FILENO, "ddns-sync: --config and --state name the same file '" +
                                      util::printablePath(paths->config) + "'; see 'ddns-sync --help'\n");
    return kExitUsage;
  }

  // Held until the program ends, over the opening and reading of both files, so
  // that no other run replaces the state between reading and writing it. A check
  // changes nothing and takes no lock.
  RunLock lock;
  // A state that --state names may be not there yet: it is locked where it will be made.
  if (!options.check && lock.acquire(paths->database, options.statePath.has_value()) == RunLock::Result::Busy) {
    util::diagnosticWarning("another run is using " + util::printable(paths->database) + " (it holds " +
                            util::printable(lock.lockedPath()) + "); this run ends");
    return kExitBusy;
  }

  // Declared in this order, the state file is closed first, then the config file.
  InputFile config = openInput(paths->config);
  InputFile state = openInput(paths->database);
  const bool startsEmpty = stateNotThereYet(options, state);
  if (!config.file || (!state.file && !startsEmpty)) {
    printOpenFailure(*paths, config, state, startsEmpty);
    return kExitFileProblem;
  }
  Config conf;
  std::string configText;
  Database db;
  KeySources keySources;
  if (!readInputs(*paths, config, state, env, conf, configText, db, keySources)) return kExitFileProblem;
  StateFile stateFile(paths->database, state);
  // A fault of the names, or no family switched on for any of them, leaves nothing sound
  // to do: the run (or check) ends here, nothing sent.
  const state::KeptNames kept = state::keptNames(conf);
  const std::string fault = !kept.fault.empty() ? kept.fault : state::noFamilyFault(kept.names);
  // What --check tells in its rows, a run warns of; so does a check that ends on a fault
  // before its rows (an unknown setting may be the fault's cause).
  if (!options.check || !fault.empty()) warnOfConfig(paths->config, configText, config.st.st_mode, keySources);
  if (!fault.empty()) {
    printFailure(fault + "\n");
    return kExitFileProblem;
  }
  if (options.check) {
    return runCheck(conf, kept.names, db,
                    {paths->config, paths->database, configText, config.st.st_mode, options.verify, &stateFile,
                     keySources, startsEmpty},
                    env);
  }
  if (startsEmpty) {
    util::printNotice("state " + util::printablePath(paths->database) + " not there yet; starting empty\n");
  }
  return runUpdateCycle(conf, kept.names, std::move(db), stateFile, env, {options.verify});
}

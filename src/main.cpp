// ddns-sync: keeps the A and AAAA records of one host name pointed at this
// machine's public addresses. Reads config.json and database.json beside the
// executable, runs a fixed number of passes and ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "output.h"
#include "records.h"
#include "startup.h"
#include "updater.h"
#include "util/json_decode.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Exit status when config.json or database.json is missing, unreadable or does not decode.
constexpr int kFileProblem = 2;

}  // namespace

int main() {
  using namespace ddns;
  // A failed write (broken connection, file size limit) must come back as an
  // error from the call, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  const std::string sRunPath = GetCurrentAbPath();
  const std::string sConfigPath = sRunPath + "/config.json";
  const std::string sDatabasePath = sRunPath + "/database.json";

  // Declared in this order, the state file is closed first, then the config file.
  File oFileConfig(std::fopen(sConfigPath.c_str(), "re"));
  const int configErrno = oFileConfig ? 0 : errno;
  File oFileDatabase(std::fopen(sDatabasePath.c_str(), "re"));
  const int databaseErrno = oFileDatabase ? 0 : errno;

  if (!oFileConfig || !oFileDatabase) {
    const bool missing = configErrno == ENOENT || databaseErrno == ENOENT;
    printMessage(std::string(missing ? "Config file is not Exist: " : "Config file error: ") + "\n" +
                 sConfigPath + "\n" + sDatabasePath + "\n");
    return kFileProblem;
  }

  Config conf;
  Database db;
  const auto configResult = util::DecodeStream(oFileConfig.get(), sConfigPath, conf);
  const auto databaseResult = util::DecodeStream(oFileDatabase.get(), sDatabasePath, db);
  if (!configResult || !databaseResult) {
    const auto& failed = !configResult ? configResult : databaseResult;
    printMessage("Json decode failed. " + *failed.error + "\n");
    return kFileProblem;
  }
  return runUpdateCycle(conf, db, sDatabasePath);
}

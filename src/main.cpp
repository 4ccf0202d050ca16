// ddns-sync: keeps the A and AAAA records of one host name pointed at this
// machine's public addresses. Reads config.json and database.json beside the
// executable, runs a fixed number of passes and ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
ddns::util::DecodeResult decodeFile(std::FILE* file, bool special, const std::string& path, T& record) {
  if (!special) return ddns::util::DecodeStream(file, path, record);
  ddns::util::DecodeResult r;
  r.error = "read " + path + ": not a regular file";
  r.syntax = true;
  return r;
}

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
  int configErrno = 0, databaseErrno = 0;
  bool configSpecial = false, databaseSpecial = false;
  File oFileConfig = openForReading(sConfigPath, configErrno, configSpecial);
  File oFileDatabase = openForReading(sDatabasePath, databaseErrno, databaseSpecial);

  if (!oFileConfig || !oFileDatabase) {
    const bool missing = configErrno == ENOENT || databaseErrno == ENOENT;
    printMessage(std::string(missing ? "Config file is not Exist: " : "Config file error: ") + "\n" +
                 sConfigPath + "\n" + sDatabasePath + "\n");
    return kFileProblem;
  }

  Config conf;
  Database db;
  const auto configResult = decodeFile(oFileConfig.get(), configSpecial, sConfigPath, conf);
  const auto databaseResult = decodeFile(oFileDatabase.get(), databaseSpecial, sDatabasePath, db);
  if (!configResult || !databaseResult) {
    const auto& failed = !configResult ? configResult : databaseResult;
    printMessage("Json decode failed. " + *failed.error + "\n");
    return kFileProblem;
  }
  return runUpdateCycle(conf, db, sDatabasePath);
}

// Running the real program in a scratch directory, the way a user would.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ddns::test {

struct RunResult {
  int status = -1;        // exit status, or -1 when killed by a signal
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // killed because it ran past the time-out
  std::string out;        // standard output
  std::string err;        // standard error
  std::chrono::milliseconds elapsed{0};
  long maxRssKb = 0;      // peak resident set size of the program
};

struct RunOptions {
  // Environment of the child: PATH and TZ are inherited, plus these; a value of
  // std::nullopt leaves the variable out even where the test process has it.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::function<void()> inChild;  // runs in the child just before exec (e.g. setrlimit)
  std::string workDir;            // current directory of the child; "" keeps ours
  std::function<void(int pid)> started;  // runs in the test once the child is started
  std::vector<std::string> wrapper;      // a program (and its arguments) that runs `exe`, e.g. valgrind
  std::vector<std::string> args;         // the program's command-line arguments
};

// Runs `exe` (with `options.args`) and collects what it prints.
RunResult runProgram(const std::string& exe, const RunOptions& options = {});

// A wrapper (RunOptions::wrapper) that runs the program with JOURNAL_STREAM naming its
// standard output, as systemd sets it for a service whose output goes to the journal.
std::vector<std::string> journalStreamWrapper();

// A directory that is removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Copies the built ddns-sync here (or into `subdir`) and returns its path.
  std::string installBinary(const std::string& subdir = "") const;
  std::vector<std::string> list() const;  // names in the directory

 private:
  std::string path_;
};

// Reads a whole file; "" when it can't be read.
std::string readFile(const std::string& path);

}  // namespace ddns::test

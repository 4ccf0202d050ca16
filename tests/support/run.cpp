/*
 * Runs a program as a child with a controlled environment, collects its output until both pipes
 * close or the timeout passes, then reaps it and reports how it ended. The temporary directory
 * gives such runs files to work on and a copy of the program to start, and removes its tree when
 * destroyed. The copy keeps the name ddns-sync, because the launch code goes by the file name to
 * decide whether to put the configured runner in front.
 */
#include "support/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.h"

namespace ddns::test {

RunResult runProgram(const std::string& exe, const RunOptions& options) {
  std::map<std::string, std::string> env;
  // Only these four variables are inherited, so the caller's other settings can't sway a run. An
  // entry in options.env replaces one of them, or removes it when it holds no value.
  for (const char* name : {"PATH", "TZ", "LANG", "LC_ALL"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // Pointers are taken only once envStrings is complete, since its growth could move the strings.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<char*> argv;
  for (const auto& w : options.wrapper) argv.push_back(const_cast<char*>(w.c_str()));
  // The program under test (or a copy a test installed) through its runner, if any.
  if (std::filesystem::path(exe).filename() == "ddns-sync") {
    for (const auto& w : binaryRunner()) argv.push_back(const_cast<char*>(w.c_str()));
  }
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe ends out of the executed program; the dup2 copies on 1 and 2 lack
  // the flag and survive.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    // Runs after the redirections and the chdir, so what it prints lands in the captured output.
    // An exit status of 126 means the chdir failed, 127 that execve did.
    if (options.inChild) options.inChild();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (options.started) options.started(pid);

  RunResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  // Ends when both pipes reach end of file, not when the child exits: a descendant that still
  // holds one keeps the loop going until the timeout.
  while (open > 0) {
    const auto left = options.timeout - (std::chrono::steady_clock::now() - start);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (ms <= 0) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, int(std::min<long long>(ms, 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, std::size_t(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.maxRssKb = usage.ru_maxrss;
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A normal exit sets only status, a death by signal only signal; a run killed at the timeout has
  // timedOut and usually signal 9.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "ddns-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again first (tests take permissions away).
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The chmod comes before the iterator advances, which is when it enters the directory. Links
    // are skipped because chmod would change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content, int mode) const {
  const std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  {
    // The inner scope closes the file before its mode is set, and the explicit chmod makes the
    // mode independent of the umask.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
  }
  ::chmod(p.c_str(), mode_t(mode));
}

// The words runProgram appends follow "sh", which becomes $0, so "$@" is exactly the command to
// run. Descriptor 3 keeps the real standard output reachable inside $(...), where 1 is the
// substitution's own pipe; it is closed again before the command starts.
std::vector<std::string> journalStreamWrapper() {
  return {"/bin/sh", "-c",
          "exec 3>&1; JOURNAL_STREAM=$(stat -L -c %d:%i /dev/fd/3) || exit 99; export JOURNAL_STREAM; "
          "exec \"$@\" 3>&-",
          "sh"};
}

std::string TempDir::read(const std::string& name) const { return readFile(file(name)); }

// lstat doesn't follow links, so a dangling symlink counts as existing.
bool TempDir::exists(const std::string& name) const {
  struct stat st;
  return ::lstat(file(name).c_str(), &st) == 0;
}

std::string TempDir::installBinary(const std::string& subdir) const {
  const std::filesystem::path dir = subdir.empty() ? path_ : file(subdir);
  std::filesystem::create_directories(dir);
  const auto target = dir / "ddns-sync";
  std::filesystem::copy_file(binaryPath(), target, std::filesystem::copy_options::overwrite_existing);
  ::chmod(target.c_str(), 0755);
  return target.string();
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
  // Directory order is unspecified; sorting makes the result comparable. Only top-level names are
  // listed.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace ddns::test

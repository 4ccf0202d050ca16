/*
 * Builds a throwaway CA and a server certificate by running the openssl tool in a fresh temporary
 * directory. TestCa::create writes three configuration files there, then runs one command after
 * another, each reading files the earlier ones left. runOpenssl reports a failure through its
 * return value and the error text, and create turns it into a null result. The TestCa object owns
 * the directory from the moment it exists, so its destructor cleans up after a failed creation as
 * well as after normal use.
 */
#include "support/test_ca.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ddns::test {
namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `openssl args...` in `dir` with its output going to dir/openssl.log; bounded.
bool runOpenssl(const std::string& dir, std::vector<std::string> args, std::string* error) {
  // With the program name in front, args[1] is the subcommand, which the error messages below
  // quote.
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // These pointers reach into the strings of `args`, so the vector must stay unchanged until the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = dir + "/openssl.log";

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order added: descriptor 1 must already be the log when 2 is copied from
  // it. The change of directory lets the arguments use bare names such as ca.cnf.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so strerror gets rc, not errno.
  if (rc != 0) {
    *error = std::string("cannot start openssl: ") + std::strerror(rc);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  for (;;) {
    // WNOHANG makes this a poll, which is what lets the deadline be checked between tries.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      *error = "openssl " + args[1] + " did not finish within 30 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal counts as failure too. The log is opened for appending, so the message also
  // holds the output of earlier commands in this directory.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "openssl " + args[1] + " failed: " + readFile(log);
    return false;
  }
  return true;
}

bool isIp(const std::string& s) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

std::unique_ptr<TestCa> TestCa::create(std::string* error, const std::vector<std::string>& names) {
  std::string scratch;
  // A caller may pass null; pointing at a local string lets the code below write the message
  // unconditionally.
  if (!error) error = &scratch;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "ddns-test-ca-XXXXXX").string();
  if (ec) pattern = "/tmp/ddns-test-ca-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *error = "mkdtemp failed";
    return nullptr;
  }
  // From here every early return destroys `ca` and with it the directory.
  std::unique_ptr<TestCa> ca(new TestCa(pattern));
  const std::string& dir = ca->dir_;

  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(isIp(n) ? "IP:" : "DNS:") + n;
  if (!writeFile(dir + "/ca.cnf",
                 "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = v3_ca\n"
                 "[dn]\nCN = ddns-sync test CA\n"
                 "[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                 "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n") ||
      !writeFile(dir + "/server.cnf",
                 "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " +
                     (names.empty() ? std::string("localhost") : names.front()) + "\n") ||
      !writeFile(dir + "/server.ext",
                 "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                 "extendedKeyUsage = serverAuth\nsubjectKeyIdentifier = hash\n"
                 "authorityKeyIdentifier = keyid\nsubjectAltName = " + san + "\n")) {
    *error = "cannot write the openssl configuration into " + dir;
    return nullptr;
  }
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The order matters: the self-signed CA comes first, then the server's key and request, then the
  // signing, which needs both. The server's extensions come from server.ext at the signing step,
  // as its request carries none.
  if (!runOpenssl(dir, with({"req", "-x509", "-config", "ca.cnf", "-days", "3"}, with(ecKey, {"-keyout", "ca.key", "-out", "ca.pem"})), error) ||
      !runOpenssl(dir, with({"req", "-new", "-config", "server.cnf"}, with(ecKey, {"-keyout", "server.key", "-out", "server.csr"})), error) ||
      !runOpenssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                        "-set_serial", "2", "-days", "3", "-extfile", "server.ext", "-out", "server.pem"},
                  error)) {
    return nullptr;
  }
  // OpenSSL finds a CA in a directory by a file name made from the subject's hash; rehash creates
  // that name for the copy.
  std::filesystem::create_directory(dir + "/certs", ec);
  std::filesystem::copy_file(dir + "/ca.pem", dir + "/certs/ca.pem", ec);
  if (ec || !runOpenssl(dir, {"rehash", "certs"}, error)) {
    // A failed rehash has already left its own message, which is kept.
    if (error->empty()) *error = "cannot fill " + dir + "/certs";
    return nullptr;
  }
  return ca;
}

TestCa::~TestCa() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace ddns::test

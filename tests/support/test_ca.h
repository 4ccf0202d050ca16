// A throwaway certificate authority and one server certificate signed by it, for https
// tests. Made by the openssl command-line tool in a fresh temporary directory, which is
// removed again when the object goes away. Clients trust it through SSL_CERT_FILE
// (caFile) or SSL_CERT_DIR (caDir).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace ddns::test {

class TestCa {
 public:
  // `names`: the server certificate's subject alternative names; entries that are IP
  // addresses become IP names, the others DNS names. Null and `error` set on failure.
  static std::unique_ptr<TestCa> create(
      std::string* error,
      const std::vector<std::string>& names = {"localhost", "127.0.0.1", "::1"});
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }      // PEM of the CA certificate
  std::string caDir() const { return dir_ + "/certs"; }        // the CA under its hash name
  TlsFiles serverFiles() const {
    TlsFiles files;
    files.certFile = dir_ + "/server.pem";
    files.keyFile = dir_ + "/server.key";
    return files;
  }

 private:
  explicit TestCa(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace ddns::test

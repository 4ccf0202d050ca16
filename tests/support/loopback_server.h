// A small scriptable HTTP/1.1 server on loopback for the tests: it answers each
// request through a handler, keeps connections alive, counts them, keeps every
// request, and can misbehave on demand (delay, stall, drop, cut body, TLS).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ddns::test {

struct HttpRequest {
  std::string method;
  std::string target;   // request target as sent: path and query
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order, names as sent
  std::string rawHead;  // the request line and headers exactly as received
  int connection = 0;   // 1-based number of the connection it came on
  std::string body;     // request body (Content-Length only)
  std::string alpn;     // TLS: protocols the client offered, comma-separated ("" without TLS)
  std::string tlsVersion;  // TLS: the protocol version agreed, e.g. "TLSv1.3"
  std::string tlsCipher;   // TLS: the cipher suite agreed, in OpenSSL's naming

  // Value of the first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::chrono::milliseconds delay{0};  // wait before answering
  std::chrono::milliseconds bodyDelay{0};  // built replies: wait between the head and the body
  bool stall = false;           // never answer; hold the connection until the server stops
  bool drop = false;            // close the connection without answering
  std::size_t cutBodyAfter = std::string::npos;  // close after this many body bytes
  bool close = false;           // send "Connection: close" and close after the reply
  bool gzip = false;            // gzip the body and send Content-Encoding: gzip
  std::string raw;              // when set, sent verbatim in place of a built reply
                                // (then followed by `bodyFill` bytes, if set)
  std::uint64_t bodyFill = 0;   // when set, the body is this many bytes of `fillPattern` made
                                // while sending (for large bodies; `body` and `gzip` are then
                                // ignored)
  std::string fillPattern = "x";  // repeated to make the fill (endless headers, 1xx answers)
  std::chrono::milliseconds trickle{0};  // when set, the fill goes out one pattern at a time,
                                         // this long apart
};

struct TlsFiles {
  std::string certFile;  // PEM chain served to clients
  std::string keyFile;   // PEM private key
  // Optional pins of what the server accepts ("" or 0: OpenSSL's defaults).
  int minVersion = 0;        // e.g. TLS1_2_VERSION
  int maxVersion = 0;
  std::string cipherList;    // suites of TLS 1.2, OpenSSL's cipher-list syntax
  std::string cipherSuites;  // suites of TLS 1.3
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Listens on 127.0.0.1 (or ::1) on a free port, or on `port` when it is not 0;
  // serves until destroyed.
  explicit LoopbackServer(Handler handler, bool ipv6 = false,
                          std::optional<TlsFiles> tls = std::nullopt, int port = 0);
  ~LoopbackServer();  // stops within a bounded time, closing every connection
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Whether `port` on ::1 (or 127.0.0.1) is free to listen on just now.
  static bool portFree(bool ipv6, int port);
  // A port of 127.0.0.1 (or ::1) that nothing listens on just now: a connection to it
  // is refused.
  static int unusedPort(bool ipv6 = false);

  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT" (https / [::1] as fitting)
  int connectionsAccepted() const;
  std::vector<HttpRequest> requests() const;
  std::uint64_t bytesSent() const;  // all bytes written to clients so far (TLS: plaintext)
  void stop();  // idempotent; closes every socket and joins the server thread

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Called with the reason when a server cannot start; the test programs make it a
// test failure (gtest_report.cpp), other programs print it on standard error.
using StartFailureReporter = void (*)(const std::string& reason);
void setStartFailureReporter(StartFailureReporter reporter);

}  // namespace ddns::test

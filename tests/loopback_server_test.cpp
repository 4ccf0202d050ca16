// The loopback server itself, where a fault would silently weaken other tests: a
// client that connects and says nothing must hold up neither the other connections
// nor stop(), with and without TLS; a connection stays open after an answer exactly
// when the client's HTTP version and Connection header ask for it.
#include "support/loopback_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/client.h"
#include "support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using ddns::test::HttpReply;
using ddns::test::HttpRequest;
using ddns::test::LoopbackServer;

int connectSilently(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(LoopbackServer, SilentAndStalledClientsHoldUpNothing) {
  std::string error;
  auto ca = ddns::test::TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  for (bool tls : {false, true}) {
    auto server = std::make_unique<LoopbackServer>(
        [](const HttpRequest& req) {
          HttpReply r;
          r.stall = req.target == "/stall";
          r.body = "served " + req.target;
          return r;
        },
        false, tls ? std::optional(ca->serverFiles()) : std::nullopt);
    int silent = connectSilently(server->port());

    ddns::http::Settings s;
    s.environment.certFile = ca->caFile();
    s.overallTimeout = 1s;
    ddns::http::Client stalledClient(s);
    EXPECT_FALSE(stalledClient.get(server->url() + "/stall").ok);  // leaves a stalled connection

    s.overallTimeout = 5s;
    auto r = ddns::http::Client(s).get(server->url() + "/a");
    ASSERT_TRUE(r.ok) << (tls ? "TLS: " : "plain: ") << r.error;
    EXPECT_EQ(r.response.body, "served /a");
    EXPECT_EQ(server->connectionsAccepted(), 3);

    auto t0 = std::chrono::steady_clock::now();
    server.reset();  // with the silent client still connected
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    char b;
    EXPECT_EQ(::recv(silent, &b, 1, 0), 0) << "the server closes every connection when it stops";
    ::close(silent);
  }
}

// Sends `request` on a fresh connection and reads until the answer's body is in. True
// when the server then closes the connection (EOF within 500 ms), false when it keeps it.
bool closesAfterAnswer(int port, const std::string& request, std::string& answer) {
  int fd = connectSilently(port);
  timeval wait{0, 500 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;  // else the time ran out with the connection open
}

TEST(LoopbackServer, ClosesAfterTheAnswerWhenTheClientAsks) {
  LoopbackServer server([](const HttpRequest&) {
    HttpReply r;
    r.body = "ok";
    return r;
  });
  struct Case {
    const char* version;
    const char* connection;  // header value, "" for none
    bool closes;
  };
  for (const Case& c : {Case{"HTTP/1.0", "", true}, Case{"HTTP/1.0", "keep-alive", false},
                        Case{"HTTP/1.0", "Keep-Alive", false}, Case{"HTTP/1.1", "", false},
                        Case{"HTTP/1.1", "close", true}, Case{"HTTP/1.1", "Close", true}}) {
    std::string request = std::string("GET /x ") + c.version + "\r\nHost: 127.0.0.1\r\n";
    if (*c.connection) request += std::string("Connection: ") + c.connection + "\r\n";
    request += "\r\n";
    std::string answer;
    EXPECT_EQ(closesAfterAnswer(server.port(), request, answer), c.closes)
        << c.version << " Connection: " << c.connection << "\n" << answer;
    EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
  }
}

}  // namespace

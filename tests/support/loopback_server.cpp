// One poll loop on its own thread serves every connection; the handler runs on that
// thread. Delays are timers of the loop, never sleeps, so one slow reply does not hold
// up the other connections and stop() is answered at once.
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace ddns::test {
namespace {

using Clock = std::chrono::steady_clock;

// Limit on what a connection may buffer without a blank line ending the head; parseRequests()
// drops the connection beyond it.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kFillChunk = 256 * 1024;
// How long a half-closed connection waits for the client's end of stream before run() discards it.
constexpr auto kLinger = std::chrono::milliseconds(1000);

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower() is undefined for negative values, which a plain
  // char above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Used when a reply names no reason of its own; an unlisted status still gets a non-empty phrase.
std::string reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// gzip member (RFC 1952) of `data`.
std::string gzipped(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer in place of
  // its own format.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // deflateBound() gives room for the worst case, so a single Z_FINISH call can complete the
  // stream. Any result but Z_STREAM_END returns an empty string.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string{};
}

bool hasHeaderNamed(const std::vector<std::pair<std::string, std::string>>& headers,
                    std::string_view name) {
  std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first) == want; });
}

// What a connection does with a reply once its delay has passed.
struct Action {
  enum class Kind { Write, Drop, Stall } kind = Kind::Write;
  std::string bytes;
  std::uint64_t fill = 0;
  std::string pattern = "x";
  std::chrono::milliseconds trickle{0};
  bool closeAfter = false;
  // A second write after a pause (the body after the head); closeAfter then applies to it.
  bool hasLater = false;
  std::string laterBytes;
  std::uint64_t laterFill = 0;
  std::chrono::milliseconds laterDelay{0};
};

// State of one client connection, touched by the server thread alone. A request takes it from
// Reading to Writing, through Delayed if the reply has a delay, and then back to Reading or on to
// Closing. Stalled keeps it open without an answer until the client goes. Dead only marks it;
// run() removes it at the end of the round.
struct Conn {
  enum class State { Reading, Delayed, Stalled, Writing, Closing, Dead };

  int fd = -1;
  int number = 0;
  SslPtr ssl;
  bool handshaken = false;
  bool wantWrite = false;  // TLS: the last operation needs the socket writable
  std::string alpn;
  std::string in;
  std::string out;
  // Bytes of `out` already sent. A write that would block leaves it where it is, and flush() goes
  // on from there at the next event.
  std::size_t outPos = 0;
  std::uint64_t fillLeft = 0;
  std::string fillPattern = "x";
  std::chrono::milliseconds trickle{0};
  bool closeAfterWrite = false;
  State state = State::Reading;
  Clock::time_point due;  // Delayed: when to act; Closing: when to give up waiting for EOF
  Action pending;
  std::optional<Action> next;  // written after a pause once `out` is flushed
  std::chrono::milliseconds nextDelay{0};

  ~Conn() {
    // The TLS object goes first because it refers to the socket. Freeing it does not close a
    // descriptor given by SSL_set_fd(), so that is done here.
    ssl.reset();
    if (fd >= 0) ::close(fd);
  }
};

// Records the protocols the client offers and accepts http/1.1 alone. The list is a run of
// length-prefixed names: for "h2" then "http/1.1", i goes from 0 to 1 + 2 = 3 and then to 3 + 1 +
// 8 = 12, and alpn becomes "h2,http/1.1".
int alpnSelect(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  auto* conn = static_cast<Conn*>(SSL_get_app_data(ssl));
  const unsigned char* chosen = nullptr;
  std::string offered;
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    // Stops at an entry whose length would run past the end of the list.
    if (i + 1 + len > inlen) break;
    std::string proto(reinterpret_cast<const char*>(in + i + 1), len);
    if (!offered.empty()) offered += ',';
    offered += proto;
    if (proto == "http/1.1") chosen = in + i;
    i += 1 + len;
  }
  if (conn) conn->alpn = offered;
  // Without a match the handshake goes on with no protocol agreed, rather than failing.
  if (!chosen) return SSL_TLSEXT_ERR_NOACK;
  *out = chosen + 1;
  *outlen = chosen[0];
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// The first header of that name wins, whatever its case. An absent header and an empty one both
// give ""; hasHeader() tells them apart.
std::string HttpRequest::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return {};
}

bool HttpRequest::hasHeader(std::string_view name) const {
  return hasHeaderNamed(headers, name);
}

// 127.0.0.1:port or [::1]:port; returns the address's length.
static socklen_t loopbackAddress(bool ipv6, int port, sockaddr_storage& addr) {
  // Zeroes the fields not set below, the IPv6 scope and flow label among them.
  addr = {};
  if (ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *a6;
  }
  auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
  a4->sin_family = AF_INET;
  a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a4->sin_port = htons(static_cast<std::uint16_t>(port));
  return sizeof *a4;
}

// Everything the server thread and its callers share. The settings, the descriptors and the port
// are filled in before the thread starts; after that the two sides meet through the atomics and
// the records under `mu`.
struct LoopbackServer::Impl {
  Handler handler;
  bool ipv6 = false;
  bool tls = false;
  SslCtxPtr ctx;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::once_flag stopOnce;
  std::atomic<std::uint64_t> sent{0};

  mutable std::mutex mu;  // guards the two records below
  std::vector<HttpRequest> log;
  int accepted = 0;

  // Held by pointer so that a Conn keeps its address while the vector grows or shrinks; its TLS
  // object points back to it.
  std::vector<std::unique_ptr<Conn>> conns;  // server thread only
  int nextNumber = 1;

  bool start(const std::optional<TlsFiles>& files, std::string& error);
  void run();
  void acceptAll();
  void service(Conn& c, short revents);
  bool handshake(Conn& c);
  bool readAvailable(Conn& c);  // false: peer gone or broken
  void parseRequests(Conn& c);
  void schedule(Conn& c, HttpReply reply, bool clientWantsClose, const std::string& method);
  void act(Conn& c);
  void flush(Conn& c);
  void finishWrite(Conn& c);
  void beginClose(Conn& c);
  void closeAll();
};

// Prepares the TLS context, the wake pipe and the listening socket, in that order, and starts the
// thread last. On failure it returns false with `error` set, and descriptors opened so far stay in
// the members for the destructor to close.
bool LoopbackServer::Impl::start(const std::optional<TlsFiles>& files, std::string& error) {
  // A client that hangs up mid-reply must not kill the test process (TLS writes go
  // through write(2), which has no MSG_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);

  if (files) {
    tls = true;
    ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
      error = "SSL_CTX_new failed";
      return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), files->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), files->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      error = std::string("cannot load certificate/key: ") + buf;
      return false;
    }
    if ((files->minVersion && SSL_CTX_set_min_proto_version(ctx.get(), files->minVersion) != 1) ||
        (files->maxVersion && SSL_CTX_set_max_proto_version(ctx.get(), files->maxVersion) != 1) ||
        (!files->cipherList.empty() && SSL_CTX_set_cipher_list(ctx.get(), files->cipherList.c_str()) != 1) ||
        (!files->cipherSuites.empty() && SSL_CTX_set_ciphersuites(ctx.get(), files->cipherSuites.c_str()) != 1)) {
      error = "cannot pin the TLS versions or suites";
      return false;
    }
    // A TLS write may take just part of the buffer, which flush() follows through outPos, and a
    // retried write may come from another buffer address.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_alpn_select_cb(ctx.get(), alpnSelect, nullptr);
  }

  // stop() writes a byte to this pipe to end a poll() that may have no timeout. Both ends are
  // non-blocking, so run() can read it until it is empty.
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  wakeRead = fds[0];
  wakeWrite = fds[1];

  listenFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage addr{};
  // Port 0 lets the kernel choose one; getsockname() below then tells which, and `port` is
  // overwritten with it.
  socklen_t len = loopbackAddress(ipv6, port, addr);
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listenFd, 128) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = std::string("bind/listen: ") + std::strerror(errno);
    return false;
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  thread = std::thread([this] { run(); });
  return true;
}

// Each round builds the poll list anew, waits, accepts, serves the ready connections, fires the
// timers that are due and removes the dead. pfds[i + 2] belongs to conns[i], so nothing may be
// erased from conns between building the list and the end of the service loop.
void LoopbackServer::Impl::run() {
  std::vector<pollfd> pfds;
  while (!stopping.load()) {
    pfds.clear();
    pfds.push_back({wakeRead, POLLIN, 0});
    pfds.push_back({listenFd, POLLIN, 0});
    auto now = Clock::now();
    // With no timer pending, poll() waits until a descriptor has something to report.
    int timeoutMs = -1;
    for (auto& c : conns) {
      short ev = 0;
      switch (c->state) {
        case Conn::State::Reading:
        case Conn::State::Stalled:
        case Conn::State::Closing:
          ev = POLLIN;
          break;
        case Conn::State::Writing:
          ev = POLLOUT;
          break;
        case Conn::State::Delayed:
        case Conn::State::Dead:
          ev = 0;  // errors and hang-ups are still reported
          break;
      }
      if (c->ssl && c->wantWrite) ev |= POLLOUT;
      pfds.push_back({c->fd, ev, 0});
      if (c->state == Conn::State::Delayed || c->state == Conn::State::Closing) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->due - now).count();
        // The cast drops fractions, so 1 ms is added to keep the loop from waking just before the
        // deadline: 4.7 ms left becomes 4, then 5. An overdue timer gives 1.
        ms = std::max<long long>(ms, 0) + 1;
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = static_cast<int>(ms);
      }
    }
    int n = ::poll(pfds.data(), pfds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) break;
    if (stopping.load()) break;
    if (pfds[0].revents) {
      char buf[64];
      while (::read(wakeRead, buf, sizeof buf) > 0) {
      }
    }
    if (pfds[1].revents & POLLIN) acceptAll();

    // Connections accepted just now are not in pfds; they are polled next round.
    std::size_t polled = pfds.size() - 2;
    for (std::size_t i = 0; i < polled && i < conns.size(); ++i) {
      if (pfds[i + 2].revents) service(*conns[i], pfds[i + 2].revents);
    }
    now = Clock::now();
    for (auto& c : conns) {
      if (c->state == Conn::State::Delayed && now >= c->due) {
        act(*c);
        // A short reply may have gone out completely inside act(). A further request already
        // sitting in c.in would cause no poll event, so it is looked for here.
        if (c->state == Conn::State::Reading) parseRequests(*c);
      }
      if (c->state == Conn::State::Closing && now >= c->due) c->state = Conn::State::Dead;
    }
    // Destroying a Conn closes its socket, so this is where a dropped connection ends for the
    // client.
    conns.erase(std::remove_if(conns.begin(), conns.end(),
                               [](const auto& c) { return c->state == Conn::State::Dead; }),
                conns.end());
  }
  closeAll();
}

// Takes connections until accept4() fails, normally because none is waiting. Should it fail
// otherwise, poll() reports those still waiting again next round.
void LoopbackServer::Impl::acceptAll() {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Sends small writes at once, so that a head, a delayed body and trickled pieces leave when
    // the loop writes them.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->number = nextNumber++;
    if (tls) {
      c->ssl.reset(SSL_new(ctx.get()));
      if (!c->ssl) continue;  // Conn closes the socket
      SSL_set_fd(c->ssl.get(), fd);
      SSL_set_accept_state(c->ssl.get());
      // Lets alpnSelect() find the connection during the handshake. The pointer stays good after
      // the move into conns, since the Conn itself does not move.
      SSL_set_app_data(c->ssl.get(), c.get());
    }
    {
      std::lock_guard lock(mu);
      ++accepted;
    }
    conns.push_back(std::move(c));
  }
}

// True means the connection may live on, not that the handshake is done; service() looks at
// c.handshaken for that. wantWrite makes run() poll for writability when the handshake waits on
// that.
bool LoopbackServer::Impl::handshake(Conn& c) {
  int rc = SSL_do_handshake(c.ssl.get());
  if (rc == 1) {
    c.handshaken = true;
    c.wantWrite = false;
    return true;
  }
  int err = SSL_get_error(c.ssl.get(), rc);
  if (err == SSL_ERROR_WANT_READ) {
    c.wantWrite = false;
    return true;
  }
  if (err == SSL_ERROR_WANT_WRITE) {
    c.wantWrite = true;
    return true;
  }
  // The error queue belongs to the thread, which serves all connections. An entry left behind
  // could make SSL_get_error() misjudge the next operation on another one.
  ERR_clear_error();
  return false;
}

// Reads until the socket would block. With TLS this is needed as well as quick: decrypted bytes
// can wait inside the SSL object, where poll() does not see them.
bool LoopbackServer::Impl::readAvailable(Conn& c) {
  char buf[16384];
  for (;;) {
    if (c.ssl) {
      std::size_t got = 0;
      int rc = SSL_read_ex(c.ssl.get(), buf, sizeof buf, &got);
      if (rc == 1) {
        // A stalled or closing connection is still read, so that the client's end of stream is
        // noticed, but the bytes are thrown away and the buffer does not grow.
        if (c.state != Conn::State::Closing && c.state != Conn::State::Stalled) c.in.append(buf, got);
        continue;
      }
      int err = SSL_get_error(c.ssl.get(), rc);
      if (err == SSL_ERROR_WANT_READ) return true;
      if (err == SSL_ERROR_WANT_WRITE) {
        c.wantWrite = true;
        return true;
      }
      ERR_clear_error();
      return false;  // close_notify, EOF or a broken record
    }
    ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
    if (got > 0) {
      if (c.state != Conn::State::Closing && c.state != Conn::State::Stalled)
        c.in.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// Handles one poll event: handshake, then reading, then writing, then parsing. Parsing comes last
// because flush() may finish a reply and return the connection to Reading with the next request
// already buffered.
void LoopbackServer::Impl::service(Conn& c, short revents) {
  if (revents & POLLNVAL) {
    c.state = Conn::State::Dead;
    return;
  }
  if (c.ssl && !c.handshaken) {
    if (!handshake(c)) {
      c.state = Conn::State::Dead;
      return;
    }
    // A finished handshake falls through to the read, as the first request may have arrived
    // together with the client's last handshake bytes.
    if (!c.handshaken) return;
  }
  if (c.ssl) c.wantWrite = false;
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    if (!readAvailable(c)) {
      c.state = Conn::State::Dead;  // the client is gone; nothing left to answer
      return;
    }
  }
  if (c.state == Conn::State::Writing) flush(c);
  if (c.state == Conn::State::Reading) parseRequests(c);
}

// Takes complete requests from c.in one at a time. The loop goes on only if schedule() has sent
// the whole reply and left the state at Reading, so pipelined requests are answered in order.
void LoopbackServer::Impl::parseRequests(Conn& c) {
  while (c.state == Conn::State::Reading) {
    std::size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.in.size() > kMaxHead) c.state = Conn::State::Dead;
      return;
    }
    HttpRequest req;
    req.rawHead = c.in.substr(0, end + 4);
    req.connection = c.number;
    req.alpn = c.alpn;
    if (c.ssl) {
      req.tlsVersion = SSL_get_version(c.ssl.get());
      req.tlsCipher = SSL_get_cipher_name(c.ssl.get());
    }
    std::string_view head(req.rawHead);
    head.remove_suffix(4);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // Splitting at the first and the last space keeps a target with spaces whole: "GET /a b
    // HTTP/1.1" gives "/a b". A line with a single space has no version and ends the connection.
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      c.state = Conn::State::Dead;  // not HTTP
      return;
    }
    req.method = std::string(requestLine.substr(0, sp1));
    req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    req.version = std::string(requestLine.substr(sp2 + 1));
    // A head of just the request line has no line break left, and the header loop is then skipped.
    std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string_view::npos) next = head.size();
      std::string_view line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos)
        req.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim(line.substr(colon + 1))));
      pos = next + 2;
    }
    std::size_t bodyLen = 0;
    if (std::string cl = req.header("Content-Length"); !cl.empty())
      bodyLen = std::strtoul(cl.c_str(), nullptr, 10);
    // Nothing has been removed from c.in or logged yet, so the head is simply parsed again when
    // more bytes arrive.
    if (c.in.size() < end + 4 + bodyLen) return;  // wait for the rest of the body
    req.body = c.in.substr(end + 4, bodyLen);
    // Removes exactly this request; what follows it is the start of the next one.
    c.in.erase(0, end + 4 + bodyLen);

    // HTTP/1.0 closes after each answer unless the client asks to keep the connection.
    const std::string connection = lower(req.header("Connection"));
    bool wantsClose = connection == "close" || (req.version == "HTTP/1.0" && connection != "keep-alive");
    std::string method = req.method;
    {
      // Logged before the answer is made, so a test that has its reply also finds the request. The
      // lock is released before the handler runs, which lets the handler call requests() itself.
      std::lock_guard lock(mu);
      log.push_back(req);
    }
    HttpReply reply = handler ? handler(req) : HttpReply{};
    schedule(c, std::move(reply), wantsClose, method);
  }
}

// Turns a reply into an Action. A stall outranks a drop, a drop outranks raw bytes, and a head is
// built only when none of these is set. The action then starts at once or waits in Delayed.
void LoopbackServer::Impl::schedule(Conn& c, HttpReply reply, bool clientWantsClose,
                                    const std::string& method) {
  Action a;
  if (reply.stall) {
    a.kind = Action::Kind::Stall;
  } else if (reply.drop) {
    a.kind = Action::Kind::Drop;
  } else if (!reply.raw.empty()) {
    // Raw bytes go out as given: status, headers, gzip, cutBodyAfter and bodyDelay have no effect
    // on them, while bodyFill can still follow.
    a.bytes = reply.raw;
    a.fill = reply.bodyFill;
    a.closeAfter = reply.close || clientWantsClose;
  } else {
    bool close = reply.close || clientWantsClose;
    std::string body;
    std::uint64_t fullLength = 0;
    if (reply.bodyFill > 0) {
      fullLength = reply.bodyFill;
    } else {
      body = reply.gzip ? gzipped(reply.body) : reply.body;
      fullLength = body.size();
    }
    std::string h = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    (reply.reason.empty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
    for (const auto& [n, v] : reply.headers) h += n + ": " + v + "\r\n";
    if (reply.gzip && reply.bodyFill == 0 && !hasHeaderNamed(reply.headers, "Content-Encoding"))
      h += "Content-Encoding: gzip\r\n";
    // These answers carry no body by the rules of HTTP. No Content-Length is added to them, though
    // one among the reply's own headers is still sent.
    bool bodyless = reply.status == 204 || reply.status == 304 || method == "HEAD";
    if (!bodyless && !hasHeaderNamed(reply.headers, "Content-Length") &&
        !hasHeaderNamed(reply.headers, "Transfer-Encoding"))
      h += "Content-Length: " + std::to_string(fullLength) + "\r\n";
    if (close && !hasHeaderNamed(reply.headers, "Connection")) h += "Connection: close\r\n";
    h += "\r\n";
    if (bodyless) {
      body.clear();
      fullLength = 0;
    }
    // The length announced above stays the full one. A 100-byte body with cutBodyAfter 40
    // announces 100, sends 40 and closes, so the client sees a body cut short.
    std::uint64_t sendBody = std::min<std::uint64_t>(fullLength, reply.cutBodyAfter);
    if (reply.bodyFill > 0) {
      a.fill = sendBody;
    } else {
      body.resize(static_cast<std::size_t>(sendBody));
    }
    a.closeAfter = close || sendBody < fullLength;
    if (reply.bodyDelay.count() > 0) {
      a.bytes = h;
      a.hasLater = true;
      a.laterBytes = body;
      a.laterFill = a.fill;
      // The fill belongs to the second write; left here it would follow the head without the
      // pause.
      a.fill = 0;
      a.laterDelay = reply.bodyDelay;
    } else {
      a.bytes = h + body;
    }
  }
  if (!reply.fillPattern.empty()) a.pattern = reply.fillPattern;
  a.trickle = reply.trickle;
  c.pending = std::move(a);
  // A stalled request gets no answer, so a delay before it would change nothing.
  if (reply.delay.count() > 0 && c.pending.kind != Action::Kind::Stall) {
    c.state = Conn::State::Delayed;
    c.due = Clock::now() + reply.delay;
  } else {
    act(c);
  }
}

// Carries out the pending action, called straight from schedule() or by run() when the delay is
// over. A write is tried at once instead of waiting for poll() to report the socket writable.
void LoopbackServer::Impl::act(Conn& c) {
  switch (c.pending.kind) {
    case Action::Kind::Stall:
      c.state = Conn::State::Stalled;
      return;
    case Action::Kind::Drop:
      c.state = Conn::State::Dead;
      return;
    case Action::Kind::Write:
      c.out = std::move(c.pending.bytes);
      c.outPos = 0;
      c.fillLeft = c.pending.fill;
      c.fillPattern = c.pending.pattern;
      c.trickle = c.pending.trickle;
      // With a second write to come, closing now would cut the body off, so the wish to close
      // moves to that part.
      c.closeAfterWrite = c.pending.closeAfter && !c.pending.hasLater;
      if (c.pending.hasLater) {
        Action later;
        later.bytes = std::move(c.pending.laterBytes);
        later.fill = c.pending.laterFill;
        later.closeAfter = c.pending.closeAfter;
        c.next = std::move(later);
        c.nextDelay = c.pending.laterDelay;
      }
      c.state = Conn::State::Writing;
      flush(c);
      return;
  }
}

// Writes until all is sent, a pause is due or the socket would block. In the last case the state
// stays Writing and service() calls it again once there is room.
void LoopbackServer::Impl::flush(Conn& c) {
  for (;;) {
    // The buffer is used up: either the reply is complete, or the next piece of the fill is made.
    // Large fills are produced piece by piece and never held in memory whole.
    if (c.outPos == c.out.size()) {
      if (c.fillLeft == 0) {
        finishWrite(c);
        return;
      }
      // outPos above 0 means that something was just sent. After the pause act() starts with an
      // empty buffer and outPos 0, so this test fails and one pattern is made. A fill of 10 with
      // "abcd" goes out as "abcd", "abcd", "ab".
      if (c.trickle.count() > 0 && c.outPos > 0) {
        // One pattern went out: the next one after the pause.
        c.pending = Action{};
        c.pending.fill = c.fillLeft;
        c.pending.pattern = c.fillPattern;
        c.pending.trickle = c.trickle;
        c.pending.closeAfter = c.closeAfterWrite;
        c.out.clear();
        c.outPos = 0;
        c.state = Conn::State::Delayed;
        c.due = Clock::now() + c.trickle;
        return;
      }
      // Whole patterns per chunk, so that the fill repeats the pattern without a seam.
      const std::size_t p = c.fillPattern.size();
      // A 3-byte pattern gives 262144 / 3 * 3 = 262143 bytes. A pattern longer than kFillChunk
      // makes the division 0, and max() then takes one whole pattern.
      const std::size_t chunk = c.trickle.count() > 0 ? p : std::max(p, kFillChunk / p * p);
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.fillLeft, chunk));
      if (c.fillPattern.size() == 1) {
        c.out.assign(n, c.fillPattern[0]);
      } else {
        c.out.clear();
        while (c.out.size() < n) c.out += c.fillPattern;
        c.out.resize(n);
      }
      c.outPos = 0;
      // Counts bytes as they are put into the buffer, not as they are sent; outPos covers the
      // rest.
      c.fillLeft -= n;
    }
    const char* p = c.out.data() + c.outPos;
    std::size_t left = c.out.size() - c.outPos;
    if (c.ssl) {
      std::size_t wrote = 0;
      int rc = SSL_write_ex(c.ssl.get(), p, left, &wrote);
      if (rc == 1) {
        c.outPos += wrote;
        // With TLS this counts the bytes of the reply, without the overhead of encryption.
        sent += wrote;
        continue;
      }
      int err = SSL_get_error(c.ssl.get(), rc);
      if (err == SSL_ERROR_WANT_WRITE) return;
      if (err == SSL_ERROR_WANT_READ) return;
      ERR_clear_error();
      c.state = Conn::State::Dead;
      return;
    }
    ssize_t wrote = ::send(c.fd, p, left, MSG_NOSIGNAL);
    if (wrote > 0) {
      c.outPos += static_cast<std::size_t>(wrote);
      sent += static_cast<std::uint64_t>(wrote);
      continue;
    }
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (wrote < 0 && errno == EINTR) continue;
    c.state = Conn::State::Dead;
    return;
  }
}

// Decides what follows a write that is fully flushed: the second part after its pause, the close,
// or the next request on the same connection.
void LoopbackServer::Impl::finishWrite(Conn& c) {
  c.out.clear();
  c.outPos = 0;
  if (c.next) {
    c.pending = std::move(*c.next);
    // Cleared so that the end of the second part does not schedule it again.
    c.next.reset();
    c.state = Conn::State::Delayed;
    c.due = Clock::now() + c.nextDelay;
    return;
  }
  if (c.closeAfterWrite) {
    beginClose(c);
  } else {
    c.state = Conn::State::Reading;
  }
}

// Half-close and wait (bounded) for the client's EOF, so that the last bytes are not
// lost to a reset caused by closing with unread input.
void LoopbackServer::Impl::beginClose(Conn& c) {
  // Sends the TLS close_notify while the socket can still be written; after the shutdown below it
  // could not go out.
  if (c.ssl) SSL_shutdown(c.ssl.get());
  ::shutdown(c.fd, SHUT_WR);
  // Requests still buffered are dropped, as no answer can follow the close.
  c.in.clear();
  c.state = Conn::State::Closing;
  c.due = Clock::now() + kLinger;
}

// Runs on the server thread as its last step. Resetting listenFd keeps the destructor from closing
// the same number twice, when it might already belong to another file.
void LoopbackServer::Impl::closeAll() {
  conns.clear();
  if (listenFd >= 0) ::close(listenFd);
  listenFd = -1;
}

namespace {

void printStartFailure(const std::string& reason) {
  std::fprintf(stderr, "LoopbackServer could not start: %s\n", reason.c_str());
}

// Initialized at compile time, so a reporter installed by another file's static initializer is not
// overwritten by this default.
std::atomic<StartFailureReporter> gStartFailureReporter{printStartFailure};

}  // namespace

// Null brings back the default, which prints to stderr.
void setStartFailureReporter(StartFailureReporter reporter) {
  gStartFailureReporter = reporter ? reporter : printStartFailure;
}

// A failed start does not throw: the reporter gets the reason and the object remains without a
// thread. port() then still returns the port that was asked for.
LoopbackServer::LoopbackServer(Handler handler, bool ipv6, std::optional<TlsFiles> tls, int port)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->ipv6 = ipv6;
  impl_->port = port;
  std::string error;
  if (!impl_->start(tls, error)) {
    gStartFailureReporter.load()(error);
    impl_->stopping = true;
  }
}

// The thread is joined first, since it uses these descriptors until it ends. listenFd is still
// open here only if the thread never ran.
LoopbackServer::~LoopbackServer() {
  stop();
  if (impl_->wakeRead >= 0) ::close(impl_->wakeRead);
  if (impl_->wakeWrite >= 0) ::close(impl_->wakeWrite);
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

// The flag is set before the byte is written, so the woken loop finds it. Further calls do
// nothing, and one made meanwhile waits for the first to finish. It must not be called from the
// handler, where the thread would have to join itself.
void LoopbackServer::stop() {
  std::call_once(impl_->stopOnce, [this] {
    impl_->stopping = true;
    if (impl_->wakeWrite >= 0) {
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(impl_->wakeWrite, &b, 1);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

// Tries to bind and lets go again, so the answer holds just for that moment. SO_REUSEADDR keeps
// old connections in TIME_WAIT from making the port look taken; a listening socket still does.
// Failing to get a socket counts as not free.
bool LoopbackServer::portFree(bool ipv6, int port) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage addr{};
  socklen_t len = loopbackAddress(ipv6, port, addr);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return free;
}

// Returns 0 on failure. The port is given back before returning, so another process could take it
// before the caller uses it.
int LoopbackServer::unusedPort(bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_storage addr{};
  socklen_t len = loopbackAddress(ipv6, 0, addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  ::close(fd);  // bound but never listening: nothing accepts on it
  return port;
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url() const {
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  std::string host = impl_->ipv6 ? "[::1]" : "127.0.0.1";
  return std::string(impl_->tls ? "https" : "http") + "://" + host + ":" + std::to_string(port());
}

int LoopbackServer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

// Returns a copy made under the lock, so the caller can go through it while the server adds more.
std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::uint64_t LoopbackServer::bytesSent() const { return impl_->sent.load(); }

}  // namespace ddns::test

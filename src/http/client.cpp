// HTTP client on libcurl's multi interface. Each Client keeps one easy handle inside one
// multi handle; the multi handle holds the connection pool, so connections outlive the
// single requests. The transfer loop is ours, which lets us enforce the time-outs that
// libcurl has no option for (TLS handshake, response headers) from the clock.
//
// Redirects are followed here (when the settings ask for it), not by libcurl, because
// every request of the chain picks its own proxy (an http URL redirected to https
// changes the proxy variable, and NO_PROXY applies per host).
#include "http/client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "http/curl.h"
#include "http/options.h"
#include "http/trust.h"
#include "http/url.h"
#include "util/fd.h"
#include "util/printable.h"
#include "util/text.h"
#include "util/verbose.h"

// Bounding name resolution needs CURLOPT_QUICK_EXIT (see setConnectionOptions).
#if LIBCURL_VERSION_NUM < 0x075700
#error "libcurl 7.87.0 or later is needed"
#endif

namespace ddns::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;  // a chain of at most ten requests: nine redirects
constexpr long kHappyEyeballsMs = 300;
constexpr long kNoIdleLimit = 10L * 365 * 24 * 3600;

// OpenSSL is set up here, once and before libcurl's global set-up, whose own call then
// finds it done. It reads the system's openssl.cnf (crypto policy) and loads the error
// texts that make TLS failures readable. It does not build the table of every legacy
// cipher by name: libssl fetches its ciphers from the providers. (The digest table stays:
// certificate checks look digests up by name.) And no exit handler frees OpenSSL's memory:
// the process is ending and the kernel takes it back anyway.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::uint64_t kCommon = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG;
    OPENSSL_init_crypto(kCommon | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
    OPENSSL_init_ssl(kCommon | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// ---- error texts --------------------------------------------------------------------

// libcurl's reason for a failed transfer: the detail of the error buffer, else the
// generic text of the code.
std::string curlReason(CURLcode code, const char* errorBuffer) {
  std::string_view detail = errorBuffer ? trimBlanks(errorBuffer) : std::string_view{};
  if (!detail.empty()) return std::string(detail);
  return curl_easy_strerror(code);
}

// The user:password part of a proxy URL, up to its last "@" (a password may hold a raw
// "@" or "/", which no parser reads as the writer meant), or "".
std::string_view proxyUserinfo(std::string_view proxy) {
  std::size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return proxy.substr(start, at - start);
}

// `kind`: see Result::failureKind; "" takes the reason itself, for reasons that are fixed texts.
Result failure(const std::string& origin, std::string reason, const Target& t,
               const std::string& proxy, std::string kind = {}) {
  // libcurl's texts carry host names, not URLs; keep it that way even if one ever does.
  if (t.query.size() >= 8) util::replaceAll(reason, t.query, "[query]");
  // Some of libcurl's texts quote the proxy URL whole, password included.
  if (const std::string_view userinfo = proxyUserinfo(proxy); !userinfo.empty()) {
    util::replaceAll(reason, proxy, printableOrigin(proxy));
    util::replaceAll(reason, userinfo, "[userinfo]");
    if (const std::size_t first = userinfo.find('@'); first != std::string_view::npos)
      util::replaceAll(reason, userinfo.substr(0, first), "[userinfo]");
  }
  Result r;
  r.failureKind = kind.empty() ? reason : std::move(kind);
  r.error = "GET" + (origin.empty() ? std::string() : " " + origin) + ": " + reason;
  r.error = util::printable(r.error);
  return r;
}

// Whether a chain that started with `from` may go on to `to` (lower-case schemes).
bool schemeChangeFollowed(SchemeChanges rule, const std::string& from, const std::string& to) {
  switch (rule) {
    case SchemeChanges::Any: return true;
    case SchemeChanges::UpgradeOnly: return from != "https" || to == "https";
    case SchemeChanges::None: return from == to;
  }
  return false;
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- one request of a chain ---------------------------------------------------------

struct Exchange {
  std::size_t limit = 0;
  std::string body;
  bool overLimit = false;
  std::size_t headerLimit = 0;
  std::size_t headerBytes = 0;  // every header line of this request, trailers included
  bool headersOverLimit = false;
  bool switched = false;  // a 101 answer, to a request that asked for no upgrade
  long lineStatus = 0;       // status of the header block being read
  bool headersDone = false;  // a final (non-1xx) header block is complete
  std::string location;
  bool requestSent = false;  // the connection is ready (TLS done) and the request goes out
  Clock::time_point sentAt;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (x->limit && x->body.size() + n > x->limit) {
    x->overLimit = true;
    return 0;  // libcurl aborts the transfer with CURLE_WRITE_ERROR
  }
  x->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  x->headerBytes += n;
  if (x->headerLimit && x->headerBytes > x->headerLimit) {
    x->headersOverLimit = true;
    return 0;  // libcurl aborts the transfer
  }
  std::string_view line(data, n);
  if (startsWith(line, "HTTP/")) {
    std::size_t sp = line.find(' ');
    x->lineStatus = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    x->location.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (x->lineStatus >= 200) x->headersDone = true;
    // libcurl takes an unasked-for 101 for the final answer and then waits for the
    // connection to close: it ends the exchange here, as an answer without a body.
    if (x->lineStatus == 101) {
      x->switched = true;
      return 0;
    }
  } else if (util::lower(line.substr(0, 9)) == "location:") {
    x->location = std::string(trimBlanks(line.substr(9)));
  }
  return n;
}

int onRequestReady(void* user, char*, char*, int, int) {
  auto* x = static_cast<Exchange*>(user);
  x->requestSent = true;
  x->sentAt = Clock::now();
  return CURL_PREREQFUNC_OK;
}

long asMs(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The headers of one request. libcurl sends "Accept: */*" of its own; an empty "Accept:"
// line removes it. A header with an empty value goes as "Name;", libcurl's form for that.
// User-Agent goes through its own option, which sends the value unchanged, blanks included.
struct RequestHeaders {
  SlistPtr list;
  std::optional<std::string> userAgent;
};

RequestHeaders requestHeaders(const Settings& s, const std::vector<std::string>& extraHeaders) {
  RequestHeaders h;
  h.list.reset(curl_slist_append(nullptr, "Accept:"));
  if (s.sendUserAgent) h.userAgent = s.userAgent;
  for (const std::string& line : extraHeaders) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (util::lower(name) == "user-agent") {
      h.userAgent = value;
      continue;
    }
    const std::string entry = trimBlanks(value).empty() ? name + ";" : name + ": " + value;
    curl_slist_append(h.list.get(), entry.c_str());  // the list's head stays the same
  }
  return h;
}

// The two bounds of one request that libcurl has no option for, kept from the clock
// (the overall bound is libcurl's own time-out). TLS handshake: from the TCP connection
// of a new socket until the connection is ready for the request. (libcurl's CONNECT_TIME
// only turns non-zero once TLS is done too, so the socket itself is looked at.) A reused
// connection is ready at once and never starts this clock. Response headers: from the
// request going out until the final header block is read.
class Deadlines {
 public:
  Deadlines(const Settings& s, bool tls)
      : tls_(tls),
        tlsLimit_(std::chrono::duration_cast<Clock::duration>(s.tlsHandshakeTimeout)),
        headerLimit_(std::chrono::duration_cast<Clock::duration>(s.responseHeaderTimeout)) {}

  // The bound that has run out at `now`, or ""; `wake` gets the moment the nearest one
  // runs out. `newSocketConnected` tells whether a new connection's TCP part is done.
  template <class Connected>
  std::string check(Clock::time_point now, const Exchange& x, Connected newSocketConnected,
                    std::optional<Clock::time_point>& wake) {
    wake.reset();
    if (tls_ && !x.requestSent && tlsLimit_.count() > 0) {
      if (!tcpConnected_ && newSocketConnected()) {
        tcpConnected_ = true;
        connectedAt_ = now;
      }
      if (tcpConnected_) {
        if (now - connectedAt_ >= tlsLimit_) return "TLS handshake timeout";
        wake = connectedAt_ + tlsLimit_;
      }
    }
    if (x.requestSent && !x.headersDone && headerLimit_.count() > 0) {
      if (now - x.sentAt >= headerLimit_) return "timeout awaiting response headers";
      wake = wake ? std::min(*wake, x.sentAt + headerLimit_) : x.sentAt + headerLimit_;
    }
    return {};
  }

 private:
  bool tls_;
  Clock::duration tlsLimit_;
  Clock::duration headerLimit_;
  bool tcpConnected_ = false;
  Clock::time_point connectedAt_{};
};

// How connections are made and kept: the connect bound, keep-alive and the pool. Each
// of these bounds a time or a size, but the head start of one family in a race.
void setConnectionOptions(OptionSetter& set, const Settings& s) {
  // Connecting: name resolution included; no DNS cache of our own, as a fresh
  // connection resolves afresh. 0 leaves libcurl's own bound (300 s).
  set.require(DDNS_CURL_OPTION(CURLOPT_CONNECTTIMEOUT_MS),
              s.connectTimeout.count() > 0 ? s.connectTimeout.count() * 1000L : 0L);
  set.require(DDNS_CURL_OPTION(CURLOPT_DNS_CACHE_TIMEOUT), 0L);
  // libcurl resolves names in a thread of its own, which nothing can stop inside the C
  // library's getaddrinfo (a resolver that never answers holds it for up to 150 s). When
  // a bound runs out during resolution, libcurl would still wait for that thread before
  // the transfer ends; this leaves the thread to finish (or to die with the process) on
  // its own, so that the exchange ends at its bound.
  set.require(DDNS_CURL_OPTION(CURLOPT_QUICK_EXIT), 1L);
  set.prefer(DDNS_CURL_OPTION(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS), kHappyEyeballsMs);
  if (s.keepAlive.count() > 0) {
    set.require(DDNS_CURL_OPTION(CURLOPT_TCP_KEEPALIVE), 1L);
    set.require(DDNS_CURL_OPTION(CURLOPT_TCP_KEEPIDLE), s.keepAlive.count());
    set.require(DDNS_CURL_OPTION(CURLOPT_TCP_KEEPINTVL), s.keepAlive.count());
  } else {
    set.require(DDNS_CURL_OPTION(CURLOPT_TCP_KEEPALIVE), 0L);
  }

  // Pool.
  set.require(DDNS_CURL_OPTION(CURLOPT_MAXCONNECTS), std::max<std::size_t>(s.maxIdleConnections, 1));
  set.require(DDNS_CURL_OPTION(CURLOPT_MAXAGE_CONN),
              s.idleConnTimeout.count() > 0 ? static_cast<long>(s.idleConnTimeout.count()) : kNoIdleLimit);
}

}  // namespace

// ---- Client -------------------------------------------------------------------------

struct Client::Impl {
  Settings s;
  Trust trust;
  std::mutex mu;  // one request at a time per pool
  MultiPtr multi;
  EasyPtr easy;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Sockets libcurl opened for new connections during the current request; a TCP
  // connect in progress is not yet in the TLS handshake. libcurl keeps the close
  // callback with each pooled connection, so its data must be this long-lived object.
  std::vector<curl_socket_t> newSockets;

  bool newSocketConnected() const {
    for (curl_socket_t fd : newSockets) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
    }
    return false;
  }
  static int onSocketOpened(void* self, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Impl*>(self)->newSockets.push_back(fd);
    return CURL_SOCKOPT_OK;
  }
  static int onSocketClose(void* self, curl_socket_t fd) {
    auto& list = static_cast<Impl*>(self)->newSockets;
    list.erase(std::remove(list.begin(), list.end(), fd), list.end());
    util::Fd owned(fd);  // libcurl hands its socket over to be closed here
    return owned.close() ? 0 : -1;
  }

  struct Hop {
    bool ok = false;
    std::string reason;
    std::string kind;  // of a failure: see Result::failureKind ("": the reason is a fixed text)
    bool unreached = false;  // the name did not resolve or the connection failed
    int connectErrno = 0;    // then: the system's error of the failed connection, or 0
    long status = 0;
    std::string body;
    std::string redirectTo;  // absolute target of a followed redirect, or ""
  };

  // What setting the fixed options left: the failure that fails every exchange (see
  // OptionSetter::failure), and the notes of options gone without, written as --verbose
  // lines at the first exchange.
  std::string setupFailure;
  std::vector<std::string> setupNotes;

  // One request of a chain: the handle set up, the transfer, its result.
  Hop run(const Target& t, const std::string& url, const std::string& proxy,
          const std::vector<std::string>& extraHeaders, IpFamily family,
          std::optional<Clock::time_point> deadline);
  // Drives the transfer until it ends or a bound runs out; why it was cut short, or "".
  std::string transfer(const Exchange& x, bool tls);
  // The result of the transfer just ended (the handle leaves the multi handle here).
  Hop collect(Exchange& x, const std::string& abortReason);
  // The options that are the same for every request of this client, set once on the
  // handle; setOptions sets only what changes from one request to the next.
  void setFixedOptions(OptionSetter& set);
  void setOptions(OptionSetter& set, const std::string& url, const std::string& proxy, IpFamily family,
                  curl_slist* headers, const std::string* userAgent, Exchange& x,
                  std::optional<Clock::time_point> deadline);

  // The parsed form of the URL asked for last: a pass asks for the same lookup URL
  // every time, and parsing it is a good part of a request's own cost.
  const Target& target(const std::string& url) {
    if (!lastTarget || url != lastUrl) {
      lastTarget = parseTarget(url);
      lastUrl = url;
    }
    return *lastTarget;
  }
  std::string lastUrl;
  std::optional<Target> lastTarget;
};

Client::Client(Settings settings) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->s = std::move(settings);
  impl_->trust = trustFromEnvironment(impl_->s.environment.certFile, impl_->s.environment.certDir);
  impl_->multi.reset(curl_multi_init());
  impl_->easy.reset(curl_easy_init());
  OptionSetter set(impl_->easy.get(), impl_->multi.get());
  if (impl_->easy) impl_->setFixedOptions(set);
  if (impl_->multi) {
    set.require(DDNS_CURL_OPTION(CURLMOPT_MAXCONNECTS), std::max<std::size_t>(impl_->s.maxIdleConnections, 1));
    set.prefer(DDNS_CURL_OPTION(CURLMOPT_PIPELINING), CURLPIPE_MULTIPLEX);
  }
  impl_->setupFailure = set.failure();
  impl_->setupNotes = set.notes();
}

Client::~Client() {
  // The easy handle leaves the multi handle before either goes; connections close with it.
  impl_->easy.reset();
  impl_->multi.reset();
}

const Settings& Client::settings() const { return impl_->s; }

void Client::Impl::setFixedOptions(OptionSetter& set) {
  set.prefer(DDNS_CURL_OPTION(CURLOPT_ERRORBUFFER), errorBuffer);  // else libcurl's generic texts
  set.require(DDNS_CURL_OPTION(CURLOPT_PROTOCOLS_STR), "http,https");
  set.require(DDNS_CURL_OPTION(CURLOPT_REDIR_PROTOCOLS_STR), "http,https");
  set.require(DDNS_CURL_OPTION(CURLOPT_FOLLOWLOCATION), 0L);
  set.prefer(DDNS_CURL_OPTION(CURLOPT_NOSIGNAL), 1L);
  set.prefer(DDNS_CURL_OPTION(CURLOPT_HTTPGET), 1L);

  setConnectionOptions(set, s);

  // Protocol, content coding, TLS. A libcurl without HTTP/2 (the small build's) refuses
  // to offer it: HTTP/1.1 alone then, which limits the protocol like a client that offers
  // none.
  if (!s.offerHttp2 || !set.attempt(DDNS_CURL_OPTION(CURLOPT_HTTP_VERSION), CURL_HTTP_VERSION_2TLS))
    set.require(DDNS_CURL_OPTION(CURLOPT_HTTP_VERSION), CURL_HTTP_VERSION_1_1);
  set.prefer(DDNS_CURL_OPTION(CURLOPT_ACCEPT_ENCODING), "gzip");
  set.require(DDNS_CURL_OPTION(CURLOPT_SSL_VERIFYPEER), 1L);
  set.require(DDNS_CURL_OPTION(CURLOPT_SSL_VERIFYHOST), 2L);
  set.require(DDNS_CURL_OPTION(CURLOPT_SSLVERSION), CURL_SSLVERSION_TLSv1_2);
  setTrust(set, trust);

  // An empty no-proxy list stops libcurl's own NO_PROXY lookup; the proxy itself is
  // set with every request.
  set.require(DDNS_CURL_OPTION(CURLOPT_NOPROXY), "");
  set.require(DDNS_CURL_OPTION(CURLOPT_SUPPRESS_CONNECT_HEADERS), 1L);

  // The callbacks keep the bounds of the body and the headers (without its own, libcurl
  // writes the body to standard output), of the response headers' wait and of the TLS
  // handshake.
  set.require(DDNS_CURL_OPTION(CURLOPT_WRITEFUNCTION), onBody);
  set.require(DDNS_CURL_OPTION(CURLOPT_HEADERFUNCTION), onHeader);
  set.require(DDNS_CURL_OPTION(CURLOPT_PREREQFUNCTION), onRequestReady);
  set.require(DDNS_CURL_OPTION(CURLOPT_SOCKOPTFUNCTION), onSocketOpened);
  set.require(DDNS_CURL_OPTION(CURLOPT_SOCKOPTDATA), this);
  set.require(DDNS_CURL_OPTION(CURLOPT_CLOSESOCKETFUNCTION), onSocketClose);
  set.require(DDNS_CURL_OPTION(CURLOPT_CLOSESOCKETDATA), this);
}

void Client::Impl::setOptions(OptionSetter& set, const std::string& url, const std::string& proxy,
                              IpFamily family, curl_slist* headers, const std::string* userAgent,
                              Exchange& x, std::optional<Clock::time_point> deadline) {
  errorBuffer[0] = '\0';
  // Every option here but the user agent is required: an option left unset would keep
  // the value of the request before (its URL, its proxy, a pointer to its freed headers
  // or its ended exchange).
  set.require(DDNS_CURL_OPTION(CURLOPT_URL), url.c_str());
  long left = 0;  // no bound
  if (deadline) left = std::max(1L, asMs(*deadline - Clock::now()));
  set.require(DDNS_CURL_OPTION(CURLOPT_TIMEOUT_MS), left);

  // Proxy: always explicit, so that libcurl never consults the environment itself
  // ("" = direct).
  set.require(DDNS_CURL_OPTION(CURLOPT_PROXY), proxy.c_str());
  // The family pins the connection to the host itself; one to a proxy is left free.
  // A pooled connection is reused only when it was made over the family asked for.
  long resolve = CURL_IPRESOLVE_WHATEVER;
  if (proxy.empty() && family == IpFamily::V4) resolve = CURL_IPRESOLVE_V4;
  if (proxy.empty() && family == IpFamily::V6) resolve = CURL_IPRESOLVE_V6;
  set.require(DDNS_CURL_OPTION(CURLOPT_IPRESOLVE), resolve);

  // Headers. Cookies stay off: no cookie file or jar is ever set.
  set.require(DDNS_CURL_OPTION(CURLOPT_HTTPHEADER), headers);
  set.prefer(DDNS_CURL_OPTION(CURLOPT_USERAGENT), userAgent ? userAgent->c_str() : nullptr);

  set.require(DDNS_CURL_OPTION(CURLOPT_WRITEDATA), &x);
  set.require(DDNS_CURL_OPTION(CURLOPT_HEADERDATA), &x);
  set.require(DDNS_CURL_OPTION(CURLOPT_PREREQDATA), &x);
  newSockets.clear();
}

Client::Impl::Hop Client::Impl::run(const Target& t, const std::string& url, const std::string& proxy,
                                    const std::vector<std::string>& extraHeaders, IpFamily family,
                                    std::optional<Clock::time_point> deadline) {
  Hop hop;
  if (!multi || !easy) {
    hop.reason = "cannot create a libcurl handle";
    return hop;
  }
  for (const std::string& note : std::exchange(setupNotes, {})) util::verboseLine(note);
  if (!setupFailure.empty()) {
    hop.reason = setupFailure;
    return hop;
  }
  const RequestHeaders headers = requestHeaders(s, extraHeaders);
  Exchange x;
  x.limit = s.maxBodyBytes;
  x.headerLimit = s.maxHeaderBytes;
  OptionSetter set(easy.get());
  setOptions(set, url, proxy, family, headers.list.get(), headers.userAgent ? &*headers.userAgent : nullptr, x,
             deadline);
  for (const std::string& note : set.notes()) util::verboseLine(note);
  if (!set.failure().empty()) {
    hop.reason = set.failure();
    return hop;
  }
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    hop.reason = "cannot start the transfer";
    return hop;
  }
  const std::string abortReason = transfer(x, t.scheme == "https");
  return collect(x, abortReason);
}

std::string Client::Impl::transfer(const Exchange& x, bool tls) {
  Deadlines deadlines(s, tls);
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) return curl_multi_strerror(mc);
    const auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    std::string reason = deadlines.check(now, x, [this] { return newSocketConnected(); }, wake);
    if (!reason.empty()) return reason;
    if (running == 0) return {};
    long waitMs = 1000;
    if (wake) waitMs = std::clamp(asMs(*wake - now) + 1, 1L, waitMs);
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
}

Client::Impl::Hop Client::Impl::collect(Exchange& x, const std::string& abortReason) {
  Hop hop;
  CURL* e = easy.get();
  CURLcode code = CURLE_OK;
  bool done = false;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      code = msg->data.result;
      done = true;
    }
  }
  // Removing a transfer that is still running aborts it and closes its connection.
  curl_multi_remove_handle(multi.get(), e);

  if (!abortReason.empty()) {
    hop.reason = abortReason;
    return hop;
  }
  if (!done) {
    hop.reason = "transfer ended without a result";
    return hop;
  }
  if (code != CURLE_OK && x.switched) {
    hop.ok = true;
    hop.status = 101;
    return hop;
  }
  if (code != CURLE_OK) {
    hop.reason = x.overLimit          ? "response body exceeds " + std::to_string(x.limit) + " bytes"
                 : x.headersOverLimit ? "response headers exceed " + std::to_string(x.headerLimit) + " bytes"
                                      : curlReason(code, errorBuffer);
    if (!x.overLimit && !x.headersOverLimit) hop.kind = "curl " + std::to_string(int(code));
    hop.unreached = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT;
    if (long err = 0; code == CURLE_COULDNT_CONNECT && curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &err) == CURLE_OK) {
      hop.connectErrno = int(err);
    }
    return hop;
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.status);
  if (s.followRedirects && isFollowedRedirect(hop.status) && !x.location.empty()) {
    char* target = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) {
      hop.reason = "redirect target cannot be parsed";
      return hop;
    }
    hop.redirectTo = target;
  }
  hop.body = std::move(x.body);
  hop.ok = true;
  return hop;
}

Result Client::get(const std::string& url, const std::vector<std::string>& extraHeaders, IpFamily family,
                   std::optional<Clock::time_point> until) {
  std::lock_guard lock(impl_->mu);
  const ProxyEnv& env = impl_->s.environment.proxies;
  std::optional<Clock::time_point> deadline = until;
  if (impl_->s.overallTimeout.count() > 0) {
    const auto own = Clock::now() + impl_->s.overallTimeout;
    if (!deadline || own < *deadline) deadline = own;
  }

  std::string current = url;
  std::string redirectedFrom;  // origin of the answer that redirected here
  std::string scheme;          // of the URL asked for
  for (int request = 1;; ++request) {
    const Target& t = impl_->target(current);
    if (!t.ok && t.origin.empty() && !redirectedFrom.empty())
      return failure(redirectedFrom, "redirect to an unusable target: " + t.reason, t, {});
    if (!t.ok) return failure(t.origin, t.reason, t, {});
    if (request == 1) scheme = t.scheme;
    if (!schemeChangeFollowed(impl_->s.schemeChanges, scheme, t.scheme))
      return failure(redirectedFrom, "redirect to another scheme (" + t.scheme + ") not followed", t, {});
    std::string proxy = proxyForTarget(env, t);
    if (deadline && Clock::now() >= *deadline) {
      return failure(t.origin,
                     until && *deadline == *until
                         ? std::string("the caller's deadline passed")
                         : "overall time-out of " + std::to_string(impl_->s.overallTimeout.count()) + " s reached",
                     t, proxy);
    }
    Impl::Hop hop = impl_->run(t, current, proxy, extraHeaders, family, deadline);
    if (!hop.ok) {
      Result r = failure(t.origin, hop.reason, t, proxy, hop.kind);
      // Through a proxy, the failure to reach it says nothing of the host's own route.
      if (proxy.empty()) {
        r.hostUnreached = hop.unreached;
        r.connectErrno = hop.connectErrno;
      }
      return r;
    }
    if (!hop.redirectTo.empty()) {
      if (request >= kMaxRequests)
        return failure(t.origin, "stopped after " + std::to_string(kMaxRequests) + " redirects", t, proxy);
      current = hop.redirectTo;
      redirectedFrom = t.origin;
      continue;
    }
    Result r;
    r.ok = true;
    r.finalUrl = current;
    r.response.status = hop.status;
    r.response.body = std::move(hop.body);
    return r;
  }
}

Settings lookupSettings(const Environment& environment) {
  Settings s;
  s.overallTimeout = std::chrono::seconds(60);
  s.maxBodyBytes = 64 * 1024;
  // An https source is asked for its authenticated answer: a plain one in its place
  // could be anyone's.
  s.schemeChanges = SchemeChanges::UpgradeOnly;
  s.environment = environment;
  return s;
}

std::string failureReason(const Result& result, std::string_view url) {
  const std::string own = "GET " + printableOrigin(url) + ": ";
  return result.error.starts_with(own) ? result.error.substr(own.size()) : result.error;
}

}  // namespace ddns::http

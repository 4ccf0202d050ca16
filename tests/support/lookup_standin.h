// A stand-in for an address-lookup service: answers every GET with an address
// text as the body. The text can be fixed (one for every path, or one for /v6
// paths and one for the others), a list used one per request, or made from the
// request's number; whole replies can be queued ahead of these. It can serve
// itself on 127.0.0.1 and ::1 at once, as a lookup connects over its own
// family only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace ddns::test {

class LookupStandin {
 public:
  explicit LookupStandin(std::string address = "203.0.113.1");
  // Paths starting with /v6 get address6, the others address.
  LookupStandin(std::string address, std::string address6);
  ~LookupStandin();
  LookupStandin(const LookupStandin&) = delete;
  LookupStandin& operator=(const LookupStandin&) = delete;

  // The same text for every request from now on.
  void setAddress(std::string address);
  // From the next request on, request k gets addresses[k-1]; once the list
  // is used up its last entry repeats. An empty list answers "".
  void setSequence(std::vector<std::string> addresses);
  // Request n gets next(n), n counting every request this stand-in answered
  // from 1 (e.g. [](int n) { return "203.0.113." + std::to_string(n); }).
  void setGenerator(std::function<std::string(int n)> next);
  // Paths starting with /v6 get v6, the others v4, from now on.
  void setAddresses(std::string v4, std::string v6 = "2001:db8::7");
  void setStatus(int status);  // status of the answers (default 200)
  // Content-Type of the answers (default text/plain); nullopt sends none.
  void setContentType(std::optional<std::string> type);
  // The next requests get these replies, oldest first, before any of the
  // above. A queued 200 with an empty body that neither drops nor stalls gets
  // the address the request would have got otherwise.
  void queue(HttpReply reply);
  // Called (under the stand-in's lock) with the number of each request.
  void onRequest(std::function<void(int n)> hook);

  HttpReply handle(const HttpRequest& request);
  // A LoopbackServer answering through handle(); the stand-in must outlive it.
  std::unique_ptr<LoopbackServer> serve(bool ipv6 = false);
  // Serves through handle() on 127.0.0.1 and on ::1 until destroyed.
  void listen();
  // After listen(): the URL of path, on ::1 for /v6 paths, else on 127.0.0.1.
  std::string url(const char* path) const;
  int connections() const;  // after listen(): connections both accepted

  int count() const;                    // requests answered
  std::vector<std::string> targets() const;  // their targets, in order

 private:
  mutable std::mutex mutex_;
  std::string textFor(const std::string& target, int n) const;

  std::string address_;
  std::optional<std::string> address6_;  // for /v6 paths; none: address_
  std::vector<std::string> sequence_;
  int sequenceStart_ = -1;  // count when the sequence was set; -1: none
  std::function<std::string(int)> generator_;
  int status_ = 200;
  std::optional<std::string> contentType_ = "text/plain";
  std::vector<HttpReply> queued_;
  std::function<void(int)> onRequest_;
  std::vector<std::string> targets_;
  // Last, so that they stop before the state they answer from goes.
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<LoopbackServer> server6_;
};

}  // namespace ddns::test

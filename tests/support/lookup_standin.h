// A stand-in for an address-lookup service: answers every GET, whatever the
// path, with an address text as the body. The text can be fixed, a list used
// one per request, or made from the request's number.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace ddns::test {

class LookupStandin {
 public:
  explicit LookupStandin(std::string address = "203.0.113.1");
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
  void setStatus(int status);  // status of the answers (default 200)

  HttpReply handle(const HttpRequest& request);
  // A LoopbackServer answering through handle(); the stand-in must outlive it.
  std::unique_ptr<LoopbackServer> serve(bool ipv6 = false);

  int count() const;                    // requests answered
  std::vector<std::string> targets() const;  // their targets, in order

 private:
  mutable std::mutex mutex_;
  std::string address_;
  std::vector<std::string> sequence_;
  int sequenceStart_ = -1;  // count when the sequence was set; -1: none
  std::function<std::string(int)> generator_;
  int status_ = 200;
  std::vector<std::string> targets_;
};

}  // namespace ddns::test

/*
 * Answers each request with an address text, picked in textFor() from one of three sources: a
 * generator, a sequence or the fixed addresses, tried in that order. The setters for these sources
 * clear whatever would rank above their own, so the one set last wins. handle() records the target
 * first, and the number of targets recorded so far is the request number that the hook, the
 * generator and the sequence work from. One mutex is held through the whole of handle().
 */
#include "support/lookup_standin.h"

#include <algorithm>
#include <utility>

namespace ddns::test {

LookupStandin::LookupStandin(std::string address) : address_(std::move(address)) {}

LookupStandin::LookupStandin(std::string address, std::string address6)
    : address_(std::move(address)), address6_(std::move(address6)) {}

void LookupStandin::setAddress(std::string address) {
  std::lock_guard lock(mutex_);
  address_ = std::move(address);
  address6_.reset();
  sequence_.clear();
  sequenceStart_ = -1;
  generator_ = nullptr;
}

void LookupStandin::setAddresses(std::string v4, std::string v6) {
  std::lock_guard lock(mutex_);
  address_ = std::move(v4);
  address6_ = std::move(v6);
  sequence_.clear();
  sequenceStart_ = -1;
  generator_ = nullptr;
}

void LookupStandin::setSequence(std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  sequence_ = std::move(addresses);
  // Set after 3 requests, the start is 3, so request 4 gets index 4 - 3 - 1 = 0.
  sequenceStart_ = static_cast<int>(targets_.size());
  generator_ = nullptr;
}

void LookupStandin::setGenerator(std::function<std::string(int n)> next) {
  std::lock_guard lock(mutex_);
  generator_ = std::move(next);
  sequence_.clear();
  sequenceStart_ = -1;
}

void LookupStandin::setStatus(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void LookupStandin::setContentType(std::optional<std::string> type) {
  std::lock_guard lock(mutex_);
  contentType_ = std::move(type);
}

void LookupStandin::queue(HttpReply reply) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

void LookupStandin::onRequest(std::function<void(int n)> hook) {
  std::lock_guard lock(mutex_);
  onRequest_ = std::move(hook);
}

std::string LookupStandin::textFor(const std::string& target, int n) const {
  if (generator_) return generator_(n);
  if (sequenceStart_ >= 0) {
    std::size_t k = static_cast<std::size_t>(n - sequenceStart_ - 1);
    // The empty test comes first because size() - 1 would wrap around. With 2 entries, the fifth
    // request gives k = 4, held down to index 1.
    return sequence_.empty() ? "" : sequence_[std::min(k, sequence_.size() - 1)];
  }
  if (address6_ && target.starts_with("/v6")) return *address6_;
  return address_;
}

HttpReply LookupStandin::handle(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  targets_.push_back(request.target);
  const int n = static_cast<int>(targets_.size());
  if (onRequest_) onRequest_(n);
  if (!queued_.empty()) {
    HttpReply reply = std::move(queued_.front());
    queued_.erase(queued_.begin());
    // status_ and contentType_ are not applied to a queued reply; it goes out with its own.
    if (reply.body.empty() && !reply.drop && !reply.stall && reply.status == 200) {
      reply.body = textFor(request.target, n);
    }
    return reply;
  }
  HttpReply reply;
  reply.status = status_;
  if (contentType_) reply.headers = {{"Content-Type", *contentType_}};
  reply.body = textFor(request.target, n);
  return reply;
}

int LookupStandin::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(targets_.size());
}

std::vector<std::string> LookupStandin::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

}  // namespace ddns::test

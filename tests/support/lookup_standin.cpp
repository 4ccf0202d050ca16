#include "support/lookup_standin.h"

#include <algorithm>
#include <utility>

namespace ddns::test {

LookupStandin::LookupStandin(std::string address) : address_(std::move(address)) {}

void LookupStandin::setAddress(std::string address) {
  std::lock_guard lock(mutex_);
  address_ = std::move(address);
  sequence_.clear();
  sequenceStart_ = -1;
  generator_ = nullptr;
}

void LookupStandin::setSequence(std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  sequence_ = std::move(addresses);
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

HttpReply LookupStandin::handle(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  targets_.push_back(request.target);
  const int n = static_cast<int>(targets_.size());
  HttpReply reply;
  reply.status = status_;
  reply.headers = {{"Content-Type", "text/plain"}};
  if (generator_) {
    reply.body = generator_(n);
  } else if (sequenceStart_ >= 0) {
    std::size_t k = static_cast<std::size_t>(n - sequenceStart_ - 1);
    reply.body = sequence_.empty() ? "" : sequence_[std::min(k, sequence_.size() - 1)];
  } else {
    reply.body = address_;
  }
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

/*
 * Builds one line of text for a request and one for its answer, and hands each to
 * util::verboseLine. Client::traced calls them in that order around the sending, and both return
 * at once when verbose output is off.
 */
#include "dns/trace.h"

#include "util/printable.h"
#include "util/verbose.h"

namespace ddns::dns {

void traceRequest(std::string_view action, const TracedRequest& request) {
  if (!util::verbose()) return;
  // The record "@" is the zone's own.
  std::string host(request.rr == "@" ? std::string_view() : request.rr);
  if (!host.empty() && !request.domain.empty()) host += '.';
  host += request.domain;
  std::string line = "request " + std::string(action) + " " + util::printable(host) + " " +
                     util::printable(request.type);
  if (!request.detail.empty()) line += " " + util::printable(request.detail);
  util::verboseLine(line);
}

void traceAnswer(std::string_view action, long status, const api::Error* failure,
                 std::string_view detail) {
  if (!util::verbose()) return;
  std::string line = "answer " + std::string(action) + ": ";
  // Tested first because a status would mean nothing here; the other failures carry one.
  if (failure && failure->kind == api::Error::Kind::Settings) {
    line += failure->message;  // the client's own words: nothing was sent
  } else {
    line += "status " + std::to_string(status);
    if (failure && failure->kind == api::Error::Kind::Api) {
      // The code comes from the service's answer, so it passes through printable before it reaches
      // the output.
      line += ", Code " + util::printable(failure->body.Code);
    } else if (failure) {
      line += ", Code " + std::string(api::kClientFailureCode);
      line += ", " + failure->message;  // the client's own words, printable already
    } else {
      line += ", " + std::string(detail.empty() ? "ok" : detail);
    }
  }
  util::verboseLine(line);
}

}  // namespace ddns::dns

#include "dns/trace.h"

#include "util/printable.h"
#include "verbose.h"

namespace ddns::dns {

void traceRequest(std::string_view action, std::string_view rr, std::string_view domain,
                  std::string_view type, std::string_view detail) {
  if (!verbose()) return;
  std::string host(rr);
  if (!host.empty() && !domain.empty()) host += '.';
  host += domain;
  std::string line = "request " + std::string(action) + " " + util::printable(host) + " " +
                     util::printable(type);
  if (!detail.empty()) line += " " + util::printable(detail);
  verboseLine(line);
}

void traceAnswer(std::string_view action, long status, const common::Failure* failure,
                 std::string_view detail) {
  if (!verbose()) return;
  std::string line = "answer " + std::string(action) + ": ";
  if (failure && !failure->error) {
    line += failure->message;  // the client's own words: nothing was sent
  } else {
    line += "status " + std::to_string(status);
    if (failure) {
      const common::Error& e = *failure->error;
      line += ", Code " + util::printable(e.Code);
      if (e.StatusCode == -1) line += ", " + e.Message;  // the client's own words, printable already
    } else {
      line += ", " + std::string(detail.empty() ? "ok" : detail);
    }
  }
  verboseLine(line);
}

}  // namespace ddns::dns

// The --verbose lines of the record actions: what is asked and what the service answered.
#pragma once

#include <string>
#include <string_view>

#include "api/error.h"

namespace ddns::dns {

// What a request line names.
struct TracedRequest {
  std::string_view rr;
  std::string_view domain;
  std::string_view type;
  std::string detail;  // "": none
};

// "request ACTION HOST TYPE DETAIL"; HOST is `rr`.`domain` (the domain alone for the rr
// "@" or none).
// Both write only when verbose output is on; callers test util::verbose() first to spare
// building the texts.
void traceRequest(std::string_view action, const TracedRequest& request);

// "answer ACTION: status S, Code C" for a failure, "answer ACTION: status S, DETAIL"
// (or "status S, ok") otherwise. Status -1: no answer came.
void traceAnswer(std::string_view action, long status, const api::Error* failure,
                 std::string_view detail);

}  // namespace ddns::dns

// The --verbose lines of the record actions: what is asked and what the service answered.
#pragma once

#include <string>
#include <string_view>

#include "common/request.h"

namespace ddns::dns {

// "request ACTION HOST TYPE DETAIL"; HOST is `rr`.`domain` (or the domain alone).
// Both write only when verbose output is on; callers test verbose() first to spare
// building the texts.
void traceRequest(std::string_view action, std::string_view rr, std::string_view domain,
                  std::string_view type, std::string_view detail);

// "answer ACTION: status S, Code C" for a failure, "answer ACTION: status S, DETAIL"
// (or "status S, ok") otherwise. Status -1: no answer came.
void traceAnswer(std::string_view action, long status, const common::Failure* failure,
                 std::string_view detail);

}  // namespace ddns::dns

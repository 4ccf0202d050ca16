// Records shared by every action of the API: the common answer, the error
// body, and the page selector and page information of list actions.
#pragma once

#include <cstdint>
#include <string>

#include "fields/fields.h"

namespace ddns::api {

// Opens every answer of the API.
struct Response {
  std::string RequestId;

  static const fields::Schema& schema();
};

// The API's error body; RequestId comes from the embedded Response.
struct ErrorResponse : Response {
  std::string HostId;
  std::string Code;
  std::string Message;

  static const fields::Schema& schema();
};

// The page asked for by a list action; zero fields are not sent.
struct Pagination {
  std::int64_t PageNumber = 0;
  std::int64_t PageSize = 0;

  static const fields::Schema& schema();
};

// The page information of a list answer.
struct PaginationResult {
  std::int64_t TotalCount = 0;
  std::int64_t PageNumber = 0;
  std::int64_t PageSize = 0;

  static const fields::Schema& schema();
};

}  // namespace ddns::api

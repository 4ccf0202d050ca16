/*
 * Maps the members of the shared answer and paging records to their field names, each table being
 * built on first use and then handed out by reference.
 */
#include "api/response.h"

namespace ddns::api {

using fields::field;

const fields::Schema& Response::schema() {
  // Client::invoke finds the id by this exact name and turns a 2xx answer that leaves it empty
  // into a Decode error; under another name that check would be skipped.
  static const fields::Schema s{"Response", {field<&Response::RequestId>("RequestId")}};
  return s;
}

const fields::Schema& ErrorResponse::schema() {
  // RequestId is reached through the embedded base's own schema, so it is not listed again here.
  static const fields::Schema s{"ErrorResponse",
                                {fields::embedBase<ErrorResponse, Response>("Response"),
                                 field<&ErrorResponse::HostId>("HostId"),
                                 field<&ErrorResponse::Code>("Code"),
                                 field<&ErrorResponse::Message>("Message")}};
  return s;
}

const fields::Schema& Pagination::schema() {
  static const fields::Schema s{"Pagination",
                                {field<&Pagination::PageNumber>("PageNumber"),
                                 field<&Pagination::PageSize>("PageSize")}};
  return s;
}

const fields::Schema& PaginationResult::schema() {
  static const fields::Schema s{"PaginationResult",
                                {field<&PaginationResult::TotalCount>("TotalCount"),
                                 field<&PaginationResult::PageNumber>("PageNumber"),
                                 field<&PaginationResult::PageSize>("PageSize")}};
  return s;
}

}  // namespace ddns::api

// Turns described records into query parameters, and parameter sets into a
// query string.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fields/fields.h"

namespace ddns::fields {

// Parameter name -> values. Names compare by byte value (upper and lower case
// differ, every capital sorts before every small letter). The encoder stores
// one-element lists only; each store replaces what the name held.
using Values = std::map<std::string, std::vector<std::string>>;

// Adds the parameters of `record`, laid out as `schema` describes, to `values`:
// each text, integer and value that shows itself as text under its field's name
// (empty texts and zero integers left out), and the fields of embedded records as
// the record's own. Fields are visited in declaration order. Requests hold no other
// kind of field; fields of another kind (booleans, lists, nested records) are not
// written.
void setQueryValues(const void* record, const fields::Schema& schema, Values& values);

template <fields::Described T>
void setQueryValues(const T& record, Values& values) {
  setQueryValues(&record, T::schema(), values);
}

// Query escaping, byte by byte: ASCII letters, digits and "-._~" stand for
// themselves, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string queryEscape(std::string_view text);

// Names in ascending byte order, one pair escaped name "=" escaped value per
// value of the name (in list order), pairs joined by "&". An empty set gives "".
std::string encodeQuery(const Values& values);

}  // namespace ddns::fields

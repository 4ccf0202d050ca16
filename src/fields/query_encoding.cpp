#include "fields/query_encoding.h"

#include <cstdint>

#include "util/text.h"

namespace ddns::fields {
namespace {

void store(Values& values, std::string name, std::string text) {
  values[std::move(name)] = std::vector<std::string>{std::move(text)};
}

// Stores the value of one field under its name, or the fields of an embedded record.
// Empty texts and zero integers are left out.
void encodeValue(const ValueOps& ops, const void* p, std::string_view name, Values& values) {
  switch (ops.kind) {
    case Kind::Text:
      if (const auto& text = *static_cast<const std::string*>(p); !text.empty()) store(values, std::string(name), text);
      break;
    case Kind::Int:
      if (const std::int64_t v = ops.readInt(p); v != 0) store(values, std::string(name), std::to_string(v));
      break;
    case Kind::Shown:
      if (std::string text = ops.text(p); !text.empty()) store(values, std::string(name), std::move(text));
      break;
    case Kind::Embedded:
      setQueryValues(p, *ops.schema(), values);
      break;
    // Kinds that only answers hold: no request carries them.
    case Kind::Bool:
    case Kind::RecordList:
    case Kind::TextList:
    case Kind::Record:
      break;
  }
}

}  // namespace

void setQueryValues(const void* record, const Schema& schema, Values& values) {
  for (const Field& f : schema.fields) {
    encodeValue(*f.ops, f.get(record), f.name, values);
  }
}

std::string queryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out += {'%', util::hexDigit(b >> 4, true), util::hexDigit(b, true)};
    }
  }
  return out;
}

std::string encodeQuery(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    const std::string key = queryEscape(name);
    for (const std::string& value : list) {
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += queryEscape(value);
    }
  }
  return out;
}

}  // namespace ddns::fields

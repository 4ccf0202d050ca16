#include "fields/query_encoding.h"

#include <cstdint>

#include "util/text.h"

namespace ddns::fields {
namespace {

void store(Values& values, std::string name, std::string text) {
  values[std::move(name)] = std::vector<std::string>{std::move(text)};
}

// Stores one value of a field under `prefix` + its name; nested records build
// their own prefix from the field's name.
void encodeValue(const ValueOps& ops, const void* p, std::string_view name, Values& values,
                 std::string_view prefix) {
  const auto scalar = [&](std::string text) {
    if (!text.empty()) store(values, std::string(prefix) + std::string(name), std::move(text));
  };

  switch (ops.kind) {
    case Kind::Text:
      scalar(*static_cast<const std::string*>(p));
      break;
    case Kind::Int: {
      const std::int64_t v = ops.readInt(p);
      if (v != 0) scalar(std::to_string(v));
      break;
    }
    case Kind::Bool:
      scalar(*static_cast<const bool*>(p) ? "true" : "false");
      break;
    case Kind::RecordList: {
      const Schema& schema = *ops.schema();
      const std::size_t n = ops.count(p);
      for (std::size_t i = 0; i < n; ++i) {
        setQueryValues(ops.at(p, i), schema, values, std::string(name) + "." + std::to_string(i + 1) + ".");
      }
      break;
    }
    case Kind::TextList: {
      const std::size_t n = ops.count(p);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& text = *static_cast<const std::string*>(ops.at(p, i));
        if (!text.empty()) store(values, std::string(prefix) + std::string(name) + "." + std::to_string(i + 1), text);
      }
      break;
    }
    case Kind::Shown:
      scalar(ops.text(p));
      break;
    case Kind::Embedded:
      setQueryValues(p, *ops.schema(), values, {});
      break;
    case Kind::Record:
      setQueryValues(p, *ops.schema(), values, std::string(name) + ".");
      break;
  }
}

}  // namespace

void setQueryValues(const void* record, const Schema& schema, Values& values,
                    std::string_view prefix) {
  for (const Field& f : schema.fields) {
    encodeValue(*f.ops, f.get(record), f.name, values, prefix);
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

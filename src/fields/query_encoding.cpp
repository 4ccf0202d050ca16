#include "fields/query_encoding.h"

#include <charconv>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "util/diag.h"

namespace ddns::fields {
namespace {

using fields::Field;
using fields::Kind;
using fields::Schema;
using fields::ValueOps;

template <class F>
std::string fixed4(F v) {
  // to_chars rounds the exact value of `v`, so a float is rounded as a float.
  char buf[512];  // room for the largest double in fixed notation
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string();
}

void store(Values& values, std::string name, std::string text) {
  values[std::move(name)] = std::vector<std::string>{std::move(text)};
}

// Stores one value of a field. `param` is the parameter name (the ArgName tag
// when set), `own` the field's own name, which alone builds nested prefixes.
// `viaRef` is true when the value was reached through an engaged optional:
// then an integer zero is written instead of being left out.
void encodeValue(const ValueOps& ops, const void* p, std::string_view param, std::string_view own,
                 std::string_view query, bool viaRef, Values& values, std::string_view prefix) {
  const auto scalar = [&](std::string text) {
    if (!text.empty()) store(values, std::string(prefix) + std::string(param), std::move(text));
  };
  const std::string ownName(own);

  switch (ops.kind) {
    case Kind::Text:
      scalar(*static_cast<const std::string*>(p));
      break;
    case Kind::Int: {
      const std::int64_t v = ops.readInt(p);
      if (v != 0 || viaRef) scalar(std::to_string(v));
      break;
    }
    case Kind::Uint: {
      const std::uint64_t v = ops.readUint(p);
      if (v != 0 || viaRef) scalar(std::to_string(v));
      break;
    }
    case Kind::Bool:
      scalar(*static_cast<const bool*>(p) ? "true" : "false");
      break;
    case Kind::Float32:
      scalar(fixed4(*static_cast<const float*>(p)));
      break;
    case Kind::Float64:
      scalar(fixed4(*static_cast<const double*>(p)));
      break;
    case Kind::Bytes: {
      const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(p);
      scalar(std::string(bytes.begin(), bytes.end()));
      break;
    }
    case Kind::TextList: {
      const auto& list = *static_cast<const std::vector<std::string>*>(p);
      if (list.empty()) break;
      if (query == "list") {
        // One parameter per element, empty ones too, without the prefix.
        for (std::size_t i = 0; i < list.size(); ++i) {
          store(values, std::string(param) + "." + std::to_string(i + 1), list[i]);
        }
        break;
      }
      std::string text;
      try {
        text = nlohmann::json(list).dump();
      } catch (const std::exception& e) {
        // dump() refuses texts that are not valid UTF-8.
        util::diagnosticLine(std::string("Failed to convert JSON: ") + e.what());
        break;
      }
      scalar(std::move(text));
      break;
    }
    case Kind::RecordList: {
      const Schema& schema = *ops.schema();
      const std::size_t n = ops.count(p);
      for (std::size_t i = 0; i < n; ++i) {
        setQueryValues(ops.at(p, i), schema, values, ownName + "." + std::to_string(i + 1) + ".");
      }
      break;
    }
    case Kind::TextMap: {
      // Numbered in the map's iteration order; keys and values stored as they are.
      const auto& map = *static_cast<const std::map<std::string, std::string>*>(p);
      std::size_t i = 0;
      for (const auto& [key, value] : map) {
        const std::string base = ownName + "." + std::to_string(++i);
        store(values, base + ".Key", key);
        store(values, base + ".Value", value);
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
      setQueryValues(p, *ops.schema(), values, ownName + ".");
      break;
    case Kind::Optional:
      if (ops.engaged(p)) {
        encodeValue(*ops.inner(), ops.value(p), param, own, query, true, values, prefix);
      }
      break;
  }
}

}  // namespace

void setQueryValues(const void* record, const Schema& schema, Values& values,
                    std::string_view prefix) {
  for (const Field& f : schema.fields) {
    const std::string_view param = f.argName.empty() ? f.name : f.argName;
    encodeValue(*f.ops, f.get(record), param, f.name, f.query, false, values, prefix);
  }
}

void setQueryValues(const Values& set, Values& values, std::string_view /*prefix*/) {
  for (const auto& [name, list] : set) {
    store(values, name, list.empty() ? std::string() : list.front());
  }
}

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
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
      out += {'%', hex[b >> 4], hex[b & 0x0F]};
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

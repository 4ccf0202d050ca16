// Fuzz target: arbitrary field values go through the query encoder and the
// signer. Nothing may crash, the parameters must be the ones the record's
// fields call for, and every query text that is produced (the query, its
// canonical form inside the string to sign, and the signed URL) must parse
// back, with an independent decoder, to exactly those parameters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/signature.h"
#include "decode_check.h"
#include "fields/fields.h"
#include "fields/query_encoding.h"

namespace {

using ddns::fuzz::require;
using ddns::fields::Values;
namespace fields = ddns::fields;

// An embedded base: its fields are the enclosing record's own.
struct Common {
  std::string Region;
  std::int32_t Port = 0;

  static const fields::Schema& schema() {
    static const fields::Schema s{
        "Common", {fields::field<&Common::Region>("Region"), fields::field<&Common::Port>("Port")}};
    return s;
  }
};

struct Probe : Common {
  std::string Action;
  std::int64_t Big = 0;
  std::int32_t Small = 0;

  static const fields::Schema& schema() {
    static const fields::Schema s{"Probe",
                                  {fields::field<&Probe::Action>("Action"),
                                   fields::field<&Probe::Big>("Big"),
                                   fields::field<&Probe::Small>("Small"),
                                   fields::embedBase<Probe, Common>("Common")}};
    return s;
  }
};

// Takes the input apart: fixed-width integers, and texts of a length byte and
// that many bytes. Past the end everything reads as zero or empty.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint64_t bits(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | byte();
    return v;
  }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string text() {
    std::size_t n = byte();
    if (n > size_ - pos_) n = size_ - pos_;
    std::string t(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return t;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The parameters the record's fields call for, by the encoder's documented rules.
Values expectedParams(const Probe& p) {
  Values v;
  const auto put = [&](std::string name, std::string value) {
    v[std::move(name)] = std::vector<std::string>{std::move(value)};
  };
  if (!p.Action.empty()) put("Action", p.Action);
  if (p.Big != 0) put("Big", std::to_string(p.Big));
  if (p.Small != 0) put("Small", std::to_string(p.Small));
  if (!p.Region.empty()) put("Region", p.Region);
  if (p.Port != 0) put("Port", std::to_string(p.Port));
  return v;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One query component: "+" is a space and "%XX" a byte. Only characters a
// query escape may leave are allowed; a "%" needs two hex digits.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits on "&" and each pair on its first "="; the empty text is no pairs.
std::optional<Pairs> parseQuery(std::string_view q) {
  Pairs pairs;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view piece = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (amp != std::string_view::npos && q.empty()) return std::nullopt;  // a trailing "&"
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto name = unescape(piece.substr(0, eq));
    auto value = unescape(piece.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

// The pairs are the parameter set: names in ascending byte order, each once,
// with the name's first value.
void requireSameParams(std::string_view query, const Values& values, const char* what) {
  const std::optional<Pairs> pairs = parseQuery(query);
  require(pairs.has_value(), what);
  require(pairs->size() == values.size(), what);
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    const auto& [name, value] = (*pairs)[i];
    if (i > 0) require((*pairs)[i - 1].first < name, what);
    const auto it = values.find(name);
    require(it != values.end() && !it->second.empty() && it->second.front() == value, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t flags = in.byte();
  Probe p;
  p.Big = std::int64_t(in.bits(8));
  p.Small = std::int32_t(std::uint32_t(in.bits(4)));
  p.Port = std::int32_t(std::uint32_t(in.bits(2)));
  p.Action = in.text();
  p.Region = in.text();
  const std::string secret = in.text();
  const std::string_view method = (flags & 2) ? "POST" : "GET";

  Values values;
  ddns::fields::setQueryValues(p, values);

  // What the fields call for, and nothing else.
  require(values == expectedParams(p), "the parameters differ from what the fields call for");

  // The query parses back to the parameters.
  const std::string query = ddns::fields::encodeQuery(values);
  requireSameParams(query, values, "the query does not parse back to the parameters");

  // The string to sign holds the canonical query, escaped once more; the
  // canonical query is the same parameters with no "+", "*" or "%7E" left.
  const std::string toSign = ddns::api::stringToSign(method, query);
  const std::string head = std::string(method) + "&%2F&";
  require(toSign.starts_with(head), "the string to sign starts otherwise");
  const std::optional<std::string> canonical = unescape(std::string_view(toSign).substr(head.size()));
  require(canonical.has_value(), "the string to sign is not query-escaped");
  require(*canonical == ddns::api::percentReplace(query), "the string to sign holds another query");
  require(canonical->find_first_of("+*") == std::string::npos &&
              canonical->find("%7E") == std::string::npos,
          "the canonical query keeps a character it replaces");
  requireSameParams(*canonical, values, "the canonical query does not parse back to the parameters");

  // A signature is the Base64 of a SHA-1 HMAC: 28 characters, one "=" of padding.
  const std::string signature = ddns::api::sign(toSign, secret);
  require(signature.size() == 28 && signature.back() == '=' &&
              signature.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == 27,
          "the signature is no Base64 of 20 bytes");

  // The URL: endpoint "?" query "&Signature=" escaped signature, the signature last.
  const std::string endpoint = "https://dns.example.test/";
  const std::string url = ddns::api::signedUrl(endpoint, query, signature);
  require(url.starts_with(endpoint + "?"), "the URL does not start with the endpoint");
  const std::string_view tail = std::string_view(url).substr(endpoint.size() + 1);
  const std::size_t last = tail.rfind('&');
  require(last != std::string_view::npos, "the URL has no signature parameter");
  requireSameParams(tail.substr(0, last), values, "the URL query does not parse back to the parameters");
  const std::optional<Pairs> sig = parseQuery(tail.substr(last + 1));
  require(sig && sig->size() == 1 && (*sig)[0].first == "Signature" && (*sig)[0].second == signature,
          "the URL does not end with the signature");
  return 0;
}

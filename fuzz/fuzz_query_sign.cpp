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

#include <nlohmann/json.hpp>

#include "api/signature.h"
#include "decode_check.h"
#include "fields/fields.h"
#include "fields/query_encoding.h"

namespace {

using ddns::fuzz::require;
using ddns::fields::Values;
namespace fields = ddns::fields;

// A nested record: reached under its field name ("Nested.Name").
struct Inner {
  std::string Name;
  std::int32_t Count = 0;
  std::vector<std::string> Labels;  // "list": Labels.1, Labels.2, ... with no prefix

  static const fields::Schema& schema() {
    static const fields::Schema s{"Inner",
                                  {fields::field<&Inner::Name>("Name"),
                                   fields::field<&Inner::Count>("Count"),
                                   fields::field<&Inner::Labels>("Labels", {}, "list")}};
    return s;
  }
};

// An embedded record: its fields are the enclosing record's own.
struct Common {
  std::string Region;
  std::uint16_t Port = 0;

  static const fields::Schema& schema() {
    static const fields::Schema s{
        "Common", {fields::field<&Common::Region>("Region"), fields::field<&Common::Port>("Port")}};
    return s;
  }
};

struct Probe {
  std::string Action;
  std::string Note;  // sent as "Comment"
  std::int64_t Big = 0;
  std::int32_t Small = 0;
  std::uint64_t Huge = 0;
  std::optional<std::int64_t> Limit;  // once set, sent even when zero
  std::vector<std::string> Tags;      // one parameter holding the list as JSON
  std::vector<std::string> Names;     // "list": Names.1, Names.2, ...
  Inner Nested;
  Common Shared;

  static const fields::Schema& schema() {
    static const fields::Schema s{"Probe",
                                  {fields::field<&Probe::Action>("Action"),
                                   fields::field<&Probe::Note>("Note", "Comment"),
                                   fields::field<&Probe::Big>("Big"),
                                   fields::field<&Probe::Small>("Small"),
                                   fields::field<&Probe::Huge>("Huge"),
                                   fields::field<&Probe::Limit>("Limit"),
                                   fields::field<&Probe::Tags>("Tags"),
                                   fields::field<&Probe::Names>("Names", {}, "list"),
                                   fields::field<&Probe::Nested>("Nested"),
                                   fields::embed<&Probe::Shared>("Shared")}};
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
  std::vector<std::string> texts(std::size_t most) {
    std::vector<std::string> list(byte() % (most + 1));
    for (std::string& t : list) t = text();
    return list;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) n = 1, cp = c;
    else if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
    else return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The parameters the record's fields call for, by the encoder's documented
// rules; "Tags" (a JSON text) is checked on its own.
Values expectedParams(const Probe& p) {
  Values v;
  const auto put = [&](std::string name, std::string value) {
    v[std::move(name)] = std::vector<std::string>{std::move(value)};
  };
  if (!p.Action.empty()) put("Action", p.Action);
  if (!p.Note.empty()) put("Comment", p.Note);
  if (p.Big != 0) put("Big", std::to_string(p.Big));
  if (p.Small != 0) put("Small", std::to_string(p.Small));
  if (p.Huge != 0) put("Huge", std::to_string(p.Huge));
  if (p.Limit) put("Limit", std::to_string(*p.Limit));
  for (std::size_t i = 0; i < p.Names.size(); ++i) put("Names." + std::to_string(i + 1), p.Names[i]);
  if (!p.Nested.Name.empty()) put("Nested.Name", p.Nested.Name);
  if (p.Nested.Count != 0) put("Nested.Count", std::to_string(p.Nested.Count));
  for (std::size_t i = 0; i < p.Nested.Labels.size(); ++i) {
    put("Labels." + std::to_string(i + 1), p.Nested.Labels[i]);
  }
  if (!p.Shared.Region.empty()) put("Region", p.Shared.Region);
  if (p.Shared.Port != 0) put("Port", std::to_string(p.Shared.Port));
  return v;
}

void checkTags(const Probe& p, Values& got) {
  const auto it = got.find("Tags");
  if (it == got.end()) {
    // Left out only when there is nothing to send or no JSON text can hold it.
    bool allValid = true;
    for (const std::string& t : p.Tags) allValid = allValid && validUtf8(t);
    require(p.Tags.empty() || !allValid, "Tags left out of the query");
    return;
  }
  require(it->second.size() == 1, "Tags stored with other than one value");
  const nlohmann::json j = nlohmann::json::parse(it->second.front(), nullptr, false);
  require(j.is_array() && j.size() == p.Tags.size(), "Tags is not a JSON list of the tags");
  for (std::size_t i = 0; i < p.Tags.size(); ++i) {
    require(j[i].is_string() && j[i].get_ref<const std::string&>() == p.Tags[i],
            "Tags JSON holds another text");
  }
  got.erase(it);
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
  p.Huge = in.bits(8);
  if (flags & 1) p.Limit = std::int64_t(in.bits(8));
  p.Nested.Count = std::int32_t(std::uint32_t(in.bits(4)));
  p.Shared.Port = std::uint16_t(in.bits(2));
  p.Action = in.text();
  p.Note = in.text();
  p.Shared.Region = in.text();
  p.Nested.Name = in.text();
  const std::string secret = in.text();
  p.Tags = in.texts(3);
  p.Names = in.texts(3);
  p.Nested.Labels = in.texts(2);
  const std::string_view method = (flags & 2) ? "POST" : "GET";

  Values values;
  ddns::fields::setQueryValues(p, values);

  // What the fields call for, and nothing else.
  Values rest = values;
  checkTags(p, rest);
  require(rest == expectedParams(p), "the parameters differ from what the fields call for");

  // The query parses back to the parameters.
  const std::string query = ddns::fields::encodeQuery(values);
  requireSameParams(query, values, "the query does not parse back to the parameters");

  // The string to sign holds the canonical query, escaped once more; the
  // canonical query is the same parameters with no "+", "*" or "%7E" left.
  const std::string toSign = ddns::api::CreateStringToSign(method, query);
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
  const std::string signature = ddns::api::CreateSignature(toSign, secret);
  require(signature.size() == 28 && signature.back() == '=' &&
              signature.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == 27,
          "the signature is no Base64 of 20 bytes");

  // The URL: endpoint "?" query "&Signature=" escaped signature, the signature last.
  const std::string endpoint = "https://dns.example.test/";
  const std::string url = ddns::api::BuildSignedURL(endpoint, query, signature);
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

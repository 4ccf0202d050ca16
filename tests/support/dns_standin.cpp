/*
 * Plays a DNS provider's record API in memory, so that a client can be tested without the real
 * service. handle() has verify() check the request's form, headers, parameters and signature, then
 * replies from a queued override or through answer(), which passes a request without problems on
 * to describe(), update() or add(). Those three work on the same zone that tests fill and inspect
 * through the public methods. One mutex guards the zone, keys, nonces, overrides and request log;
 * the methods that handle() calls take no lock themselves and rely on its lock. Domains and access
 * keys must be registered before a request can succeed.
 */
#include "support/dns_standin.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace ddns::test {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kDescribe = "DescribeDomainRecords";
constexpr const char* kUpdate = "UpdateDomainRecord";
constexpr const char* kAdd = "AddDomainRecord";
constexpr const char* kHostId = "dns-standin.test";

// Parameters that are allowed with each action. "Signature" is left out because verify() tests for
// it by name.
const std::set<std::string> kCommonNames = {"AccessKeyId",      "Action",         "Format",
                                            "SignatureMethod",  "SignatureNonce", "SignatureVersion",
                                            "Timestamp",        "Version"};
// Refused whatever the action is, before the check against the action's own list.
const std::set<std::string> kForbiddenNames = {"RegionId", "SecurityToken", "ResourceOwnerAccount"};
// Doubles as the list of known actions: verify() refuses one that has no entry here. A new entry
// also needs its branch in answer(), which otherwise sends it to update().
const std::map<std::string, std::set<std::string>> kActionArgs = {
    {kDescribe, {"DomainName", "PageNumber", "PageSize", "RRKeyWord", "TypeKeyWord", "ValueKeyWord"}},
    {kUpdate, {"RecordId", "RR", "Type", "Value", "TTL", "Priority", "Line"}},
    {kAdd, {"DomainName", "RR", "Type", "Value", "TTL", "Priority", "Line"}},
};

// The cast to unsigned char matters, since tolower is undefined for negative values and a plain
// char above 127 may be negative.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Splits the byte into two hex digits: "/" is 0x2F, so 2 and 15 give "%2F". Upper case is part of
// the format, because both the signature and the check of the query text compare these characters
// exactly.
std::string hexEscape(unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  return {'%', digits[c >> 4], digits[c & 15]};
}

// The form a value takes in the URL's query: a space is "+".
std::string queryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += hexEscape(c);
  }
  return out;
}

// RFC 3986: only the unreserved characters stand for themselves.
std::string percentEncode(std::string_view text) {
  std::string out;
  // A space becomes "%20" here, not "+" as in the query. The signature is computed over this form.
  for (unsigned char c : text) out += unreserved(c) ? std::string(1, static_cast<char>(c)) : hexEscape(c);
  return out;
}

// Takes both letter cases and gives -1 for anything else. Lower-case escapes are therefore
// decoded, and verify() complains about them when it compares the escaped text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "+" and %XX; false when a "%" is not followed by two hex digits.
bool queryDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it. "%41"
      // passes and gives 4 * 16 + 1 = 65, the letter A. After a refusal, out holds what was
      // decoded so far.
      if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

// Empty pieces are kept: "a&&b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Strips spaces and tabs only. A carriage return at the end of a header line has to be removed by
// the caller beforehand.
std::string trim(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  std::size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

// The signing scheme uses the secret followed by "&" as its key. A secret that already ends in "&"
// is taken as it is, so "abc" and "abc&" give the same key.
std::string signingKey(const std::string& secret) {
  return !secret.empty() && secret.back() == '&' ? secret : secret + "&";
}

// Builds the text the signature covers: the parameters without "Signature", sorted by name,
// encoded and joined. Action=A and Format=JSON give "GET&%2F&Action%3DA%26Format%3DJSON".
std::string stringToSign(const Params& params) {
  Params sorted;
  for (const auto& p : params)
    if (p.first != "Signature") sorted.push_back(p);
  // The sort is stable so that a name sent twice keeps its sent order and the result is the same
  // on each run.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical;
  for (const auto& [name, value] : sorted) {
    if (!canonical.empty()) canonical += '&';
    canonical += percentEncode(name) + "=" + percentEncode(value);
  }
  // The joined text is encoded a second time, so a space in a value ends up as "%2520". "%2F" is
  // the path "/" in encoded form.
  return "GET&%2F&" + percentEncode(canonical);
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length) == nullptr)
    return "";
  // Base64 needs 4 characters for each 3 bytes begun, and EVP_EncodeBlock also writes a closing
  // NUL. The 20 bytes of SHA-1 need 4 * 7 + 1 = 29; the resize below cuts the string back to the
  // 28 that count.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

// "YYYY-MM-DDTHH:MM:SSZ", a real calendar time in UTC.
std::optional<std::time_t> parseTimestamp(std::string_view text) {
  // Each "d" stands for a digit and the other characters for themselves. With the shape checked
  // first, the atoi calls below meet nothing but digits.
  static constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != pattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == pattern[i];
    if (!ok) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t len) { return std::atoi(std::string(text.substr(at, len)).c_str()); };
  std::tm t{};
  t.tm_year = num(0, 4) - 1900;
  t.tm_mon = num(5, 2) - 1;
  t.tm_mday = num(8, 2);
  t.tm_hour = num(11, 2);
  t.tm_min = num(14, 2);
  t.tm_sec = num(17, 2);
  // timegm normalises the fields in place, so the values asked for are kept for comparison.
  // 2026-02-30 turns into 2026-03-02, differs from the copy and is refused; a 60th second is
  // refused the same way.
  std::tm asked = t;
  std::time_t value = timegm(&t);
  std::tm back{};
  if (gmtime_r(&value, &back) == nullptr) return std::nullopt;
  if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
      back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec)
    return std::nullopt;
  return value;
}

bool isNonce(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return c == '_' || std::isalnum(static_cast<unsigned char>(c));
         });
}

// Sixteen bytes hold an address of either family. inet_pton returns 1 only for a well-formed
// address, so 0 for bad text and -1 for an unknown family both count as no.
bool isAddress(int family, const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(family, text.c_str(), buffer) == 1;
}

// A whole decimal number from 1 to `max`.
std::optional<std::int64_t> positive(const std::string& text, std::int64_t max) {
  // At most 18 digits keeps stoll from overflowing, as the largest 64-bit value has 19. Signs and
  // spaces are refused, while leading zeros pass: "0600" is 600.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = std::stoll(text);
  if (value < 1 || value > max) return std::nullopt;
  return value;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// A missing parameter and an empty one both give "", so callers that must tell them apart ask
// hasParam() first. Of a name sent twice the first value is returned.
std::string StandinRequest::param(std::string_view name) const {
  for (const auto& p : params)
    if (p.first == name) return p.second;
  return "";
}

bool StandinRequest::hasParam(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

DnsStandin::DnsStandin() : now_([] { return std::time(nullptr); }), random_(std::random_device{}()) {}

// Needed only for a domain that is to exist without records, since addRecord() registers its
// domain itself.
void DnsStandin::addDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.insert(domain);
}

// Inserts or replaces. A record whose RecordId is already in the zone is overwritten where it
// stands and keeps its position in listings; one without an id gets the next number. None of the
// checks that add() makes on a request apply here.
std::string DnsStandin::addRecord(ZoneRecord record) {
  std::lock_guard lock(mutex_);
  if (record.RecordId.empty()) record.RecordId = std::to_string(nextRecordId_++);
  domains_.insert(record.DomainName);
  for (auto& existing : zone_) {
    if (existing.RecordId == record.RecordId) {
      existing = record;
      return record.RecordId;
    }
  }
  zone_.push_back(record);
  return record.RecordId;
}

// The domain stays registered, so once its last record is gone describe() answers with an empty
// list and not with an unknown domain.
bool DnsStandin::removeRecord(const std::string& recordId) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(zone_.begin(), zone_.end(), [&](const ZoneRecord& r) { return r.RecordId == recordId; });
  if (it == zone_.end()) return false;
  zone_.erase(it);
  return true;
}

// Gives a copy, so the caller can go through it without the lock while requests go on changing the
// zone.
std::vector<ZoneRecord> DnsStandin::records() const {
  std::lock_guard lock(mutex_);
  return zone_;
}

std::optional<ZoneRecord> DnsStandin::record(const std::string& recordId) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : zone_)
    if (r.RecordId == recordId) return r;
  return std::nullopt;
}

bool DnsStandin::editRecord(const std::string& recordId, const std::function<void(ZoneRecord&)>& edit) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(zone_.begin(), zone_.end(), [&](const ZoneRecord& r) { return r.RecordId == recordId; });
  if (it == zone_.end()) return false;
  edit(*it);
  return true;
}

// Applies to a TTL sent in a request. Records put in with addRecord() are not held to it, nor is
// the default TTL used when a request leaves it out.
void DnsStandin::setLeastTtl(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  leastTtl_ = seconds;
}

void DnsStandin::addAccessKey(const std::string& id, const std::string& secret) {
  std::lock_guard lock(mutex_);
  keys_[id] = secret;
}

// An empty function brings the system clock back. The clock is read under the lock, while a
// request's Timestamp is checked.
void DnsStandin::setClock(std::function<std::time_t()> now) {
  std::lock_guard lock(mutex_);
  now_ = now ? std::move(now) : [] { return std::time(nullptr); };
}

// Queues a fixed reply for an action, or for any action under "*". A negative count keeps it in
// force until it is cleared, and 0 queues nothing. The request is still verified and logged, but
// it does not reach the zone.
void DnsStandin::misbehave(const std::string& action, HttpReply reply, int times) {
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  overrides_[action].push_back({std::move(reply), nullptr, times < 0 ? -1 : times});
}

// Unlike misbehave(), the action is really carried out and only the body of its answer is changed.
// This allows an update that took effect but whose reply is damaged.
void DnsStandin::editAnswers(const std::string& action, std::function<void(nlohmann::ordered_json&)> edit,
                             int times) {
  if (times == 0 || !edit) return;
  std::lock_guard lock(mutex_);
  overrides_[action].push_back({std::nullopt, std::move(edit), times < 0 ? -1 : times});
}

// An empty code gives a plain-text 429 with Retry-After; any other code gives a JSON error with
// status 400 that carries it. Neither touches the zone.
void DnsStandin::throttle(const std::string& action, int times, const std::string& code) {
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  overrides_[action].push_back({std::nullopt, nullptr, times < 0 ? -1 : times, code});
}

// An empty action drops all the queues. "*" drops only the queue stored under that name and leaves
// those of single actions.
void DnsStandin::clearMisbehaviour(const std::string& action) {
  std::lock_guard lock(mutex_);
  if (action.empty()) overrides_.clear();
  else overrides_.erase(action);
}

std::vector<StandinRequest> DnsStandin::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int DnsStandin::count(const std::string& action) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const StandinRequest& r) {
    return action == "*" || r.action == action;
  }));
}

// True as well when no request has arrived, so a test that relies on it should also check the
// count.
bool DnsStandin::allVerified() const {
  std::lock_guard lock(mutex_);
  return std::all_of(requests_.begin(), requests_.end(), [](const StandinRequest& r) { return r.verified(); });
}

// Requests are numbered from 1 in order of arrival, and the result is empty when none had a
// problem. That makes it useful as the message of a failed check.
std::string DnsStandin::problemsReport() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < requests_.size(); ++i)
    for (const auto& problem : requests_[i].problems)
      out += "request " + std::to_string(i + 1) + " (" + requests_[i].action + "): " + problem + "\n";
  return out;
}

// Extra goes in last, so its keys can replace the usual fields as well as add new ones. Priority
// is left out unless the record has one.
nlohmann::ordered_json DnsStandin::recordJson(const ZoneRecord& r) {
  nlohmann::ordered_json j = {{"DomainName", r.DomainName}, {"RecordId", r.RecordId}, {"RR", r.RR},
                              {"Type", r.Type},             {"Value", r.Value},       {"TTL", r.TTL},
                              {"Line", r.Line},             {"Status", r.Status},     {"Locked", r.Locked}};
  if (r.Priority) j["Priority"] = *r.Priority;
  if (r.Extra.is_object())
    for (const auto& [key, value] : r.Extra.items()) j[key] = value;
  return j;
}

// A key cannot be renamed in place, so each object is rebuilt in the same order. Children come
// first because they are copied into the new object. If two keys differ only in case, the later
// value wins.
void DnsStandin::lowerCaseKeys(nlohmann::ordered_json& value) {
  if (value.is_array()) {
    for (auto& element : value) lowerCaseKeys(element);
  } else if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto& [key, element] : value.items()) {
      lowerCaseKeys(element);
      out[lower(key)] = element;
    }
    value = std::move(out);
  }
}

// Lays two random numbers out as hex groups of 8-4-4-4-12 digits. The first fills 32 + 16 + 16
// bits and the second 16 + 48. The text has 36 characters, which with the closing NUL fits the 40.
std::string DnsStandin::newRequestId() {
  std::uint64_t a = random_(), b = random_();
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return text;
}

// The action's own queue goes before "*", which is reached only when the first is absent or used
// up. A drained queue stays in the map, hence the test for empty. The pointer leads into
// overrides_ and must be used while the lock is still held.
std::deque<DnsStandin::Override>* DnsStandin::overridesFor(const std::string& action) {
  for (const std::string& key : {action, std::string("*")}) {
    auto it = overrides_.find(key);
    if (it != overrides_.end() && !it->second.empty()) return &it->second;
  }
  return nullptr;
}

HttpReply DnsStandin::handle(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  StandinRequest seen;
  seen.target = request.target;
  seen.rawHead = request.rawHead;
  // Verification runs before any override is looked at, so the log shows a request's mistakes even
  // when its reply is canned.
  std::vector<Problem> problems = verify(request, seen);
  for (const auto& p : problems) seen.problems.push_back(p.text);

  std::deque<Override>* queue = overridesFor(seen.action);
  std::optional<Override> used;
  if (queue != nullptr) {
    // A copy, because the pop on the next line may destroy the entry.
    used = queue->front();
    // Counts down and drops the entry after its last use: 2 becomes 1 and stays, 1 becomes 0 and
    // goes. An entry with -1 is never counted down, so it stays in front and hides those queued
    // behind it.
    if (queue->front().remaining > 0 && --queue->front().remaining == 0) queue->pop_front();
  }

  HttpReply reply;
  if (used && used->reply) {
    reply = *used->reply;
    seen.canned = true;
  } else if (used && used->throttle && used->throttle->empty()) {
    reply.status = 429;
    reply.headers = {{"Content-Type", "text/plain"}, {"Retry-After", "1"}};
    reply.body = "Too Many Requests\n";
    seen.throttled = true;
  } else if (used && used->throttle) {
    const Answer a = error(400, *used->throttle, "Request was denied due to user flow control.");
    reply.status = a.status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = a.body.dump();
    seen.code = *used->throttle;
    seen.throttled = true;
  } else {
    // The zone is changed here, before the edit runs, so whatever the edit does to the body leaves
    // that change in place.
    Answer a = answer(seen, problems);
    if (used && used->edit) {
      // A callback that throws, for instance on a key that is not there, becomes a 500 with its
      // message, so the mistake shows up in the test and does not escape from handle().
      try {
        used->edit(a.body);
      } catch (const std::exception& e) {
        a = {500, nlohmann::ordered_json{{"StandinEditFailed", e.what()}}};
      }
    }
    reply.status = a.status;
    reply.headers = {{"Content-Type", "application/json"}};
    // Error messages quote what the client sent, which may not be valid UTF-8. By default dump()
    // would throw on that; the replace handler writes a replacement character.
    reply.body = a.body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Read from the body after any edit, so the log holds the code the client was sent. A body
    // whose keys were made lower case has no "Code", and the field is then left as it was.
    if (a.status >= 400 && a.body.is_object() && a.body.contains("Code") && a.body["Code"].is_string())
      seen.code = a.body["Code"].get<std::string>();
  }
  seen.status = reply.status;
  requests_.push_back(std::move(seen));
  return reply;
}

// Goes on after a failure and collects each problem it finds, so one request can report several.
// The order of the checks counts, because answer() replies with the first problem. It also fills
// in seen.params and seen.action, which the later steps read.
std::vector<DnsStandin::Problem> DnsStandin::verify(const HttpRequest& request, StandinRequest& seen) {
  std::vector<Problem> problems;
  auto bad = [&](int status, const std::string& code, const std::string& text) {
    problems.push_back({status, code, text});
  };
  const std::string invalid = "InvalidParameter", missing = "MissingParameter", format = "InvalidRequest";

  // Request line.
  if (request.method != "GET") bad(400, format, "method is " + inQuotes(request.method) + ", not \"GET\"");
  if (request.version != "HTTP/1.1") bad(400, format, "version is " + inQuotes(request.version) + ", not \"HTTP/1.1\"");
  std::string target = request.target;
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {  // absolute form
    std::size_t slash = target.find('/', target.find("://") + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  std::size_t mark = target.find('?');
  std::string path = target.substr(0, mark);
  if (path != "/") bad(400, format, "path is " + inQuotes(path) + ", not \"/\"");
  std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);

  // Query: decoded by hand, each piece must be written the way the client's
  // query escaping writes it (space as "+", other bytes as upper-case %XX).
  if (!query.empty()) {
    for (const std::string& piece : split(query, '&')) {
      std::size_t eq = piece.find('=');
      // The piece is still taken, as a name with an empty value, so the later checks see it too.
      if (eq == std::string::npos) bad(400, invalid, "query piece " + inQuotes(piece) + " has no \"=\"");
      std::string name, value;
      if (!queryDecode(piece.substr(0, eq), name) ||
          (eq != std::string::npos && !queryDecode(piece.substr(eq + 1), value))) {
        bad(400, invalid, "query piece " + inQuotes(piece) + " holds a bad %-escape");
        // A piece that cannot be decoded never reaches params, so a required name inside it is
        // reported as missing as well.
        continue;
      }
      // Writing the decoded piece out again catches spellings that decode correctly but are not
      // the expected ones: "%2f" for "%2F", "%20" for "+", or "%41" for a plain A.
      std::string usual = queryEscape(name) + "=" + queryEscape(value);
      if (eq != std::string::npos && usual != piece)
        bad(400, invalid, "query piece " + inQuotes(piece) + " is not escaped as " + inQuotes(usual));
      seen.params.emplace_back(std::move(name), std::move(value));
    }
  }
  const Params& params = seen.params;

  // Order: names ascending by byte, each once, "Signature" once and last.
  std::vector<std::string> names;
  int signatures = 0;
  for (const auto& p : params) {
    if (p.first == "Signature") ++signatures;
    else names.push_back(p.first);
  }
  if (signatures == 0) bad(400, missing, "no Signature");
  if (signatures > 1) bad(400, invalid, "Signature sent " + std::to_string(signatures) + " times");
  if (signatures > 0 && params.back().first != "Signature") bad(400, invalid, "Signature is not the last parameter");
  // Comparing neighbours is enough to notice a repeat. In a sorted list equal names stand side by
  // side; in A, B, A the second A is reported as out of order.
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i - 1] == names[i]) bad(400, invalid, inQuotes(names[i]) + " sent more than once");
    else if (!(names[i - 1] < names[i]))
      bad(400, invalid, inQuotes(names[i]) + " comes after " + inQuotes(names[i - 1]) + ": not in ascending byte order");
  }

  // Headers, from the head as received.
  int sdk = 0, agents = 0, encodings = 0;
  // The raw head is read because exact spacing is checked below. Piece 0 is the request line, so
  // the loop starts at 1.
  std::vector<std::string> lines = split(request.rawHead, '\n');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (name == "x-sdk-client") {
      ++sdk;
      if (value != "Tessaro/0.1") bad(400, format, "X-SDK-Client is " + inQuotes(value) + ", not \"Tessaro/0.1\"");
    } else if (name == "user-agent") {
      ++agents;
      // Compares the whole line, since trimming would turn the value into nothing and hide its
      // spacing. The name's letter case and the two spaces after the colon must match exactly.
      if (line != "User-Agent:  ") bad(400, format, "User-Agent line is " + inQuotes(line) + ", not \"User-Agent:  \"");
    } else if (name == "accept-encoding") {
      ++encodings;
      // This header may come more than once, but each one has to mention gzip.
      if (lower(value).find("gzip") == std::string::npos)
        bad(400, format, "Accept-Encoding is " + inQuotes(value) + ", without gzip");
    }
  }
  if (sdk != 1) bad(400, format, "X-SDK-Client header sent " + std::to_string(sdk) + " times, not once");
  if (agents != 1) bad(400, format, "User-Agent header sent " + std::to_string(agents) + " times, not once");
  if (encodings == 0) bad(400, format, "no Accept-Encoding header");

  // Common parameters.
  seen.action = seen.param("Action");
  // Tells a missing parameter from a wrong value, as the two carry different error codes.
  auto expect = [&](const std::string& name, const std::string& value) {
    if (!seen.hasParam(name)) bad(400, missing, "no " + name);
    else if (seen.param(name) != value)
      bad(400, invalid, name + " is " + inQuotes(seen.param(name)) + ", not " + inQuotes(value));
  };
  expect("Format", "JSON");
  expect("Version", kVersion);
  expect("SignatureMethod", "HMAC-SHA1");
  expect("SignatureVersion", "1.0");
  // Only their presence is tested here; their values are judged further down.
  for (const char* name : {"AccessKeyId", "SignatureNonce", "Timestamp", "Action"})
    if (!seen.hasParam(name)) bad(400, missing, std::string("no ") + name);
  auto args = kActionArgs.find(seen.action);
  // Each parameter gets at most one complaint from this chain. Whether a name belongs to the
  // action can be judged only for a known action, so that test is skipped for others.
  for (const auto& [name, value] : params) {
    if (kForbiddenNames.count(name)) bad(400, invalid, name + " must not be sent");
    else if (value.empty()) bad(400, invalid, name + " sent with an empty value");
    else if (args != kActionArgs.end() && name != "Signature" && !kCommonNames.count(name) &&
             !args->second.count(name))
      bad(400, invalid, "parameter " + inQuotes(name) + " is not one of " + seen.action + "'s");
  }

  // Access key.
  std::optional<std::string> secret;
  // With an unknown key the secret stays unset and the signature check below is skipped, so the
  // reply names the key and not a signature that could not be computed.
  if (seen.hasParam("AccessKeyId")) {
    auto key = keys_.find(seen.param("AccessKeyId"));
    if (key == keys_.end()) bad(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");
    else secret = key->second;
  }

  // Timestamp.
  if (seen.hasParam("Timestamp")) {
    std::optional<std::time_t> when = parseTimestamp(seen.param("Timestamp"));
    if (!when) {
      bad(400, "InvalidTimeStamp.Format", "Timestamp " + inQuotes(seen.param("Timestamp")) +
                                              " is not YYYY-MM-DDTHH:MM:SSZ");
    } else {
      // Positive when the request is older than the clock and negative when it is ahead. Both
      // sides have the same limit, and a difference of exactly the window still passes.
      long long skew = static_cast<long long>(now_()) - static_cast<long long>(*when);
      if (skew > kTimestampWindowSeconds || skew < -kTimestampWindowSeconds)
        bad(400, "InvalidTimeStamp.Expired",
            "Timestamp " + seen.param("Timestamp") + " is " + std::to_string(skew) + " s away from now");
    }
  }

  // Nonce: every one the stand-in has seen counts, whatever became of it.
  if (seen.hasParam("SignatureNonce")) {
    // insert() both tests and stores the nonce, so a refused request uses its nonce up too. A
    // client that retries must make a new one.
    const std::string nonce = seen.param("SignatureNonce");
    if (!isNonce(nonce)) bad(400, invalid, "SignatureNonce " + inQuotes(nonce) + " is not 32 of [_0-9A-Za-z]");
    if (!nonces_.insert(nonce).second) bad(400, "SignatureNonceUsed", "Specified signature nonce was used already.");
  }

  // Signature, computed here from the decoded parameters.
  if (secret && signatures > 0) {
    // Worked out from the decoded values, so a piece that was merely escaped in an odd way does
    // not fail here as well. The signed text is put in the message so that it can be compared with
    // the client's own.
    std::string toSign = stringToSign(params);
    std::string expected = hmacSha1Base64(signingKey(*secret), toSign);
    if (seen.param("Signature") != expected)
      bad(400, "SignatureDoesNotMatch",
          "Specified signature is not matched with our calculation. server string to sign is:" + toSign);
  }

  // Comes last, so a wrong signature or timestamp is answered before an unknown action. A missing
  // Action was already reported above as a missing parameter.
  if (seen.hasParam("Action") && args == kActionArgs.end())
    bad(400, "InvalidAction.NotFound", "Specified api " + inQuotes(seen.action) + " is not found.");
  return problems;
}

// The common shape of error bodies, with a fresh RequestId for each.
DnsStandin::Answer DnsStandin::error(int status, const std::string& code, const std::string& message) {
  return {status, nlohmann::ordered_json{
                      {"RequestId", newRequestId()}, {"HostId", kHostId}, {"Code", code}, {"Message", message}}};
}

DnsStandin::Answer DnsStandin::answer(const StandinRequest& seen, const std::vector<Problem>& problems) {
  // One problem is enough to keep the request from the zone. The reply shows only the first, while
  // the log has them all.
  if (!problems.empty()) return error(problems.front().status, problems.front().code, problems.front().text);
  if (seen.action == kDescribe) return describe(seen);
  if (seen.action == kAdd) return add(seen);
  return update(seen);  // verify() lets no other action through
}

// An unregistered domain is an error, but a registered one without matching records gives an empty
// list and a TotalCount of 0.
DnsStandin::Answer DnsStandin::describe(const StandinRequest& seen) {
  if (!seen.hasParam("DomainName")) return error(400, "MissingDomainName", "DomainName is mandatory for this action.");
  const std::string domain = seen.param("DomainName");
  if (!domains_.count(domain))
    return error(400, "InvalidDomainName.NoExist", "The specified domain name does not exist.");
  std::int64_t pageNumber = 1, pageSize = 20;
  if (seen.hasParam("PageNumber")) {
    // The two upper limits also keep the offset below small: at most 99999999 * 500, far within 64
    // bits.
    auto n = positive(seen.param("PageNumber"), 100000000);
    if (!n) return error(400, "InvalidParameter", "PageNumber " + inQuotes(seen.param("PageNumber")) + " is invalid.");
    pageNumber = *n;
  }
  if (seen.hasParam("PageSize")) {
    auto n = positive(seen.param("PageSize"), 500);
    if (!n) return error(400, "InvalidParameter", "PageSize " + inQuotes(seen.param("PageSize")) + " is invalid.");
    pageSize = *n;
  }
  // The type must be the one asked for; host record and value are search terms
  // (a substring, the host record's letter case ignored).
  enum class Match { Exact, Part, PartIgnoringCase };
  auto keyword = [&](const char* name, const std::string& field, Match how) {
    if (!seen.hasParam(name)) return true;
    const std::string word = seen.param(name);
    switch (how) {
      case Match::Exact: return field == word;
      case Match::PartIgnoringCase: return lower(field).find(lower(word)) != std::string::npos;
      case Match::Part: break;
    }
    return field.find(word) != std::string::npos;
  };
  // Pointers into zone_, which hold because nothing in this method changes the zone and handle()
  // has the lock.
  std::vector<const ZoneRecord*> matches;
  for (const auto& r : zone_)
    if (r.DomainName == domain && keyword("RRKeyWord", r.RR, Match::PartIgnoringCase) &&
        keyword("TypeKeyWord", r.Type, Match::Exact) && keyword("ValueKeyWord", r.Value, Match::Part))
      matches.push_back(&r);

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Page 2 of size 20 starts at index 20 and ends before 40. A page past the end gives an empty
  // list and no error.
  const std::int64_t first = (pageNumber - 1) * pageSize;
  for (std::int64_t i = first; i < first + pageSize && i < static_cast<std::int64_t>(matches.size()); ++i)
    list.push_back(recordJson(*matches[static_cast<std::size_t>(i)]));
  // TotalCount is the number of matches over all pages, so a client can tell from it whether to
  // ask for more.
  return {200, nlohmann::ordered_json{{"TotalCount", matches.size()},
                                      {"PageNumber", pageNumber},
                                      {"PageSize", pageSize},
                                      {"RequestId", newRequestId()},
                                      {"DomainRecords", {{"Record", list}}}}};
}

// Each check comes before the first write, so a refused update leaves the record as it was.
DnsStandin::Answer DnsStandin::update(const StandinRequest& seen) {
  if (!seen.hasParam("RecordId")) return error(400, "MissingRecordId", "RecordId is mandatory for this action.");
  const std::string id = seen.param("RecordId");
  auto it = std::find_if(zone_.begin(), zone_.end(), [&](const ZoneRecord& r) { return r.RecordId == id; });
  if (it == zone_.end())
    return error(400, "DomainRecordNotBelongToUser", "The DNS record " + inQuotes(id) + " does not exist.");
  ZoneRecord& r = *it;
  if (r.Locked) return error(400, "DomainRecordLocked", "The DNS record is locked.");
  if (!seen.hasParam("Value")) return error(400, "MissingValue", "Value is mandatory for this action.");
  const std::string value = seen.param("Value");
  // Without a Type the record's own applies, so an A record cannot be given an IPv6 value just by
  // leaving Type out.
  const std::string type = seen.hasParam("Type") ? seen.param("Type") : r.Type;
  if ((type == "A" && !isAddress(AF_INET, value)) || (type == "AAAA" && !isAddress(AF_INET6, value)))
    return error(400, "InvalidValue", "Value " + inQuotes(value) + " is not an address of type " + type + ".");
  // What the update leaves out takes the documented default, whatever the record had.
  std::int64_t ttl = kDefaultTtl;
  if (seen.hasParam("TTL")) {
    const auto sent = positive(seen.param("TTL"), 86400);
    if (!sent) return error(400, "InvalidParameter", "TTL " + inQuotes(seen.param("TTL")) + " is invalid.");
    if (*sent < leastTtl_)
      return error(400, "QuotaExceeded.TTL",
                   "The TTL " + seen.param("TTL") + " is below " + std::to_string(leastTtl_) +
                       ", the least your plan allows.");
    ttl = *sent;
  }
  const std::string line = seen.hasParam("Line") ? seen.param("Line") : kDefaultLine;
  // Stays unset when none is sent, and the record then keeps its priority. This differs from TTL
  // and Line, which fall back to their defaults.
  std::optional<std::int64_t> priority;
  if (seen.hasParam("Priority")) {
    priority = positive(seen.param("Priority"), 100);
    if (!priority) return error(400, "InvalidParameter", "Priority " + inQuotes(seen.param("Priority")) + " is invalid.");
  }
  // Only an update that would change nothing the record holds is a duplicate.
  if (value == r.Value && ttl == r.TTL && line == r.Line)
    return error(400, "DomainRecordDuplicate", "The DNS record already exists.");
  // Writes through the reference into zone_, so the record keeps its id and its place in listings.
  r.Value = value;
  r.Type = type;
  if (seen.hasParam("RR")) r.RR = seen.param("RR");
  r.Line = line;
  r.TTL = ttl;
  if (priority) r.Priority = priority;
  return {200, nlohmann::ordered_json{{"RequestId", newRequestId()}, {"RecordId", r.RecordId}}};
}

// As the service documents it: DomainName, RR, Type and Value required, TTL 600 and
// Line "default" unless given (a TTL below the plan's least is refused as an update's
// is), Priority for MX only; a record of the same host record (letter case aside), type
// and value is a duplicate, and an address record where the host record has a CNAME
// conflicts with it. The new record comes last in the zone.
DnsStandin::Answer DnsStandin::add(const StandinRequest& seen) {
  // The error code is put together from the name, such as "MissingRR". Parameters are tried in
  // this order, so the first one absent decides the reply.
  for (const std::string name : {"DomainName", "RR", "Type", "Value"})
    if (!seen.hasParam(name)) return error(400, "Missing" + name, name + " is mandatory for this action.");
  ZoneRecord r;
  r.DomainName = seen.param("DomainName");
  r.RR = seen.param("RR");
  r.Type = seen.param("Type");
  r.Value = seen.param("Value");
  if (!domains_.count(r.DomainName))
    return error(400, "InvalidDomainName.NoExist", "The specified domain name does not exist.");
  if ((r.Type == "A" && !isAddress(AF_INET, r.Value)) || (r.Type == "AAAA" && !isAddress(AF_INET6, r.Value)))
    return error(400, "InvalidValue", "Value " + inQuotes(r.Value) + " is not an address of type " + r.Type + ".");
  if (seen.hasParam("TTL")) {
    auto ttl = positive(seen.param("TTL"), 86400);
    if (!ttl) return error(400, "InvalidParameter", "TTL " + inQuotes(seen.param("TTL")) + " is invalid.");
    if (*ttl < leastTtl_)
      return error(400, "QuotaExceeded.TTL",
                   "The TTL " + seen.param("TTL") + " is below " + std::to_string(leastTtl_) +
                       ", the least your plan allows.");
    // Without a TTL in the request the record keeps the one that ZoneRecord starts with.
    r.TTL = *ttl;
  }
  if (seen.hasParam("Priority")) {
    // A priority on any type but MX is refused even if the number is in range.
    auto priority = positive(seen.param("Priority"), 50);
    if (r.Type != "MX" || !priority)
      return error(400, "InvalidParameter", "Priority " + inQuotes(seen.param("Priority")) + " is invalid.");
    r.Priority = priority;
  }
  if (seen.hasParam("Line")) r.Line = seen.param("Line");
  // Only records of the same domain and host record matter, and "WWW" and "www" count as the same
  // host record.
  for (const ZoneRecord& other : zone_) {
    if (other.DomainName != r.DomainName || lower(other.RR) != lower(r.RR)) continue;
    if (other.Type == r.Type && other.Value == r.Value)
      return error(400, "DomainRecordDuplicate", "The DNS record already exists.");
    // True when exactly one of the two is a CNAME, whichever was there first and whatever type the
    // other has.
    if ((other.Type == "CNAME") != (r.Type == "CNAME"))
      return error(400, "DomainRecordConflict", "The DNS record conflicts with other records.");
  }
  // The number is drawn after the checks, so a refused request uses none up. The counter is shared
  // with addRecord().
  r.RecordId = std::to_string(nextRecordId_++);
  zone_.push_back(r);
  return {200, nlohmann::ordered_json{{"RequestId", newRequestId()}, {"RecordId", r.RecordId}}};
}

}  // namespace ddns::test

// A stand-in for the cloud DNS API, written apart from the client: it keeps a
// small zone in memory, checks every request it gets the way the service does
// (parameters, headers, timestamp, nonce, HMAC-SHA1 signature), answers the three
// record actions "DescribeDomainRecords", "UpdateDomainRecord" and "AddDomainRecord"
// with JSON (an update or an add sets what it leaves out to the documented defaults:
// TTL 600, line "default"),
// and keeps for each request what it found wrong, so a test can ask whether
// every request the client sent was a correct one.
//
// It is a request handler for LoopbackServer; it can be called directly too.
// All state is guarded by one mutex: the server's thread calls handle() while
// the test's thread reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace ddns::test {

// What the service's documentation gives a record (or an update) that names no TTL or no line.
inline constexpr std::int64_t kDefaultTtl = 600;
inline constexpr const char* kDefaultLine = "default";

// One record of the zone. The field names are the JSON keys of the answers.
struct ZoneRecord {
  std::string RecordId{};  // addRecord assigns one when empty
  std::string DomainName{};
  std::string RR{};
  std::string Type{};
  std::string Value{};
  std::int64_t TTL = kDefaultTtl;
  std::string Line = kDefaultLine;
  std::string Status = "ENABLE";
  bool Locked = false;
  std::optional<std::int64_t> Priority{};  // written only when set
  // Keys the client has no field for, written after the known ones; the client
  // must skip them (a number beyond 32 bits among them on purpose).
  nlohmann::ordered_json Extra = {{"Weight", 1}, {"Remark", ""}, {"CreateTimestamp", 1700000000000}};

  bool operator==(const ZoneRecord&) const = default;
};

// What the stand-in saw of one request and what it made of it.
struct StandinRequest {
  std::string action;   // value of "Action", "" when absent
  std::string target;   // request target as received
  std::string rawHead;  // request line and headers as received
  std::vector<std::pair<std::string, std::string>> params;  // decoded, wire order, "Signature" included
  std::vector<std::string> problems;  // everything found wrong; empty: verified
  int status = 0;       // status of the answer given
  std::string code;     // "Code" of an error answer, "" otherwise (and for canned answers)
  bool throttled = false;  // answered as throttled (throttle())
  bool canned = false;  // answered from misbehave() in place of the real answer

  bool verified() const { return problems.empty(); }
  std::string param(std::string_view name) const;  // first value of that name, or ""
  bool hasParam(std::string_view name) const;
};

class DnsStandin {
 public:
  static constexpr const char* kVersion = "2015-01-09";
  static constexpr int kTimestampWindowSeconds = 15 * 60;

  DnsStandin();
  DnsStandin(const DnsStandin&) = delete;
  DnsStandin& operator=(const DnsStandin&) = delete;

  // --- the zone ---------------------------------------------------------
  void addDomain(const std::string& domain);          // a domain with no records yet
  // Adds its domain too; a record of the same id is replaced in place. Returns its RecordId.
  std::string addRecord(ZoneRecord record);
  bool removeRecord(const std::string& recordId);     // false when there is no such record
  std::vector<ZoneRecord> records() const;            // in zone order (the order of the answers)
  std::optional<ZoneRecord> record(const std::string& recordId) const;
  // Changes a record the way a person would at the service's console; false when
  // there is no record of that id.
  bool editRecord(const std::string& recordId, const std::function<void(ZoneRecord&)>& edit);

  // --- access keys: id -> secret as configured; the signing key is the
  // secret with one "&" appended unless it already ends in "&" ------------
  void addAccessKey(const std::string& id, const std::string& secret);

  // The least TTL the account's plan allows (default 1): an update or an add that sends
  // a smaller one is refused with the Code "QuotaExceeded.TTL". One that sends none gets 600.
  void setLeastTtl(std::int64_t seconds);

  // Clock for the timestamp window, seconds since the epoch (default: time()).
  void setClock(std::function<std::time_t()> now);

  // --- misbehaviour -----------------------------------------------------
  // For the next `times` requests whose Action is `action` ("*": any request),
  // answer `reply` (status, headers, body, delay, stall, drop, ... as
  // LoopbackServer understands them) in place of the real answer; -1: until
  // cleared. Entries queue up per action: the first is used until it runs
  // out. Such requests are still checked and recorded, and the zone stays.
  void misbehave(const std::string& action, HttpReply reply, int times = -1);
  // Like misbehave, but the real answer is made (the zone changes as usual)
  // and `edit` rewrites its JSON before it goes out. Runs under the
  // stand-in's lock: it must not call back into the stand-in.
  void editAnswers(const std::string& action, std::function<void(nlohmann::ordered_json&)> edit,
                   int times = -1);
  // For the next `times` requests whose Action is `action` ("*": any request), answer
  // as the service does a caller over its request rate: status 400 with the error Code
  // `code` (the service's are "Throttling.User", "Throttling.Api" and their kin), or,
  // with the code "", status 429 with a body that is no error record. Such requests are
  // checked and recorded; they change nothing. Queued with misbehave's entries.
  void throttle(const std::string& action, int times, const std::string& code = "Throttling.User");
  void clearMisbehaviour(const std::string& action = "");  // "": every action

  // --- serving ----------------------------------------------------------
  HttpReply handle(const HttpRequest& request);
  // A LoopbackServer answering through handle(); the stand-in must outlive it.
  std::unique_ptr<LoopbackServer> serve(bool ipv6 = false);

  // --- what happened ----------------------------------------------------
  std::vector<StandinRequest> requests() const;
  int count(const std::string& action) const;  // requests with that Action ("*": all)
  bool allVerified() const;                    // true also when there was no request
  std::string problemsReport() const;          // one line per problem, for test messages

  // JSON of one record as the answers carry it.
  static nlohmann::ordered_json recordJson(const ZoneRecord& record);
  // Rewrites every key of every object in `value` to lower case.
  static void lowerCaseKeys(nlohmann::ordered_json& value);

 private:
  struct Problem {
    int status;
    std::string code;
    std::string text;
  };
  struct Override {
    std::optional<HttpReply> reply;
    std::function<void(nlohmann::ordered_json&)> edit;
    int remaining;  // -1: standing
    std::optional<std::string> throttle{};  // answer as throttled, with this Code ("": status 429)
  };
  struct Answer {
    int status;
    nlohmann::ordered_json body;
  };

  std::vector<Problem> verify(const HttpRequest& request, StandinRequest& record);
  Answer answer(const StandinRequest& record, const std::vector<Problem>& problems);
  Answer describe(const StandinRequest& record);
  Answer update(const StandinRequest& record);
  Answer add(const StandinRequest& record);
  Answer error(int status, const std::string& code, const std::string& message);
  std::deque<Override>* overridesFor(const std::string& action);  // the queue in force, or null
  std::string newRequestId();

  mutable std::mutex mutex_;
  std::vector<ZoneRecord> zone_;
  std::set<std::string> domains_;
  std::map<std::string, std::string> keys_;
  std::set<std::string> nonces_;
  std::map<std::string, std::deque<Override>> overrides_;
  std::vector<StandinRequest> requests_;
  std::function<std::time_t()> now_;
  std::mt19937_64 random_;
  std::uint64_t nextRecordId_ = 100001;
  std::int64_t leastTtl_ = 1;
};

}  // namespace ddns::test

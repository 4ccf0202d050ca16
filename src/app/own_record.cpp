#include "app/own_record.h"

#include <algorithm>

#include "state/names.h"
#include "util/output.h"
#include "util/clock.h"
#include "util/printable.h"

namespace ddns {

using state::Config;
using util::printFailure;

namespace {

// The service's largest page; further pages are asked for only while the
// answer's count says the host's record may lie on one of them.
constexpr std::int64_t kPageSize = 500;
constexpr std::int64_t kMaxPages = 100;

// The line (less its line break) that stands for a request that cannot name the host.
std::string missingSettings(const std::string& domain, const std::string& key) {
  if (domain.empty() && key.empty()) return "config.json: \"domain\" and \"key\" are empty";
  if (domain.empty()) return "config.json: \"domain\" is empty";
  if (key.empty()) return "config.json: \"key\" is empty";
  return {};
}

}  // namespace

std::unique_ptr<dns::Client> newApiClient(const Config& conf, const EnvSettings& env) {
  return std::make_unique<dns::Client>(api::Credentials{conf.AppId, conf.AppSecret}, env.dnsEndpoint,
                                       env.apiEnvironment());
}

std::string hostName(const Config& conf) { return state::hostName(conf.Domain, conf.Key); }

OwnRecord findOwnRecord(dns::Client& client, const std::string& domain, const std::string& key,
                        const std::string& type, bool print) {
  OwnRecord own;
  const auto fail = [&](const std::string& prefix, api::Error error) {
    own.failure = error.text();
    if (print) printFailure(prefix + own.failure + "\n");
    own.error = std::move(error);
    own.outcome = OwnRecord::Failed;
    return own;
  };
  // An unusable client reports itself through the action (and sends nothing);
  // otherwise a host without a name is never searched for.
  if (!client.ensureProperties()) {
    if (std::string reason = missingSettings(domain, key); !reason.empty()) {
      return fail("", api::clientError(api::Error::Kind::Settings, std::move(reason)));
    }
  }
  dns::DescribeDomainRecordsArgs describeArgs;
  describeArgs.DomainName = domain;
  describeArgs.RRKeyWord = key;  // a search term: every record listed is checked
  describeArgs.TypeKeyWord = type;
  describeArgs.PageSize = kPageSize;
  for (std::int64_t page = 1; page <= kMaxPages; ++page) {
    describeArgs.PageNumber = page;
    const auto described = client.describeDomainRecords(describeArgs);
    if (!described) return fail("getRecordId() : Aliyun error. ", described.error());
    const auto& records = described->DomainRecords.Record;
    for (const dns::RecordType& descRecord : records) {
      if (descRecord.Type == type && fields::equalFold(descRecord.RR, key) && !descRecord.RecordId.empty()) {
        own.outcome = OwnRecord::Found;
        own.record = descRecord;
        return own;
      }
    }
    // A service that serves smaller pages than asked is followed in its own page size.
    if (page == 1 && described->PageSize > 0 && described->PageSize < kPageSize) {
      describeArgs.PageSize = described->PageSize;
    }
    if (records.empty() || described->TotalCount <= page * describeArgs.PageSize) break;
  }
  return own;
}

Updated updateRecord(dns::Client& client, const std::string& zone, const dns::RecordType& record,
                     const std::string& key, const std::string& address, const std::string& type, std::int64_t ttl) {
  if (address.empty()) return {};
  if (record.RecordId.empty()) {  // no record is named by an empty id
    return {UpdateOutcome::Failed, api::clientError(api::Error::Kind::Settings, "no record id")};
  }
  dns::UpdateDomainRecordArgs updateArgs;
  updateArgs.RecordId = record.RecordId;
  updateArgs.RR = key;
  updateArgs.Type = type;
  updateArgs.Value = address;
  // A TTL of 0 and an empty line are not sent (nor the Priority, which is MX's): a
  // record listed without them gets what the service gives such an update.
  const bool ownTtl = ttl <= 0;
  updateArgs.TTL = ownTtl ? std::max<std::int32_t>(record.TTL, 0)
                          : static_cast<std::int32_t>(std::min(ttl, state::kMaxTtl));
  updateArgs.Line = record.Line;
  auto updated = client.updateDomainRecord(updateArgs, zone);
  // A TTL the record holds but the plan no longer allows: the value matters more.
  if (!updated && ownTtl && updateArgs.TTL > 0 && refusedTtl(updated.error())) {
    util::printWarning(type + " " + util::printable(state::hostName(zone, key)) + ": the service refused TTL " +
                       std::to_string(updateArgs.TTL) + " (" + util::printable(updated.error().body.Code) +
                       "); updating without it\n");
    updateArgs.TTL = 0;
    updated = client.updateDomainRecord(updateArgs, zone);
  }
  if (updated) return {};
  const api::Error& error = updated.error();
  const bool serviceAnswer = error.kind == api::Error::Kind::Api;
  // The service refuses an update that would leave the record as it is.
  if (serviceAnswer && error.body.Code == "DomainRecordDuplicate") return {};
  const std::string now = util::timestampNow();
  printFailure(now + " : " + " " + error.text() + "\n");
  // The id names no record any more (deleted, perhaps made anew): look it up again.
  const bool gone = serviceAnswer && error.body.Code == "DomainRecordNotBelongToUser";
  return {gone ? UpdateOutcome::Gone : UpdateOutcome::Failed, error};
}

bool refusedTtl(const api::Error& error) {
  return error.kind == api::Error::Kind::Api && error.body.Code.find("TTL") != std::string::npos;
}

std::string throttlingCode(const api::Error& error) {
  if (error.kind != api::Error::Kind::Api) return {};
  if (error.body.Code.starts_with("Throttling") || (error.status == 429 && !error.body.Code.empty())) {
    return util::printable(error.body.Code);
  }
  return error.status == 429 ? "status 429" : "";
}

}  // namespace ddns

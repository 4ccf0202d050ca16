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
  std::int64_t listed = 0;  // records of every page read
  std::int64_t matched = 0;  // the records the search matched, as the latest page counts them
  for (std::int64_t page = 1; page <= kMaxPages; ++page) {
    describeArgs.PageNumber = page;
    const auto described = client.describeDomainRecords(describeArgs);
    if (!described) return fail("getRecordId() : Aliyun error. ", described.error());
    const auto& records = described->DomainRecords.Record;
    for (const dns::RecordType& descRecord : records) {
      if (descRecord.Type == type && fields::equalFold(descRecord.RR, key) && !descRecord.RecordId.empty()) {
        if (own.count++ == 0) own.record = descRecord;
      }
    }
    listed += std::int64_t(records.size());
    matched = described->TotalCount;
    // A service that serves smaller pages than asked is followed in its own page size.
    if (page == 1 && described->PageSize > 0 && described->PageSize < kPageSize) {
      describeArgs.PageSize = described->PageSize;
    }
    if (records.empty() || described->TotalCount <= page * describeArgs.PageSize) break;
  }
  // An empty page before the count is reached, or the page limit, leaves records unread.
  own.complete = listed >= matched;
  if (own.count > 0) own.outcome = OwnRecord::Found;
  const std::string warning = ownRecordsWarning(own, util::printable(state::hostName(domain, key)), type);
  if (print && !warning.empty()) util::printWarning(warning + "\n");
  return own;
}

std::string ownRecordsWarning(const OwnRecord& own, const std::string& host, const std::string& type) {
  if (own.count < 2) return {};
  return std::to_string(own.count) + " " + type + " records " + host + "; only the first is kept";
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

Created createRecord(dns::Client& client, const std::string& zone, const std::string& key, const std::string& type,
                     const std::string& address, std::int64_t ttl) {
  dns::AddDomainRecordArgs addArgs;
  addArgs.DomainName = zone;
  addArgs.RR = key;
  addArgs.Type = type;
  addArgs.Value = address;
  if (ttl > 0 && ttl <= state::kMaxTtl) addArgs.TTL = static_cast<std::int32_t>(ttl);
  const auto added = client.addDomainRecord(addArgs);
  if (added) {
    util::printNotice("created " + type + " " + util::printable(state::hostName(zone, key)) + " " +
                      util::printable(address) + "\n");
    return {CreateOutcome::Done, added->RecordId, {}};
  }
  const api::Error& error = added.error();
  if (error.kind == api::Error::Kind::Api && error.body.Code == "DomainRecordDuplicate") {
    return {CreateOutcome::Duplicate, {}, {}};
  }
  printFailure(util::timestampNow() + " : " + " " + error.text() + "\n");
  return {CreateOutcome::Failed, {}, error};
}

std::string throttlingCode(const api::Error& error) {
  if (error.kind != api::Error::Kind::Api) return {};
  if (error.body.Code.starts_with("Throttling") || (error.status == 429 && !error.body.Code.empty())) {
    return util::printable(error.body.Code);
  }
  return error.status == 429 ? "status 429" : "";
}

}  // namespace ddns

// Fuzz target: a DescribeDomainRecords answer as the decoder reads it, strictly
// and as a stream.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "decode_check.h"
#include "dns/describe_domain_records.h"

namespace {

using ddns::dns::DescribeDomainRecordsResponse;
using ddns::dns::RecordType;

// The tuple holds references, not copies, so it must not outlive `r`. A field left out of this
// list goes uncompared, and a difference in it between the two decodes would pass unseen.
auto fieldsOf(const RecordType& r) {
  return std::tie(r.DomainName, r.RecordId, r.RR, r.Type, r.Value, r.TTL, r.Priority, r.Line,
                  r.Status, r.Locked);
}

bool sameRecord(const RecordType& a, const RecordType& b) { return fieldsOf(a) == fieldsOf(b); }

bool same(const DescribeDomainRecordsResponse& a, const DescribeDomainRecordsResponse& b) {
  if (std::tie(a.RequestId, a.TotalCount, a.PageNumber, a.PageSize, a.InstanceId) !=
          std::tie(b.RequestId, b.TotalCount, b.PageNumber, b.PageSize, b.InstanceId) ||
      a.DomainRecords.Record.size() != b.DomainRecords.Record.size()) {
    return false;
  }
  // The sizes are equal by now, so an index into a's list is valid in b's; the same records in
  // another order count as different.
  for (std::size_t i = 0; i < a.DomainRecords.Record.size(); ++i) {
    if (!sameRecord(a.DomainRecords.Record[i], b.DomainRecords.Record[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DescribeDomainRecordsResponse seed;
  seed.RequestId = "seed-request";
  seed.TotalCount = 1;
  seed.PageSize = 20;
  RecordType record;
  record.RecordId = "seed-record";
  record.RR = "home";
  record.Type = "A";
  record.Value = "192.0.2.1";
  record.TTL = 600;
  record.Locked = true;
  // With one filled record in the list, a syntax error that empties, extends or alters it fails
  // checkDecode's comparison with the seed.
  seed.DomainRecords.Record.push_back(record);
  ddns::fuzz::checkDecode(data, size, seed, same);
  return 0;
}

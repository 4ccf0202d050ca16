/*
 * Finds a DNS record's id and sets a record's value, both through the client passed in. The id
 * from getRecordId is the kind loopWork needs to address its update. Failures of the service are
 * printed to standard output and shown in the return value.
 */
#include "output.h"
#include "startup.h"
#include "updater.h"

namespace ddns {

std::string getRecordId(dns::Client& client, const std::string& sDomain, const std::string& sKey,
                        const std::string& sType) {
  dns::DescribeDomainRecordsArgs describeArgs;
  describeArgs.DomainName = sDomain;
  describeArgs.RRKeyWord = sKey;
  describeArgs.TypeKeyWord = sType;
  const auto [descResponse, err] = client.DescribeDomainRecords(describeArgs);
  if (err) {
    printMessage("getRecordId() : Aliyun error. " + err->text() + "\n");
    // The same result as for no matching record; only the printed line tells the two apart.
    return "";
  }
  // The response is read only once an error is ruled out.
  const auto& records = descResponse->DomainRecords.Record;
  if (records.empty()) return "";
  // The keywords are search terms: whichever record the service lists first is taken.
  const dns::RecordType& descRecord = records.front();
  return descRecord.RecordId;
}

bool loopWork(dns::Client& client, const std::string& /*sDomain*/, const std::string& sRecordId,
              const std::string& sKey, const std::string& sIp, const std::string& sType) {
  // Without an address there is nothing to send, and that counts as success.
  if (sIp.empty()) return true;
  dns::UpdateDomainRecordArgs aData;
  aData.RecordId = sRecordId;
  aData.RR = sKey;
  aData.Type = sType;
  aData.Value = sIp;
  const auto [response, err] = client.UpdateDomainRecord(aData);
  if (!err) return true;
  // The service refuses an update to the value the record already holds.
  if (err->error && err->error->StatusCode != -1 && err->error->Code == "DomainRecordDuplicate") {
    return true;
  }
  const std::string sTime = timestampNow();
  printMessage(sTime + " : " + " " + err->text() + "\n");
  return false;
}

}  // namespace ddns

// Filling the DNS answers from JSON bodies.
#include <gtest/gtest.h>

#include "api/response.h"
#include "dns/add_domain_record.h"
#include "dns/describe_domain_records.h"
#include "dns/update_domain_record.h"
#include "fields/json_decode.h"

namespace ddns::dns {
namespace {

TEST(DescribeAnswer, FillsNestedRecordsAndEmbeddedFields) {
  DescribeDomainRecordsResponse r;
  const auto result = fields::decodeStrict(R"({
    "RequestId": "req-1", "TotalCount": 2, "PageNumber": 1, "PageSize": 20, "InstanceId": "i",
    "DomainRecords": {"Record": [
      {"DomainName": "example.com", "RecordId": "11", "RR": "home", "Type": "A", "Value": "1.2.3.4",
       "TTL": 600, "Priority": 5, "Line": "default", "Status": "ENABLE", "Locked": true,
       "Weight": 1, "Remark": {"nested": [1, 2]}},
      {"RecordId": "12", "TTL": null}
    ]},
    "Unknown": [[[]]]
  })", r);
  ASSERT_TRUE(result) << *result.error;
  EXPECT_EQ(r.RequestId, "req-1");
  EXPECT_EQ(r.TotalCount, 2);
  EXPECT_EQ(r.PageSize, 20);
  EXPECT_EQ(r.InstanceId, "i");
  ASSERT_EQ(r.DomainRecords.Record.size(), 2u);
  const auto& a = r.DomainRecords.Record[0];
  EXPECT_EQ(a.RecordId, "11");
  EXPECT_EQ(a.Value, "1.2.3.4");
  EXPECT_EQ(a.TTL, 600);
  EXPECT_EQ(a.Priority, 5);
  EXPECT_TRUE(a.Locked);
  EXPECT_EQ(r.DomainRecords.Record[1].RecordId, "12");
  EXPECT_EQ(r.DomainRecords.Record[1].TTL, 0);
}

TEST(DescribeAnswer, KeysInOtherLetterCase) {
  DescribeDomainRecordsResponse r;
  ASSERT_TRUE(fields::decodeStrict(
      R"({"requestid": "x", "totalcount": 1, "domainrecords": {"RECORD": [{"recordid": "7", "ttl": 1}]}})", r));
  EXPECT_EQ(r.RequestId, "x");
  EXPECT_EQ(r.TotalCount, 1);
  ASSERT_EQ(r.DomainRecords.Record.size(), 1u);
  EXPECT_EQ(r.DomainRecords.Record[0].RecordId, "7");
}

TEST(DescribeAnswer, EmptyOrMissingListsAreNoError) {
  for (const char* body : {R"({"RequestId": "r"})", R"({"RequestId": "r", "DomainRecords": null})",
                           R"({"RequestId": "r", "DomainRecords": {"Record": null}})",
                           R"({"RequestId": "r", "DomainRecords": {"Record": []}})"}) {
    SCOPED_TRACE(body);
    DescribeDomainRecordsResponse r;
    ASSERT_TRUE(fields::decodeStrict(body, r));
    EXPECT_EQ(r.RequestId, "r");
    EXPECT_TRUE(r.DomainRecords.Record.empty());
  }
}

TEST(DescribeAnswer, ValuesOfTheWrongKindFailAnywhere) {
  const char* bodies[] = {
      R"({"DomainRecords": {"Record": [{"TTL": 600.5}]}})",
      R"({"DomainRecords": {"Record": [{"TTL": 3000000000}]}})",
      R"({"DomainRecords": {"Record": [{"TTL": -2147483649}]}})",
      R"({"DomainRecords": {"Record": [{"TTL": "600"}]}})",
      R"({"DomainRecords": {"Record": [{"TTL": 1e400}]}})",
      R"({"DomainRecords": {"Record": [{"Locked": "true"}]}})",
      R"({"DomainRecords": {"Record": [{"RecordId": 11}]}})",
      R"({"DomainRecords": {"Record": {"RecordId": "11"}}})",
      R"({"DomainRecords": [1]})",
      R"({"TotalCount": 1.0})",
      R"({"TotalCount": 9223372036854775808})",
      R"({"RequestId": 5})",
      R"([])",
      R"("text")",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    DescribeDomainRecordsResponse r;
    EXPECT_TRUE(fields::decodeStrict(body, r).error);
  }
  DescribeDomainRecordsResponse r;
  ASSERT_TRUE(fields::decodeStrict(R"({"DomainRecords": {"Record": [{"TTL": 2147483647}, {"TTL": -2147483648}]}})", r));
  EXPECT_EQ(r.DomainRecords.Record[0].TTL, 2147483647);
  EXPECT_EQ(r.DomainRecords.Record[1].TTL, -2147483648);
  // A value of the wrong kind in a record names the record's place in the list.
  EXPECT_EQ(fields::decodeStrict(R"({"DomainRecords": {"Record": [{"TTL": 1}, {"TTL": "600"}]}})", r).error,
            "cannot decode string into DomainRecords.Record[1].TTL of type int32");
  // A key the records lack is skipped, whatever number it holds.
  ASSERT_TRUE(fields::decodeStrict(R"({"Weight": 1e400, "DomainRecords": {"Record": [{"Score": -1e999, "TTL": 600}]}})", r));
  EXPECT_EQ(r.DomainRecords.Record.at(0).TTL, 600);
}

TEST(DescribeAnswer, DeepNestingIsAFailureNotACrash) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  DescribeDomainRecordsResponse r;
  EXPECT_TRUE(fields::decodeStrict(deep, r).error);
  EXPECT_TRUE(fields::decodeStrict("{\"Unknown\": " + deep + "}", r));
  EXPECT_TRUE(fields::decodeStrict("{\"DomainRecords\": {\"Record\": [{\"Line\": " + deep + "}]}}", r).error);
}

TEST(UpdateAnswer, RequestIdAndRecordId) {
  UpdateDomainRecordResponse r;
  ASSERT_TRUE(fields::decodeStrict(R"({"RequestId": "q", "RecordId": "11"})", r));
  EXPECT_EQ(r.RequestId, "q");
  EXPECT_EQ(r.RecordId, "11");
}

TEST(AddAnswer, RequestIdAndTheNewRecordsId) {
  AddDomainRecordResponse r;
  ASSERT_TRUE(fields::decodeStrict(R"({"RequestId": "536E9CAD-DB30-4647-AC87-AA5CC38C5382", "RecordId": "9999985"})", r));
  EXPECT_EQ(r.RequestId, "536E9CAD-DB30-4647-AC87-AA5CC38C5382");
  EXPECT_EQ(r.RecordId, "9999985");
  AddDomainRecordResponse wrongKind;
  EXPECT_TRUE(fields::decodeStrict(R"({"RequestId": "q", "RecordId": 9999985})", wrongKind).error);
}

TEST(ErrorAnswer, MismatchStillFillsTheOtherFields) {
  api::ErrorResponse e;
  const auto result = fields::decodeStrict(R"({"RequestId": "r", "HostId": "h", "Code": 400, "Message": "m"})", e);
  EXPECT_TRUE(result.error);
  EXPECT_EQ(e.RequestId, "r");
  EXPECT_EQ(e.HostId, "h");
  EXPECT_EQ(e.Code, "");
  EXPECT_EQ(e.Message, "m");
}

}  // namespace
}  // namespace ddns::dns

// The common request parameters, and what a whole signed request of each action carries.
#include "api/request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "api/signature.h"
#include "dns/add_domain_record.h"
#include "dns/describe_domain_records.h"
#include "dns/update_domain_record.h"
#include "fields/query_encoding.h"
#include "support/scoped_env.h"

namespace ddns::api {
namespace {

using namespace std::chrono;
using fields::Values;

// Used as a set of allowed characters, so the order has no meaning: underscore, ten digits and
// both cases of the ASCII letters, 63 in all.
constexpr std::string_view kAlphabet =
    "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Starts from an empty map, so a test sees just the parameters that the request itself
// contributes.
Values encode(const Request& r) {
  Values v;
  fields::setQueryValues(r, v);
  return v;
}

std::vector<std::string> names(const Values& v) {
  std::vector<std::string> out;
  for (const auto& [name, list] : v) out.push_back(name);
  return out;
}

TEST(Request, InitFillsTheCommonParameters) {
  Request r;
  r.init("2015-01-09", "UpdateDomainRecord", "key-id");
  const Values v = encode(r);
  // The whole list is compared, so a missing, extra or misplaced name fails. Signature is not
  // among them: signedUrl appends it once the query has been signed.
  EXPECT_EQ(names(v), (std::vector<std::string>{"AccessKeyId", "Action", "Format", "SignatureMethod", "SignatureNonce",
                                                "SignatureVersion", "Timestamp", "Version"}));
  EXPECT_EQ(v.at("Format"), std::vector<std::string>{"JSON"});
  EXPECT_EQ(v.at("Version"), std::vector<std::string>{"2015-01-09"});
  EXPECT_EQ(v.at("AccessKeyId"), std::vector<std::string>{"key-id"});
  EXPECT_EQ(v.at("SignatureMethod"), std::vector<std::string>{"HMAC-SHA1"});
  EXPECT_EQ(v.at("SignatureVersion"), std::vector<std::string>{"1.0"});
  EXPECT_EQ(v.at("Action"), std::vector<std::string>{"UpdateDomainRecord"});
  // The value depends on the clock, so here it is only compared with the request's own text;
  // FarTimeZone checks the time itself.
  EXPECT_EQ(v.at("Timestamp"), std::vector<std::string>{r.Timestamp.text()});
  ASSERT_EQ(r.SignatureNonce.size(), 32u);
  EXPECT_EQ(r.SignatureNonce.find_first_not_of(kAlphabet), std::string::npos) << r.SignatureNonce;

  // Both requests get the same arguments, so a nonce computed from the arguments alone would come
  // out equal and fail.
  Request a, b;
  a.init("v", "A", "id");
  b.init("v", "A", "id");
  EXPECT_NE(a.SignatureNonce, b.SignatureNonce);
}

// The query encoder writes texts, integers, values that show themselves as text and
// embedded records; a field of another kind in a request would never be sent.
TEST(Request, EveryFieldOfARequestIsOfAKindTheEncoderWrites) {
  // A std::function, because the lambda calls itself by name through the reference capture. The
  // recursion ends at schemas without embedded records.
  const std::function<void(const fields::Schema&)> check = [&](const fields::Schema& schema) {
    for (const fields::Field& f : schema.fields) {
      SCOPED_TRACE(std::string(schema.typeName) + "." + std::string(f.name));
      const fields::Kind k = f.ops->kind;
      EXPECT_TRUE(k == fields::Kind::Text || k == fields::Kind::Int || k == fields::Kind::Shown ||
                  k == fields::Kind::Embedded);
      // An embedded record passes the check above whatever it holds, so its own fields must be
      // walked too. Only this kind is asked for a nested schema.
      if (k == fields::Kind::Embedded) check(*f.ops->schema());
    }
  };
  // The argument record of a new action is covered only once its schema is listed here.
  for (const fields::Schema* s :
       {&Request::schema(), &dns::DescribeDomainRecordsArgs::schema(), &dns::UpdateDomainRecordArgs::schema(),
        &dns::AddDomainRecordArgs::schema()}) {
    check(*s);
  }
}

// Puts local time 14 hours ahead of UTC, so that a timestamp wrongly taken from local time cannot
// look right. On a machine set to UTC both would read the same.
class FarTimeZone : public testing::Test {
 protected:
  test::ScopedEnv tz_{"TZ", "Pacific/Kiritimati"};  // UTC+14 all year

  // The Z in the pattern is literal text, written for local time as well. The two results thus
  // differ only in date and time digits, which is how a mislabelled local time would look.
  static std::string format(sys_seconds s, bool local) {
    const std::time_t t = system_clock::to_time_t(s);
    std::tm tm{};
    if (local) {
      localtime_r(&t, &tm);
    } else {
      gmtime_r(&t, &tm);
    }
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
  }
};

TEST_F(FarTimeZone, TimestampIsTheUtcTimeToTheSecond) {
  // Checks the premise first: without the zone data the C library falls back to UTC, and the
  // comparison with local time below would mean nothing.
  const std::time_t probe = std::time(nullptr);
  std::tm local{};
  localtime_r(&probe, &local);
  ASSERT_EQ(local.tm_gmtoff, 14 * 3600) << "time zone data for Pacific/Kiritimati missing?";

  // The second may change during init, so the clock is read on both sides of it and each whole
  // second in between counts as a correct answer.
  const auto before = floor<seconds>(system_clock::now());
  Request r;
  r.init("2015-01-09", "DescribeDomainRecords", "id");
  const auto after = floor<seconds>(system_clock::now());

  const std::string text = encode(r).at("Timestamp").at(0);
  bool matched = false;
  // With before at 10:00:59 and after at 10:01:00 the loop tries both seconds. One UTC text must
  // match, while no local text may.
  for (auto s = before; s <= after; s += 1s) {
    matched = matched || text == format(s, false);
    EXPECT_NE(text, format(s, true));
  }
  EXPECT_TRUE(matched) << text << " not within " << format(before, false) << " .. "
                       << format(after, false);
}

// The whole signed URL of one request: common parameters first, then the arguments.
template <class Args>
std::string signedURL(const std::string& action, const Args& args) {
  Request r;
  r.init("2015-01-09", action, "key-id");
  Values set;
  // Both calls fill the same map, so the arguments are sorted in among the common parameters: Line
  // lands between Format and SignatureMethod.
  fields::setQueryValues(r, set);
  fields::setQueryValues(args, set);
  // Encoded once and used for both the signature and the URL, so the text signed is the text sent.
  const std::string query = fields::encodeQuery(set);
  return api::signedUrl("http://dns.example", query,
                             api::sign(api::stringToSign("GET", query), "secret&"));
}

// Parameter names of a URL's query, in the order they stand.
std::vector<std::string> queryNames(const std::string& url) {
  std::vector<std::string> out;
  std::size_t pos = url.find('?');
  while (pos != std::string::npos) {
    const std::size_t start = pos + 1;
    pos = url.find('&', start);
    // After the last pair there is no "&", and npos as the length takes the rest of the string.
    const std::string pair = url.substr(start, pos == std::string::npos ? pos : pos - start);
    out.push_back(pair.substr(0, pair.find('=')));
  }
  return out;
}

TEST(SignedRequest, ParameterOrderOfEachAction) {
  // Filled by position: RecordId, RR, Type, Value, TTL, Priority, Line. Swapping members of the
  // same type in the struct would silently change what these cases test.
  const dns::UpdateDomainRecordArgs updateAll{"123", "home", "A", "1.2.3.4", 600, 10, "default"};
  // Zero numbers and empty texts must drop out of the query altogether, not appear as "TTL=0" or
  // "Line=".
  const dns::UpdateDomainRecordArgs updateSent{"123", "home", "AAAA", "2001:db8::1", 0, 0, ""};
  const dns::UpdateDomainRecordArgs updateTtlOnly{"", "home", "A", "1.2.3.4", 600, 0, ""};
  dns::DescribeDomainRecordsArgs describeAll;
  describeAll.DomainName = "example.com";
  describeAll.PageNumber = 2;
  describeAll.PageSize = 50;
  describeAll.RRKeyWord = "home";
  describeAll.TypeKeyWord = "A";
  describeAll.ValueKeyWord = "1.2";
  const dns::AddDomainRecordArgs addSent{"example.com", "vpn", "A", "1.2.3.4", 60, 0, ""};
  dns::DescribeDomainRecordsArgs describeSent;
  describeSent.DomainName = "example.com";
  describeSent.RRKeyWord = "home";
  describeSent.TypeKeyWord = "AAAA";

  // The URL is a function so that it is built inside the loop, where a failure carries the case's
  // trace.
  struct Case {
    const char* what;
    std::function<std::string()> url;
    std::vector<std::string> names;
  };
  // Names are sorted by byte value, capitals before small letters: RR precedes RecordId, and TTL
  // precedes Timestamp. Signature stands last, outside that order, because it is appended
  // afterwards.
  const Case cases[] = {
      {"UpdateDomainRecord, every argument set",
       [&] { return signedURL("UpdateDomainRecord", updateAll); },
       {"AccessKeyId", "Action", "Format", "Line", "Priority", "RR", "RecordId", "SignatureMethod",
        "SignatureNonce", "SignatureVersion", "TTL", "Timestamp", "Type", "Value", "Version",
        "Signature"}},
      {"UpdateDomainRecord, zero TTL and Priority, empty Line",
       [&] { return signedURL("UpdateDomainRecord", updateSent); },
       {"AccessKeyId", "Action", "Format", "RR", "RecordId", "SignatureMethod", "SignatureNonce",
        "SignatureVersion", "Timestamp", "Type", "Value", "Version", "Signature"}},
      {"UpdateDomainRecord, TTL 600, Priority 0, no RecordId",
       [&] { return signedURL("UpdateDomainRecord", updateTtlOnly); },
       {"AccessKeyId", "Action", "Format", "RR", "SignatureMethod", "SignatureNonce",
        "SignatureVersion", "TTL", "Timestamp", "Type", "Value", "Version", "Signature"}},
      {"AddDomainRecord, TTL 60, no Priority or Line",
       [&] { return signedURL("AddDomainRecord", addSent); },
       {"AccessKeyId", "Action", "DomainName", "Format", "RR", "SignatureMethod", "SignatureNonce",
        "SignatureVersion", "TTL", "Timestamp", "Type", "Value", "Version", "Signature"}},
      {"DescribeDomainRecords, every argument set",
       [&] { return signedURL("DescribeDomainRecords", describeAll); },
       {"AccessKeyId", "Action", "DomainName", "Format", "PageNumber", "PageSize", "RRKeyWord",
        "SignatureMethod", "SignatureNonce", "SignatureVersion", "Timestamp", "TypeKeyWord",
        "ValueKeyWord", "Version", "Signature"}},
      {"DescribeDomainRecords, no page, no value keyword",
       [&] { return signedURL("DescribeDomainRecords", describeSent); },
       {"AccessKeyId", "Action", "DomainName", "Format", "RRKeyWord", "SignatureMethod",
        "SignatureNonce", "SignatureVersion", "Timestamp", "TypeKeyWord", "Version", "Signature"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = c.url();
    EXPECT_EQ(queryNames(url), c.names) << url;
    // A SHA-1 digest of 20 bytes makes 28 Base64 characters ending in one "=", so this ending
    // holds for every nonce and timestamp.
    EXPECT_EQ(url.substr(url.size() - 3), "%3D") << url;
  }
  // The ampersands on both sides pin the whole value: "TTL=6000" would not match.
  EXPECT_NE(signedURL("UpdateDomainRecord", updateAll).find("&TTL=600&"), std::string::npos);
  EXPECT_NE(signedURL("DescribeDomainRecords", describeAll).find("&PageNumber=2&PageSize=50&"),
            std::string::npos);
}

}  // namespace
}  // namespace ddns::api

// The DNS and lookup stand-ins catch what they must catch. Requests are signed
// here by a small signer of the test's own, itself checked against a request
// signed outside this code base (python's quote and `openssl dgst -hmac`).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/dns_standin.h"
#include "support/lookup_standin.h"

namespace ddns::test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::json;

// ---- the test's own signer ----------------------------------------------

std::string escape(const std::string& text, bool spaceAsPlus) {
  // The unreserved characters of RFC 3986 pass through as they are. Every other byte, UTF-8 bytes
  // included, is escaped one by one.
  static const std::string keep = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::string out;
  // Room for one escape such as "%2A" and its terminating NUL.
  char hex[4];
  for (char c : text) {
    if (keep.find(c) != std::string::npos) {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      // The cast keeps bytes above 0x7F positive: 0xC3 gives "%C3". A negative char would be
      // widened to FFFFFFC3 and cut off by the buffer. The hex digits must be upper case, because
      // the signature is taken over this text.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// Returns the Base64 of an HMAC-SHA1 over "GET&%2F&" and the escaped canonical query, or "" if the
// HMAC fails. Values end up escaped twice: a blank becomes "%20" in the canonical query and
// "%2520" in the signed text. The key is used as passed, so the caller supplies its closing "&".
// The pairs must not include Signature itself.
std::string sign(const Pairs& pairs, std::string key) {
  // The map orders names by byte value, so the signature doesn't depend on the order of the pairs
  // passed in. A name given twice would be signed only once.
  std::map<std::string, std::string> sorted(pairs.begin(), pairs.end());
  std::string canonical;
  for (const auto& [name, value] : sorted)
    canonical += (canonical.empty() ? "" : "&") + escape(name, false) + "=" + escape(value, false);
  const std::string toSign = "GET&%2F&" + escape(canonical, false);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t macLength = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, sizeof mac,
                &macLength) == nullptr)
    return "";
  // SHA-1 gives 20 bytes, which Base64 turns into 28 characters with one "=" at the end.
  // EVP_EncodeBlock also writes a NUL, which its returned length leaves out.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, mac, static_cast<int>(macLength));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

// Current UTC time in the form of the Timestamp parameter, such as 2024-03-05T07:08:09Z. A
// negative offset gives a time in the past, which the tests of the accepted time window rely on.
std::string nowStamp(long offsetSeconds = 0) {
  std::time_t t = std::time(nullptr) + offsetSeconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// "nonce_" and 26 zero-padded digits make 32 characters. The counter is static, so no two calls in
// one run of the test program return the same nonce, whichever test they come from.
std::string freshNonce() {
  static int n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "nonce_%026d", ++n);
  return text;
}

// What the client is to send: the head as lines, the query pairs in the order
// they go on the wire; Signature is computed and appended by request().
struct Wire {
  std::string method = "GET";
  std::string version = "HTTP/1.1";
  // The order matters to the tests: they replace or erase User-Agent at index 1 and
  // Accept-Encoding at index 2, and take X-Sdk-Client as the last entry. User-Agent has two blanks
  // after the colon; the form with a single blank is one of the cases expected to be refused.
  std::vector<std::string> headers = {"Host: 127.0.0.1:8080", "User-Agent:  ", "Accept-Encoding: gzip",
                                      "X-Sdk-Client: Tessaro/0.1"};
  // Unescaped names and values; request() escapes them for the wire and sign() for the signature.
  Pairs params;
  std::string key = "testsecret&";  // the HMAC key: the secret with its "&"
  std::string query;                // when set, sent in place of the built query
};

// Builds a request that is right in all its parts, with a fresh nonce and the current time, so
// that a test needs to change only the part it is about. Nothing is signed yet: request() does
// that, which leaves room for changes in between.
Wire wireFor(const std::string& action, const Pairs& args) {
  Wire w;
  w.params = {{"AccessKeyId", "testid"},       {"Action", action},
              {"Format", "JSON"},              {"SignatureMethod", "HMAC-SHA1"},
              {"SignatureNonce", freshNonce()}, {"SignatureVersion", "1.0"},
              {"Timestamp", nowStamp()},       {"Version", "2015-01-09"}};
  w.params.insert(w.params.end(), args.begin(), args.end());
  std::stable_sort(w.params.begin(), w.params.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return w;
}

// Adds a parameter where the sorted order puts it.
void addSorted(Wire& w, const std::string& name, const std::string& value) {
  // Finds the first name greater than the new one and inserts before it, or at the end if there is
  // none. RegionId thus lands between Format and SignatureMethod. This expects params to be sorted
  // already.
  auto at = std::find_if(w.params.begin(), w.params.end(), [&](auto& p) { return name < p.first; });
  w.params.insert(at, {name, value});
}

// The cast to unsigned char is required: std::tolower is undefined for negative values other than
// EOF.
std::string lowerCopy(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Changes the value in place, so the order of the names stays as it was. A name that isn't present
// is not added, and the call then has no effect.
void setParam(Wire& w, const std::string& name, const std::string& value) {
  for (auto& p : w.params)
    if (p.first == name) p.second = value;
}

HttpRequest request(const Wire& w) {
  // A preset query goes out untouched and unsigned: params and key are then ignored, and the test
  // has to put in its own Signature.
  std::string query = w.query;
  if (query.empty()) {
    for (const auto& [name, value] : w.params) query += escape(name, true) + "=" + escape(value, true) + "&";
    // On the wire a blank is "+", while sign() works with "%20". The signature is escaped too,
    // because Base64 can contain "+", "/" and "=", which have meanings of their own in a query.
    query += "Signature=" + escape(sign(w.params, w.key), true);
  }
  HttpRequest r;
  r.method = w.method;
  r.version = w.version;
  r.target = "/?" + query;
  r.rawHead = r.method + " " + r.target + " " + r.version + "\r\n";
  for (const auto& line : w.headers) {
    r.rawHead += line + "\r\n";
    // The value is all that follows the colon, leading blanks included, so that "User-Agent:  "
    // and "User-Agent: " remain different in headers as well as in rawHead.
    auto colon = line.find(':');
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  r.rawHead += "\r\n";
  r.connection = 1;
  return r;
}

// ---- fixture: one zone, one key ------------------------------------------

class DnsStandinTest : public ::testing::Test {
 protected:
  // The names overlap on purpose: "home" is also a part of "homelab", three records share the RR
  // "home", and example.org has a "home" of its own that must not turn up in searches of
  // example.com. GoogleTest builds a new fixture for each test, so changes to this zone don't
  // carry over.
  void SetUp() override {
    dns.addAccessKey("testid", "testsecret");
    homeA = dns.addRecord({.DomainName = "example.com", .RR = "home", .Type = "A", .Value = "198.51.100.1"});
    homeAAAA = dns.addRecord({.DomainName = "example.com", .RR = "home", .Type = "AAAA", .Value = "2001:db8::1"});
    homelab = dns.addRecord({.DomainName = "example.com", .RR = "homelab", .Type = "A", .Value = "198.51.100.7"});
    // The value mixes a blank, "*", "~" and the UTF-8 bytes of an accented letter, which are the
    // characters where escaping rules differ. The externally signed request searches for exactly
    // that part of it.
    note = dns.addRecord({.DomainName = "example.com", .RR = "home", .Type = "TXT", .Value = "note: a b*~\xC3\xA9!"});
    www = dns.addRecord({.DomainName = "example.com", .RR = "www", .Type = "A", .Value = "192.0.2.80"});
    dns.addRecord({.DomainName = "example.org", .RR = "home", .Type = "A", .Value = "192.0.2.9"});
  }

  // Sends a correctly signed request with its own nonce, so the answer depends only on the action
  // and its arguments. Tests of signing or headers build a Wire themselves instead.
  HttpReply call(const std::string& action, const Pairs& args) { return dns.handle(request(wireFor(action, args))); }

  DnsStandin dns;
  // The ids handed out by addRecord(), by which the tests name the records in updates and expected
  // results.
  std::string homeA, homeAAAA, homelab, note, www;
};

// With exceptions turned off, text that isn't JSON yields a discarded value instead of a parse
// exception.
Json body(const HttpReply& reply) { return Json::parse(reply.body, nullptr, false); }

TEST_F(DnsStandinTest, AcceptsRequestSignedOutsideThisCode) {
  // Signed with python (urllib.parse.quote) and `openssl dgst -sha1 -hmac 'testsecret&'`.
  const std::string target =
      "/?AccessKeyId=testid&Action=DescribeDomainRecords&DomainName=example.com&Format=JSON&RRKeyWord=home"
      "&SignatureMethod=HMAC-SHA1&SignatureNonce=_0123456789ABCDEFGHIJabcdefghij_&SignatureVersion=1.0"
      "&Timestamp=2024-03-05T07%3A08%3A09Z&ValueKeyWord=a+b%2A~%C3%A9&Version=2015-01-09"
      "&Signature=1F6Gf8R3p2qrUkUiQRZDq0EV%2F7w%3D";
  // The Timestamp is part of the signed text and can't be renewed, so the clock is set to one
  // minute after it. Against the real time the request would count as expired.
  dns.setClock([] { return std::time_t{1709622489 + 60}; });  // 2024-03-05T07:09:09Z
  Wire w;
  // Drops the leading "/?", which request() puts in front again. As the query is set, the test's
  // own signer has no part in this request.
  w.query = target.substr(2);
  HttpReply reply = dns.handle(request(w));

  ASSERT_EQ(dns.requests().size(), 1u);
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();
  EXPECT_EQ(reply.status, 200) << reply.body;
  Json j = body(reply);
  ASSERT_EQ(j["DomainRecords"]["Record"].size(), 1u) << reply.body;
  // Four records match RRKeyWord "home" by substring; the ValueKeyWord leaves only the TXT record.
  // Finding it also shows that "+", "%2A" and "%C3%A9" were decoded properly.
  EXPECT_EQ(j["DomainRecords"]["Record"][0]["RecordId"], note);

  // The test's own signer agrees, so the requests below are signed right.
  const Pairs params = dns.requests()[0].params;
  // Signature is the last parameter and is not part of what gets signed, so it is cut off before
  // signing again. The expected text below has "/" and "=" where the query has "%2F" and "%3D".
  Pairs unsigned_(params.begin(), params.end() - 1);
  EXPECT_EQ(sign(unsigned_, "testsecret&"), "1F8Hz1T0q1pxIlQaLHUCs0TL/6o=");
}

TEST_F(DnsStandinTest, SecretIsCompletedWithOneAmpersand) {
  // This secret ends in "&" itself, unlike the fixture's, to which one is added to form the HMAC
  // key.
  dns.addAccessKey("amp", "s3cret&");
  Wire w = wireFor("DescribeDomainRecords", {{"DomainName", "example.com"}});
  setParam(w, "AccessKeyId", "amp");
  w.key = "s3cret&";  // already ends in "&": used as it is
  EXPECT_EQ(dns.handle(request(w)).status, 200);
  // The nonce of the accepted request is spent. Without a new one the answer would be
  // SignatureNonceUsed, and the wrong key would go untested.
  setParam(w, "SignatureNonce", freshNonce());
  w.key = "s3cret&&";
  EXPECT_EQ(body(dns.handle(request(w)))["Code"], "SignatureDoesNotMatch");
}

TEST_F(DnsStandinTest, RejectsWhatTheServiceRejects) {
  struct Case {
    const char* what;
    // Changes a valid Wire before request() signs it. Where it alters only params or headers, the
    // signature still fits and the case fails for its own reason. Cases that need a mismatch or an
    // unusual layout fill in query themselves.
    std::function<void(Wire&)> spoil;
    int status;
    const char* code;
    const char* problem;  // part of the recorded problem text
  };
  const std::vector<Case> cases = {
      {"secret without its &", [](Wire& w) { w.key = "testsecret"; }, 400, "SignatureDoesNotMatch", "signature"},
      {"value changed after signing",
       [](Wire& w) {
         // Signed while DomainName is still example.com, then sent with example.org. Both zones
         // exist in the fixture, so the signature is the only thing wrong.
         std::string signature = escape(sign(w.params, w.key), true);
         setParam(w, "DomainName", "example.org");
         for (const auto& [n, v] : w.params) w.query += escape(n, true) + "=" + escape(v, true) + "&";
         w.query += "Signature=" + signature;
       },
       400, "SignatureDoesNotMatch", "signature"},
      {"unknown key id", [](Wire& w) { setParam(w, "AccessKeyId", "nobody"); }, 404, "InvalidAccessKeyId.NotFound",
       "access key"},
      {"timestamp 16 min old", [](Wire& w) { setParam(w, "Timestamp", nowStamp(-16 * 60)); }, 400,
       "InvalidTimeStamp.Expired", "away from now"},
      {"timestamp 16 min ahead", [](Wire& w) { setParam(w, "Timestamp", nowStamp(16 * 60)); }, 400,
       "InvalidTimeStamp.Expired", "away from now"},
      {"timestamp with a blank", [](Wire& w) { setParam(w, "Timestamp", "2024-03-05 07:08:09"); }, 400,
       "InvalidTimeStamp.Format", "YYYY"},
      {"names out of order", [](Wire& w) { std::swap(w.params[0], w.params[1]); }, 400, "InvalidParameter",
       "ascending byte order"},
      {"Signature not last",
       [](Wire& w) {
         // The signature is correct and the other names stay sorted; only its place at the front
         // is wrong.
         std::string signature = escape(sign(w.params, w.key), true);
         w.query = "Signature=" + signature;
         for (const auto& [n, v] : w.params) w.query += "&" + escape(n, true) + "=" + escape(v, true);
       },
       400, "InvalidParameter", "not the last"},
      {"space as %20",
       [](Wire& w) {
         // A value with a blank is needed here, since the two ways of escaping give the same text
         // without one. The signature is right either way, because sign() uses "%20" in any case,
         // so the refusal must come from the wire form.
         addSorted(w, "TypeKeyWord", "A B");
         std::string signature = escape(sign(w.params, w.key), true);
         for (const auto& [n, v] : w.params) w.query += escape(n, false) + "=" + escape(v, false) + "&";
         w.query += "Signature=" + signature;
       },
       400, "InvalidParameter", "not escaped as"},
      {"RegionId sent", [](Wire& w) { addSorted(w, "RegionId", "cn-x"); }, 400,
       "InvalidParameter", "RegionId must not be sent"},
      {"Format XML", [](Wire& w) { setParam(w, "Format", "XML"); }, 400, "InvalidParameter", "Format is"},
      {"short nonce", [](Wire& w) { setParam(w, "SignatureNonce", "abc"); }, 400, "InvalidParameter",
       "SignatureNonce"},
      {"prefixed page name", [](Wire& w) { addSorted(w, "Pagination.PageSize", "5"); },
       400, "InvalidParameter", "Pagination.PageSize"},
      {"unknown action", [](Wire& w) { setParam(w, "Action", "DeleteDomain"); }, 400, "InvalidAction.NotFound",
       "DeleteDomain"},
      {"no X-SDK-Client", [](Wire& w) { w.headers.pop_back(); }, 400, "InvalidRequest", "X-SDK-Client"},
      {"X-SDK-Client other value", [](Wire& w) { w.headers.back() = "X-SDK-Client: Tessaro/0.2"; }, 400,
       "InvalidRequest", "X-SDK-Client"},
      {"User-Agent of a library", [](Wire& w) { w.headers[1] = "User-Agent: curl/8.0"; }, 400, "InvalidRequest",
       "User-Agent"},
      {"User-Agent with one space", [](Wire& w) { w.headers[1] = "User-Agent: "; }, 400, "InvalidRequest",
       "User-Agent"},
      {"no User-Agent", [](Wire& w) { w.headers.erase(w.headers.begin() + 1); }, 400, "InvalidRequest",
       "User-Agent"},
      {"no Accept-Encoding", [](Wire& w) { w.headers.erase(w.headers.begin() + 2); }, 400, "InvalidRequest",
       "Accept-Encoding"},
      {"HTTP/1.0", [](Wire& w) { w.version = "HTTP/1.0"; }, 400, "InvalidRequest", "HTTP/1.1"},
      {"POST", [](Wire& w) { w.method = "POST"; }, 400, "InvalidRequest", "method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w = wireFor("DescribeDomainRecords", {{"DomainName", "example.com"}});
    c.spoil(w);
    const std::size_t before = dns.requests().size();
    HttpReply reply = dns.handle(request(w));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(body(reply)["Code"], c.code) << reply.body;
    EXPECT_TRUE(body(reply)["RequestId"].is_string());
    EXPECT_TRUE(body(reply)["HostId"].is_string());
    // A refused request must be recorded too. The assertion also ensures that back() below is the
    // request of this case and not of the one before.
    ASSERT_EQ(dns.requests().size(), before + 1);
    const StandinRequest seen = dns.requests().back();
    EXPECT_FALSE(seen.verified());
    // One request may have several problems, in any order, so they are joined and the expected
    // part is looked for in the whole, ignoring letter case.
    std::string all;
    for (const auto& p : seen.problems) all += p + "\n";
    EXPECT_NE(lowerCopy(all).find(lowerCopy(c.problem)), std::string::npos) << all;
  }
  EXPECT_FALSE(dns.allVerified());
}

TEST_F(DnsStandinTest, NonceServesOnce) {
  Wire w = wireFor("DescribeDomainRecords", {{"DomainName", "example.com"}});
  EXPECT_EQ(dns.handle(request(w)).status, 200);
  // The same Wire gives the same nonce again; everything else about the request is still valid.
  HttpReply again = dns.handle(request(w));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(body(again)["Code"], "SignatureNonceUsed");
  // A nonce seen on a rejected request is spent too.
  Wire spoiled = wireFor("DescribeDomainRecords", {{"DomainName", "example.com"}});
  spoiled.key = "wrong&";
  EXPECT_EQ(dns.handle(request(spoiled)).status, 400);
  // The key is right this time and only the nonce is old, so SignatureNonceUsed shows that the
  // first, wrongly signed attempt had spent it.
  spoiled.key = "testsecret&";
  EXPECT_EQ(body(dns.handle(request(spoiled)))["Code"], "SignatureNonceUsed");
}

TEST_F(DnsStandinTest, TimestampInsideTheWindowIsAccepted) {
  Wire w = wireFor("DescribeDomainRecords", {{"DomainName", "example.com"}});
  // Fourteen minutes pass here and sixteen are refused in the cases above, which places the edge
  // of the window between the two.
  setParam(w, "Timestamp", nowStamp(-14 * 60));
  EXPECT_EQ(dns.handle(request(w)).status, 200) << dns.problemsReport();
}

TEST_F(DnsStandinTest, DescribeSearchesLikeTheService) {
  struct Case {
    Pairs args;
    std::vector<std::string> ids;  // the ids answered, in order
    int total;
  };
  const std::vector<Case> cases = {
      {{{"RRKeyWord", "home"}, {"TypeKeyWord", "A"}}, {homeA, homelab}, 2},  // RR: substring; Type: exact
      {{{"RRKeyWord", "home"}, {"TypeKeyWord", "AAAA"}}, {homeAAAA}, 1},
      {{{"TypeKeyWord", "AA"}}, {}, 0},
      {{{"RRKeyWord", "lab"}}, {homelab}, 1},
      {{{"RRKeyWord", "HOME"}, {"TypeKeyWord", "AAAA"}}, {homeAAAA}, 1},  // RR: letter case ignored
      {{{"ValueKeyWord", "198.51.100"}}, {homeA, homelab}, 2},
      {{{"TypeKeyWord", "A"}, {"PageSize", "2"}, {"PageNumber", "2"}}, {www}, 3},
      {{{"TypeKeyWord", "A"}, {"PageSize", "2"}, {"PageNumber", "3"}}, {}, 3},
  };
  for (const auto& c : cases) {
    Pairs args = c.args;
    args.emplace_back("DomainName", "example.com");
    HttpReply reply = call("DescribeDomainRecords", args);
    SCOPED_TRACE(reply.body);
    ASSERT_EQ(reply.status, 200);
    Json j = body(reply);
    EXPECT_EQ(j["TotalCount"], c.total);
    // Compared as an ordered list, so the records must come back in the order in which the fixture
    // added them.
    std::vector<std::string> ids;
    for (const auto& r : j["DomainRecords"]["Record"]) ids.push_back(r["RecordId"].get<std::string>());
    EXPECT_EQ(ids, c.ids);
  }
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();

  // Defaults, and every key of a record, the unknown ones included.
  Json j = body(call("DescribeDomainRecords", {{"DomainName", "example.com"}, {"RRKeyWord", "www"}}));
  EXPECT_EQ(j["PageNumber"], 1);
  EXPECT_EQ(j["PageSize"], 20);
  ASSERT_EQ(j["DomainRecords"]["Record"].size(), 1u);
  const Json& r = j["DomainRecords"]["Record"][0];
  for (const char* key : {"DomainName", "RecordId", "RR", "Type", "Value", "TTL", "Line", "Status", "Locked",
                          "Weight", "Remark", "CreateTimestamp"})
    EXPECT_TRUE(r.contains(key)) << key;
  EXPECT_EQ(r["Value"], "192.0.2.80");

  // example.net is in neither of the fixture's zones. That is an error, unlike a search without a
  // match in a zone that exists.
  HttpReply unknown = call("DescribeDomainRecords", {{"DomainName", "example.net"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(body(unknown)["Code"], "InvalidDomainName.NoExist");
  EXPECT_EQ(call("DescribeDomainRecords", {{"RRKeyWord", "home"}}).status, 400);  // no DomainName
}

TEST_F(DnsStandinTest, UpdateRules) {
  struct Case {
    const char* what;
    Pairs args;
    const char* code;  // "" for success
  };
  // The cases share one zone and run in order. "the current value" has to come before "a new
  // address", which replaces the value that it repeats. In the cases that succeed, RecordId must
  // be the first argument and Value the fourth, since the loop reads them by position.
  const std::vector<Case> cases = {
      {"no RecordId", {{"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.5"}}, "MissingRecordId"},
      {"unknown RecordId", {{"RecordId", "999"}, {"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.5"}},
       "DomainRecordNotBelongToUser"},
      {"IPv6 in an A record", {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "2001:db8::5"}},
       "InvalidValue"},
      {"line break after the address",
       {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.5\n"}}, "InvalidValue"},
      {"IPv4 in an AAAA record",
       {{"RecordId", homeAAAA}, {"RR", "home"}, {"Type", "AAAA"}, {"Value", "203.0.113.5"}}, "InvalidValue"},
      {"the current value", {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "198.51.100.1"}},
       "DomainRecordDuplicate"},
      {"a new address", {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.5"}}, ""},
      {"a new IPv6 address",
       {{"RecordId", homeAAAA}, {"RR", "home"}, {"Type", "AAAA"}, {"Value", "2001:db8::5"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = call("UpdateDomainRecord", c.args);
    Json j = body(reply);
    EXPECT_TRUE(j["RequestId"].is_string());
    if (*c.code) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(j["Code"], c.code) << reply.body;
    } else {
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(j["RecordId"], c.args[0].second);
      EXPECT_EQ(dns.record(c.args[0].second)->Value, c.args[3].second);
    }
  }
  // homelab was never named in an update, so it must still have the fixture's value.
  EXPECT_EQ(dns.record(homelab)->Value, "198.51.100.7");
  // An update refused for its content is still a properly formed and signed request. It counts as
  // verified, and it is included in count() below.
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();
  EXPECT_EQ(dns.count("UpdateDomainRecord"), static_cast<int>(cases.size()));
}

TEST_F(DnsStandinTest, UpdateSetsTheDefaultsOfWhatItLeavesOut) {
  // Sets a TTL and line other than the defaults directly in the zone, so that the first step can
  // show them being set back.
  ASSERT_TRUE(dns.editRecord(homeA, [](ZoneRecord& r) {
    r.TTL = 60;
    r.Line = "telecom";
  }));
  // Value is the one homeA already has. Whether an update changes something or is a duplicate
  // therefore depends on TTL and Line alone.
  const Pairs value = {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "198.51.100.1"}};
  const auto with = [&](Pairs args, const Pairs& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Step {
    const char* what;
    Pairs args;
    const char* code;  // "" for success
    std::int64_t ttl;  // the record's afterwards
    const char* line;
  };
  // Each step starts from the record the one before left behind, so the order matters. The first
  // succeeds although the value is the same, because the TTL goes from 60 to 600 and the line from
  // telecom to default; repeated, it changes nothing and is a duplicate. Refused steps list the
  // unchanged TTL and line.
  const Step steps[] = {
      {"the value alone: TTL and line set back", value, "", 600, "default"},
      {"the value alone again: a duplicate", value, "DomainRecordDuplicate", 600, "default"},
      {"TTL and line", with(value, {{"TTL", "60"}, {"Line", "telecom"}}), "", 60, "telecom"},
      {"the same again: a duplicate", with(value, {{"TTL", "60"}, {"Line", "telecom"}}), "DomainRecordDuplicate", 60,
       "telecom"},
      {"the TTL alone: the line set back", with(value, {{"TTL", "60"}}), "", 60, "default"},
      {"another TTL", with(value, {{"TTL", "3600"}, {"Line", "default"}}), "", 3600, "default"},
      {"a TTL of 0", with(value, {{"TTL", "0"}}), "InvalidParameter", 3600, "default"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const HttpReply reply = call("UpdateDomainRecord", step.args);
    EXPECT_EQ(reply.status, *step.code ? 400 : 200) << reply.body;
    if (*step.code) {
      EXPECT_EQ(body(reply)["Code"], step.code);
    }
    EXPECT_EQ(dns.record(homeA)->TTL, step.ttl);
    EXPECT_EQ(dns.record(homeA)->Line, step.line);
  }

  // A plan whose least TTL is above the one sent refuses it; an update without one gets 600.
  dns.setLeastTtl(600);
  // A different address, so that the refusal is about the TTL and can't be taken for a duplicate.
  const Pairs moved = {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.5"}};
  const HttpReply refused = call("UpdateDomainRecord", with(moved, {{"TTL", "599"}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body(refused)["Code"], "QuotaExceeded.TTL");
  EXPECT_EQ(dns.record(homeA)->Value, "198.51.100.1");
  EXPECT_EQ(call("UpdateDomainRecord", with(moved, {{"TTL", "600"}})).status, 200);
  EXPECT_EQ(call("UpdateDomainRecord", value).status, 200);
  EXPECT_EQ(dns.record(homeA)->TTL, 600);
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();
}

TEST_F(DnsStandinTest, AddRules) {
  // Needed by the "beside a CNAME" case; added before the records are counted, so it doesn't
  // disturb the totals below.
  dns.addRecord({.DomainName = "example.com", .RR = "alias", .Type = "CNAME", .Value = "www.example.com"});
  struct Case {
    const char* what;
    Pairs args;
    const char* code;  // "" for success
  };
  const Pairs vpn = {{"DomainName", "example.com"}, {"RR", "vpn"}, {"Type", "A"}, {"Value", "203.0.113.5"}};
  const auto without = [&](const char* name) {
    Pairs args;
    for (const auto& p : vpn)
      if (p.first != name) args.push_back(p);
    return args;
  };
  // Puts the arguments of vpn in front of the additional ones, which keeps Value at index 3, where
  // the loop looks for it.
  const auto with = [&](Pairs more) {
    more.insert(more.begin(), vpn.begin(), vpn.end());
    return more;
  };
  // The two successful cases come last. Had "vpn" been added earlier, the cases that build on the
  // same arguments would meet an existing record.
  const std::vector<Case> cases = {
      {"no DomainName", without("DomainName"), "MissingDomainName"},
      {"no RR", without("RR"), "MissingRR"},
      {"no Type", without("Type"), "MissingType"},
      {"no Value", without("Value"), "MissingValue"},
      {"a zone not held", {{"DomainName", "example.net"}, {"RR", "vpn"}, {"Type", "A"}, {"Value", "203.0.113.5"}},
       "InvalidDomainName.NoExist"},
      {"IPv6 in an A record",
       {{"DomainName", "example.com"}, {"RR", "vpn"}, {"Type", "A"}, {"Value", "2001:db8::5"}}, "InvalidValue"},
      {"TTL 0", with({{"TTL", "0"}}), "InvalidParameter"},
      {"Priority for an A record", with({{"Priority", "5"}}), "InvalidParameter"},
      {"the same name, type and value, letter case aside",
       {{"DomainName", "example.com"}, {"RR", "HOME"}, {"Type", "A"}, {"Value", "198.51.100.1"}},
       "DomainRecordDuplicate"},
      {"beside a CNAME",
       {{"DomainName", "example.com"}, {"RR", "alias"}, {"Type", "A"}, {"Value", "203.0.113.5"}},
       "DomainRecordConflict"},
      {"a new name", vpn, ""},
      {"another value of a name that has one",
       {{"DomainName", "example.com"}, {"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.6"}}, ""},
  };
  const std::size_t zoneBefore = dns.records().size();
  std::vector<std::string> made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = call("AddDomainRecord", c.args);
    Json j = body(reply);
    EXPECT_TRUE(j["RequestId"].is_string());
    if (*c.code) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(j["Code"], c.code) << reply.body;
      // That a refused case makes no record is checked after the loop, by comparing the number of
      // records with the number made.
      continue;
    }
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(j["RecordId"].is_string()) << reply.body;
    made.push_back(j["RecordId"].get<std::string>());
    const auto record = dns.record(made.back());
    // Stops here if the returned id leads to no record, because the lines below dereference it.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Value, c.args[3].second);
    EXPECT_EQ(record->TTL, 600);  // the defaults when not given
    EXPECT_EQ(record->Line, "default");
  }
  EXPECT_EQ(dns.records().size(), zoneBefore + made.size());
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();

  // Given TTL and Line are kept; the new record is listed by the search afterwards.
  HttpReply reply = call("AddDomainRecord", {{"DomainName", "example.com"}, {"RR", "nas"}, {"Type", "AAAA"},
                                             {"Value", "2001:db8::5"}, {"TTL", "60"}, {"Line", "telecom"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string nas = body(reply)["RecordId"].get<std::string>();
  EXPECT_EQ(dns.record(nas)->TTL, 60);
  EXPECT_EQ(dns.record(nas)->Line, "telecom");
  Json listed = body(call("DescribeDomainRecords", {{"DomainName", "example.com"}, {"RRKeyWord", "nas"}}));
  ASSERT_EQ(listed["DomainRecords"]["Record"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["DomainRecords"]["Record"][0]["RecordId"], nas);

  // A parameter of another action is refused.
  EXPECT_EQ(body(call("AddDomainRecord", with({{"RecordId", homeA}})))["Code"], "InvalidParameter");

  // A TTL below the plan's least is refused and makes nothing; the record made without one gets 600.
  dns.setLeastTtl(600);
  const Pairs pi = {{"DomainName", "example.com"}, {"RR", "pi"}, {"Type", "A"}, {"Value", "203.0.113.9"}};
  // The lambda is called on the spot: it copies the arguments of pi and adds a TTL of 599, one
  // below the least. The plain pi is sent again further down.
  const HttpReply refused = call("AddDomainRecord", [&] {
    Pairs args = pi;
    args.push_back({"TTL", "599"});
    return args;
  }());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body(refused)["Code"], "QuotaExceeded.TTL");
  const std::size_t zoneNow = dns.records().size();
  // The one extra record is nas, added after the loop. The refused pi must not be counted.
  EXPECT_EQ(zoneNow, zoneBefore + made.size() + 1);
  const HttpReply plain = call("AddDomainRecord", pi);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(dns.record(body(plain)["RecordId"].get<std::string>())->TTL, 600);
}

TEST_F(DnsStandinTest, MisbehavesOnDemandAndStillChecks) {
  HttpReply html;
  html.status = 502;
  html.headers = {{"Content-Type", "text/html"}};
  html.body = "<html><body>Bad Gateway</body></html>";
  // The 1 limits the canned reply to a single request; the second update below is handled as
  // usual.
  dns.misbehave("UpdateDomainRecord", html, 1);
  // The edit runs on the finished answer while its keys still have their normal spelling.
  // Lower-casing has to come last: done first, the line that sets the TTL would create a new
  // "DomainRecords" beside the renamed one.
  dns.editAnswers("DescribeDomainRecords", [](nlohmann::ordered_json& j) {
    j["DomainRecords"]["Record"][0]["TTL"] = 600.5;
    DnsStandin::lowerCaseKeys(j);
  });
  const Pairs update = {{"RecordId", homeA}, {"RR", "home"}, {"Type", "A"}, {"Value", "203.0.113.9"}};

  HttpReply first = call("UpdateDomainRecord", update);
  EXPECT_EQ(first.status, 502);
  EXPECT_EQ(first.body, html.body);
  EXPECT_EQ(dns.record(homeA)->Value, "198.51.100.1");  // canned: the zone stays
  // The same arguments succeed now and are not a duplicate, since the canned reply left the zone
  // untouched.
  HttpReply second = call("UpdateDomainRecord", update);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(dns.record(homeA)->Value, "203.0.113.9");

  for (int i = 0; i < 2; ++i) {  // a standing rule
    Json j = body(call("DescribeDomainRecords", {{"DomainName", "example.com"}, {"RRKeyWord", "www"}}));
    EXPECT_EQ(j["domainrecords"]["record"][0]["ttl"], 600.5) << j.dump();
    EXPECT_FALSE(j.contains("DomainRecords"));
  }
  dns.clearMisbehaviour();
  EXPECT_TRUE(body(call("DescribeDomainRecords", {{"DomainName", "example.com"}})).contains("DomainRecords"));

  const auto seen = dns.requests();
  // Two updates, two searches in the loop and one after clearMisbehaviour() make five. Canned and
  // edited answers are recorded like the others.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].canned);
  EXPECT_EQ(seen[0].status, 502);
  EXPECT_FALSE(seen[1].canned);
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();

  // A canned answer does not hide a bad request from the record.
  dns.misbehave("*", html);
  Wire w = wireFor("UpdateDomainRecord", update);
  w.key = "wrong&";
  // The canned 502 comes back instead of SignatureDoesNotMatch, so the client can't see the bad
  // signature; only the recorded request shows it.
  EXPECT_EQ(dns.handle(request(w)).status, 502);
  EXPECT_FALSE(dns.requests().back().verified());
}

// Sends `head` to 127.0.0.1:port and reads the answer until its body is in,
// the connection closes, or 5 s pass.
std::string exchange(int port, const std::string& head) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  // SO_RCVTIMEO applies to each recv() separately, so the wait starts anew whenever data arrives.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Stays empty if connecting fails or the request isn't sent in full, which the caller's checks
  // then report.
  std::string in;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    char buffer[4096];
    // Zero means that the peer closed the connection and a negative result is an error or the
    // timeout; both end the loop with what has been read so far.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      in.append(buffer, static_cast<std::size_t>(n));
      // Searches all the text each time, because a header may be split between two reads.
      // Lower-casing keeps the positions, so they hold for the original text too. The body starts
      // 4 bytes after end, and 15 is the length of "content-length:". With end at 60 and a length
      // of 20, reading stops once 84 bytes are in.
      std::size_t end = in.find("\r\n\r\n"), length = lowerCopy(in).find("content-length:");
      if (end != std::string::npos && length != std::string::npos &&
          in.size() >= end + 4 + std::stoul(in.substr(length + 15)))
        break;
    }
  }
  ::close(fd);
  return in;
}

TEST_F(DnsStandinTest, ServesOverLoopback) {
  auto server = dns.serve();
  ASSERT_GT(server->port(), 0);
  Wire w = wireFor("DescribeDomainRecords", {{"DomainName", "example.com"}, {"RRKeyWord", "www"}});
  // A GET has no body, so rawHead with its closing empty line is the complete request.
  std::string answer = exchange(server->port(), request(w).rawHead);
  // rfind() from position 0 can only match at the very start, which makes this a test for a
  // prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("192.0.2.80"), std::string::npos) << answer;
  EXPECT_TRUE(dns.allVerified()) << dns.problemsReport();
  EXPECT_EQ(dns.count("DescribeDomainRecords"), 1);
}

TEST(LookupStandinTest, AnswersFixedSequencedAndNumberedAddresses) {
  LookupStandin lookup("198.51.100.77");
  HttpRequest get;
  get.method = "GET";
  get.target = "/ip";
  EXPECT_EQ(lookup.handle(get).body, "198.51.100.77");
  lookup.setSequence({"203.0.113.1", "203.0.113.2"});
  EXPECT_EQ(lookup.handle(get).body, "203.0.113.1");
  EXPECT_EQ(lookup.handle(get).body, "203.0.113.2");
  EXPECT_EQ(lookup.handle(get).body, "203.0.113.2");  // the last one repeats
  lookup.setGenerator([](int n) { return "203.0.113." + std::to_string(n); });
  EXPECT_EQ(lookup.handle(get).body, "203.0.113.5");
  lookup.setStatus(503);
  EXPECT_EQ(lookup.handle(get).status, 503);
  // The request answered with 503 counts as well: one fixed, three from the sequence, one
  // generated and one failed.
  EXPECT_EQ(lookup.count(), 6);
}

TEST(LookupStandinTest, AnswersPerFamilyPathAndQueuedRepliesFirst) {
  LookupStandin lookup("203.0.113.7", "2001:db8::7");
  HttpRequest v4;
  v4.method = "GET";
  v4.target = "/v4";
  HttpRequest v6 = v4;
  v6.target = "/v6";
  // The callback stores the running number of each request, so in the end it holds the number of
  // the last one.
  int seen = 0;
  lookup.onRequest([&](int n) { seen = n; });
  const HttpReply plain = lookup.handle(v6);
  EXPECT_EQ(plain.body, "2001:db8::7");
  ASSERT_EQ(plain.headers.size(), 1u);
  EXPECT_EQ(plain.headers[0].second, "text/plain");
  // Without a content type the reply has no headers at all, as that was its only one.
  lookup.setContentType(std::nullopt);
  EXPECT_TRUE(lookup.handle(v4).headers.empty());
  HttpReply gone;
  gone.drop = true;
  HttpReply refused;
  refused.status = 503;
  lookup.queue(HttpReply{});  // an empty 200 gets the address
  // Queued replies are used in the order they were added, whatever path is asked for: the first
  // goes to /v4 and the next two to /v6.
  lookup.queue(gone);
  lookup.queue(refused);
  EXPECT_EQ(lookup.handle(v4).body, "203.0.113.7");
  EXPECT_TRUE(lookup.handle(v6).drop);
  EXPECT_EQ(lookup.handle(v6).status, 503);
  EXPECT_EQ(lookup.handle(v6).body, "2001:db8::7");  // the queue is used up
  // Two requests came before the queue was filled and four after it. The callback must have run
  // for the dropped and the refused one too.
  EXPECT_EQ(seen, 6);
  lookup.setAddress("198.51.100.5");  // one text for every path again
  EXPECT_EQ(lookup.handle(v6).body, "198.51.100.5");
  // The six requests above and the one after setAddress(); the dropped one has its target recorded
  // as well.
  EXPECT_EQ(lookup.targets().size(), 7u);
}

}  // namespace
}  // namespace ddns::test

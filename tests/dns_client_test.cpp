// The DNS client's set-up and one exchange with the API (invoke).
#include <gtest/gtest.h>

#include <regex>

#include "api/signature.h"
#include "app/env_settings.h"
#include "dns/client.h"
#include "fields/query_encoding.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace ddns::dns {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::LoopbackServer;

using test::ScopedEnv;

ScopedEnv noOverrides() {
  return ScopedEnv{{"TLSHandshakeTimeout", nullptr}, {"ResponseHeaderTimeout", nullptr},
             {"ExpectContinueTimeout", nullptr}, {"IdleConnTimeout", nullptr}, {"HttpTimeout", nullptr}};
}

// A client as the program makes one: with the settings it reads from the environment.
std::unique_ptr<Client> clientFromEnvironment(const std::string& accessKeyId, const std::string& accessKeySecret) {
  const EnvSettings env = readEnvSettings();
  return std::make_unique<Client>(api::Credentials{accessKeyId, accessKeySecret}, env.dnsEndpoint,
                                  env.apiEnvironment());
}

// The transport settings as the program makes them from the environment.
http::Settings settingsFromEnvironment() { return api::transportSettings(readEnvSettings().apiEnvironment()); }

UpdateDomainRecordArgs update(std::string id, std::string value) {
  UpdateDomainRecordArgs a;
  a.RecordId = std::move(id);
  a.RR = "h";
  a.Type = "A";
  a.Value = std::move(value);
  return a;
}

TEST(NewClient, EndpointSecretAndDefaults) {
  const ScopedEnv clean = noOverrides();
  {
    const ScopedEnv env{{"DNS_ENDPOINT", nullptr}};
    EXPECT_EQ(clientFromEnvironment("id", "x")->endpoint(), "https://alidns.aliyuncs.com");
  }
  {
    const ScopedEnv env{{"DNS_ENDPOINT", ""}};
    EXPECT_EQ(clientFromEnvironment("id", "x")->endpoint(), "https://alidns.aliyuncs.com");
  }
  const ScopedEnv env{{"DNS_ENDPOINT", "http://127.0.0.1:1/any path"}};
  const auto c = clientFromEnvironment("id", "secret");
  EXPECT_EQ(c->endpoint(), "http://127.0.0.1:1/any path");  // used unchanged
  const http::Settings s = settingsFromEnvironment();
  EXPECT_FALSE(s.offerHttp2);
  EXPECT_EQ(s.connectTimeout, std::chrono::seconds(30));
  EXPECT_EQ(s.keepAlive, std::chrono::seconds(30));
  EXPECT_EQ(s.tlsHandshakeTimeout, std::chrono::seconds(10));
  EXPECT_EQ(s.responseHeaderTimeout, std::chrono::seconds(0));
  EXPECT_EQ(s.idleConnTimeout, std::chrono::seconds(90));
  EXPECT_EQ(s.overallTimeout, std::chrono::seconds(60));  // bounded also without HttpTimeout
  EXPECT_EQ(s.maxIdleConnections, 100u);
  EXPECT_FALSE(s.followRedirects);
  EXPECT_EQ(s.maxBodyBytes, 1024u * 1024);
  EXPECT_EQ(s.maxHeaderBytes, 256u * 1024);

  const std::pair<const char*, const char*> secrets[] = {
      {"secret", "secret&"}, {"a&b", "a&b&"}, {"ends&", "ends&"}, {"", "&"}, {"&&", "&&"}};
  for (const auto& [in, out] : secrets) EXPECT_EQ(api::signingKey(in), out) << in;
}

TEST(NewClient, OverridesAndTheirDiagnostics) {
  const ScopedEnv clean = noOverrides();
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> lines;  // the messages expected on stderr, in order
    std::chrono::seconds overall{60}, tls{10}, idle{90};
  } cases[] = {
      {{{"HttpTimeout", "15"}}, {}, std::chrono::seconds(15)},
      {{{"HttpTimeout", "0"}}, {}, std::chrono::seconds(0)},
      {{{"HttpTimeout", "+7"}}, {}, std::chrono::seconds(7)},
      {{{"HttpTimeout", "15s"}}, {"Get HttpTimeout from env error: parsing \"15s\": invalid syntax."}},
      {{{"HttpTimeout", " 5"}}, {"Get HttpTimeout from env error: parsing \" 5\": invalid syntax."}},
      {{{"HttpTimeout", ""}}, {"Get HttpTimeout from env error: parsing \"\": invalid syntax."}},
      {{{"HttpTimeout", "99999999999999999999"}},
       {"Get HttpTimeout from env error: parsing \"99999999999999999999\": value out of range."}},
      {{{"IdleConnTimeout", "abc"}}, {"Get IdleConnTimeout from env error: parsing \"abc\": invalid syntax."}},
      {{{"IdleConnTimeout", "5"}, {"TLSHandshakeTimeout", "3"}}, {}, std::chrono::seconds(60),
       std::chrono::seconds(3), std::chrono::seconds(5)},
      // Two bad values: in the order of the table, whatever the order they were set in.
      {{{"HttpTimeout", "x"}, {"TLSHandshakeTimeout", "y"}},
       {"Get TLSHandshakeTimeout from env error: parsing \"y\": invalid syntax.",
        "Get HttpTimeout from env error: parsing \"x\": invalid syntax."}},
      {{{"ExpectContinueTimeout", "1.5"}, {"ResponseHeaderTimeout", "-"}},
       {"Get ResponseHeaderTimeout from env error: parsing \"-\": invalid syntax.",
        "Get ExpectContinueTimeout from env error: parsing \"1.5\": invalid syntax."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.front().first + std::string("=") + c.env.front().second);
    const ScopedEnv env(c.env);
    testing::internal::CaptureStderr();
    const http::Settings settings = settingsFromEnvironment();
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> got;
    std::smatch m;
    std::string rest = err;
    const std::regex line(R"(^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (.*)\n)");
    while (std::regex_search(rest, m, line)) {
      got.push_back(m[2]);
      rest = m.suffix();
    }
    EXPECT_EQ(rest, "");
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(settings.overallTimeout, c.overall);
    EXPECT_EQ(settings.tlsHandshakeTimeout, c.tls);
    EXPECT_EQ(settings.idleConnTimeout, c.idle);
  }
}

TEST(EnsureProperties, MessagesInOrder) {
  const ScopedEnv clean = noOverrides();
  const api::Environment env = readEnvSettings().apiEnvironment();
  EXPECT_FALSE(api::Client({"id", ""}, "http://h", "v", env).ensureProperties());  // the key is "&"
  EXPECT_EQ(api::Client({"", "s"}, "http://h", "v", env).ensureProperties()->text(), "AccessKeyId cannot be empty!");
  EXPECT_EQ(api::Client({"", "s"}, "http://h", "", env).ensureProperties()->text(), "version cannot be empty!");
  const auto error = api::Client({"", "s"}, "", "", env).ensureProperties();
  EXPECT_EQ(error->text(), "endpoint cannot be empty!");
  EXPECT_EQ(error->kind, api::Error::Kind::Settings);  // a plain message, not an API error
}

TEST(Invoke, EmptyKeyIdSendsNothing) {
  const ScopedEnv clean = noOverrides();
  LoopbackServer server([](const HttpRequest&) { return HttpReply{}; });
  const ScopedEnv env{{"DNS_ENDPOINT", server.url().c_str()}};
  const auto out = clientFromEnvironment("", "s")->updateDomainRecord(update("1", "1.2.3.4"), "example.com");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, api::Error::Kind::Settings);
  EXPECT_EQ(out.error().text(), "AccessKeyId cannot be empty!");
  EXPECT_EQ(server.requests().size(), 0u);
}

// The status decides between the service's error and the answer record.
TEST(Invoke, StatusRuleAndDecoding) {
  const ScopedEnv clean = noOverrides();
  HttpReply next;
  LoopbackServer server([&](const HttpRequest&) { return next; });
  const ScopedEnv env{{"DNS_ENDPOINT", server.url().c_str()}};
  const auto client = clientFromEnvironment("id", "s");
  struct Case {
    int status;
    std::string body;
    std::string error;       // expected error text; "" for success
    bool diagnostic = false; // a "Failed in" line on stderr
    std::string recordId = "";  // the decoded answer's RecordId on success
  } cases[] = {
      {200, R"({"RequestId":"r1","RecordId":"9"})", "", false, "9"},
      {200, R"({"requestid":"r1","RECORDID":"9","Extra":[1]})", "", false, "9"},
      {200, R"({"RequestId":"r","Code":"Oops","Message":"m"})", ""},  // only the status decides
      // Only a 2xx answer that carries a RequestId is the action's result.
      {200, R"({"RecordId":"9"})", "Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure "
                                   "Message: answer of status 200 carries no RequestId"},
      {201, "null", "Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure Message: answer of status 201"},
      {204, "", "Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure Message: unexpected end"},
      {399, R"({"RequestId":"r","RecordId":"3"})", "Aliyun API Error: RequestId: r Status Code: 399 Code:  Message: "},
      {600, R"({"RequestId":"r","RecordId":"6"})", "Aliyun API Error: RequestId: r Status Code: 600 Code:  Message: "},
      {302, "", "Aliyun API Error: RequestId:  Status Code: 302 Code:  Message: ", true},
      {400, R"({"RequestId":"R","HostId":"H","Code":"C","Message":"M"})",
       "Aliyun API Error: RequestId: R Status Code: 400 Code: C Message: M"},
      {599, R"({"RequestId":"R","Code":"C","Message":"M"})",
       "Aliyun API Error: RequestId: R Status Code: 599 Code: C Message: M"},
      {404, R"({"RequestId":"R","Code":404,"Message":"M"})",
       "Aliyun API Error: RequestId: R Status Code: 404 Code:  Message: M", true},
      {502, "<html>Bad Gateway</html>", "Aliyun API Error: RequestId:  Status Code: 502 Code:  Message: ", true},
      {200, "", "Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure Message: "},
      {200, R"({"RecordId":"1"} trailing)", "Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure Message: "},
      {200, R"({"RecordId":1})", "Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure Message: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    next = HttpReply{};
    next.status = c.status;
    next.body = c.body;
    testing::internal::CaptureStderr();
    const auto out = client->updateDomainRecord(update("1", "1.2.3.4"), "example.com");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(" Failed in ") != std::string::npos, c.diagnostic) << err;
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(out->RecordId, c.recordId);
    } else {
      ASSERT_FALSE(out);
      EXPECT_TRUE(out.error().text().starts_with(c.error)) << out.error().text();
      // Status -1 in the text: an answer of 2xx that is no result; any other: the service's error.
      const bool own = c.error.find("Status Code: -1 ") != std::string::npos;
      EXPECT_EQ(out.error().kind, own ? api::Error::Kind::Decode : api::Error::Kind::Api);
      if (!own) {
        EXPECT_EQ(out.error().status, c.status);
      }
    }
  }
}

TEST(Invoke, HeadersAndTheSignedQueryOnTheWire) {
  const ScopedEnv clean = noOverrides();
  LoopbackServer server([](const HttpRequest&) {
    HttpReply r;
    r.body = R"({"RequestId":"x"})";
    return r;
  });
  const ScopedEnv env{{"DNS_ENDPOINT", server.url().c_str()}};
  DescribeDomainRecordsArgs args;
  args.DomainName = "example.com";
  args.TypeKeyWord = "A";
  clientFromEnvironment("id", "s")->describeDomainRecords(args);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_TRUE(req.target.starts_with("/?AccessKeyId=id&Action=DescribeDomainRecords&DomainName=example.com&Format=JSON&"))
      << req.target;
  EXPECT_TRUE(std::regex_search(req.target, std::regex(R"(&TypeKeyWord=A&Version=2015-01-09&Signature=[^&]+%3D$)")))
      << req.target;
  // Signed with the secret's key, over the query as sent.
  const std::size_t signatureAt = req.target.find("&Signature=");
  ASSERT_NE(signatureAt, std::string::npos);
  const std::string query = req.target.substr(2, signatureAt - 2);
  EXPECT_EQ(req.target.substr(signatureAt + 11),
            fields::queryEscape(api::sign(api::stringToSign("GET", query), "s&")));
  EXPECT_NE(req.rawHead.find("\r\nX-Sdk-Client: Tessaro/0.1\r\n"), std::string::npos) << req.rawHead;
  EXPECT_NE(req.rawHead.find("\r\nUser-Agent:  \r\n"), std::string::npos) << req.rawHead;
  EXPECT_NE(req.header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST(Invoke, ClientFailuresNameTheHostNeverTheQuery) {
  const ScopedEnv clean = noOverrides();
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());
  for (const std::string& ep : {endpoint, std::string("not a url"), std::string("ftp://127.0.0.1/")}) {
    SCOPED_TRACE(ep);
    const ScopedEnv env{{"DNS_ENDPOINT", ep.c_str()}};
    const auto out = clientFromEnvironment("key-id-1", "s")->updateDomainRecord(update("1", "1.2.3.4"), "example.com");
    ASSERT_FALSE(out);
    const api::Error& error = out.error();
    EXPECT_EQ(error.kind, api::Error::Kind::Transport);
    EXPECT_FALSE(error.message.empty());
    EXPECT_TRUE(error.text().starts_with("Aliyun API Error: RequestId:  Status Code: -1 Code: TessaroClientFailure "
                                         "Message: " + error.message)) << error.text();
    EXPECT_EQ(error.text().find("key-id-1"), std::string::npos) << error.text();
    EXPECT_EQ(error.text().find("Signature"), std::string::npos) << error.text();
  }
}

}  // namespace
}  // namespace ddns::dns

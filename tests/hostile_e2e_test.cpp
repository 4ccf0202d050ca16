// The real program against peers, files and settings that are broken or hostile on
// purpose: answers that never end or blow up, redirects, odd statuses, special files,
// secrets in typos and URLs, and control characters meant for the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <iostream>

#include "support/test_ca.h"
#include "support/updater_env.h"
#include "util/paths.h"

namespace ddns::test {
namespace {

using namespace std::chrono_literals;
using Hostile = UpdaterTest;

// What a run ends with when a family could not be published.
constexpr int kUnpublishedStatus = 3;

// Counts line feeds, not pieces of text: "a\nb" gives 1 and an empty string 0. An expected count
// of 1 therefore also asks for the line feed that ends the message.
std::size_t lines(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

// A gzip member of `size` zero bytes, made a piece at a time.
std::string gzipOfZeros(std::size_t size) {
  z_stream zs{};
  // Window bits of 15 are zlib's largest window; the added 16 asks for a gzip header and trailer
  // instead of zlib's own.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  // Only one 1 MiB block of zeros is ever held, fed again each round: a size of 1 GiB takes 1024
  // rounds. With a size of 0 the loop never runs and the result is empty, not an empty gzip
  // member.
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    // deflate moves next_in forward, so it is set back to the start for each piece. It only reads
    // the input, which is why casting the const away does no harm.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(n);
    // A full output buffer means deflate may hold more, so it is called again until it leaves
    // room. By then it has taken the whole piece, and on the last one has written the gzip trailer
    // too.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      // left was already reduced by this piece, so it is 0 exactly while the last piece is being
      // compressed, and only then is the stream finished.
      deflate(&zs, left > 0 ? Z_NO_FLUSH : Z_FINISH);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

// Every byte of `text` is printable ASCII or UTF-8 of a printable character, line
// feeds excepted: nothing a terminal would act on.
void expectNoControlBytes(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and count
    // as below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << "byte " << int(c) << " at " << i << " in " << text;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8, and some terminals obey them: C2 9B acts like
    // ESC [. From C2 A0 on the characters are printable and pass.
    ASSERT_FALSE(c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
        << "C1 control at " << i << " in " << text;
    // A continuation byte, 80 to BF, must follow another byte of 80 or more. At the start or after
    // ASCII it is a raw byte, such as a lone 9B.
    ASSERT_FALSE(c >= 0x80 && c < 0xC0 && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80))
        << "stray byte at " << i;
  }
}

// ---- answers that never end or blow up ----------------------------------------------

TEST_F(Hostile, EndlessOrHugeAnswersFailWithinBoundedMemoryAndTime) {
  // One field line of 213 bytes, so about 308 of them pass the lookup's limit of 65536 bytes and
  // about 1231 the API's limit of 262144.
  const std::string trailer = "X-Trailer: " + std::string(200, 'a') + "\r\n";
  const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  // Each shape is served once by the DNS API and once by the lookup. The two clients have
  // different limits, hence two reasons for one reply.
  struct Shape {
    const char* name;
    HttpReply reply;
    const char* reason;        // in the DNS API's failure line
    const char* lookupReason;  // in the lookup's failure line
  } shapes[4];
  shapes[0] = {"endless trailers", {}, "response headers exceed 262144 bytes", "response headers exceed 65536 bytes"};
  // The chunked body is complete at its zero-size chunk, but the blank line that would close the
  // message is left out. Whatever follows still belongs to the trailer section, which has to count
  // towards the header limit.
  shapes[0].reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "2\r\n{}\r\n0\r\n";
  shapes[0].reply.fillPattern = trailer;
  shapes[0].reply.bodyFill = 8ull << 30;
  shapes[1] = {"1xx flood", {}, "response headers exceed 262144 bytes", "response headers exceed 65536 bytes"};
  // A 1xx answer is interim, so a client goes on waiting for the final one. A limit on each
  // answer's headers alone would never be reached by these small ones; their sum has to be
  // bounded.
  shapes[1].reply.raw = early;
  shapes[1].reply.fillPattern = early;
  shapes[1].reply.bodyFill = 8ull << 30;
  shapes[2] = {"gzip bomb", {}, "response body exceeds 1048576 bytes", "response body exceeds 65536 bytes"};
  shapes[2].reply.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
  shapes[2].reply.body = gzipOfZeros(1ull << 30);
  // Makes sure the reply is a bomb: under 2 MiB to send for 1 GiB unpacked, a ratio above 512 to
  // 1.
  ASSERT_LT(shapes[2].reply.body.size(), 2u << 20);
  shapes[3] = {"plain oversize answer", {}, "response body exceeds 1048576 bytes", "response body exceeds 65536 bytes"};
  shapes[3].reply.bodyFill = 1ull << 30;

  for (const auto& shape : shapes) {
    for (const bool fromApi : {true, false}) {
      SCOPED_TRACE(std::string(shape.name) + (fromApi ? " from the DNS API" : " from the lookup"));
      // Without this, the API's bad answer from the round before would still be in force in the
      // lookup's round and blur which side failed.
      dns_.clearMisbehaviour();
      if (fromApi) dns_.misbehave("*", shape.reply);
      else lookup_.queue(shape.reply);
      writeConfig(baseConfig());
      writeState(knownIds());
      const int updatesBefore = dns_.count("UpdateDomainRecord");
      const RunResult r = run({}, 60s);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, kUnpublishedStatus);
      EXPECT_LT(r.maxRssKb, kBoundedRssKb);
      EXPECT_LT(r.elapsed, 20s);
      // The record still has its old address: a failure on either side must not change what is
      // published.
      EXPECT_EQ(value(aId_), "198.51.100.1");
      if (fromApi) {
        EXPECT_EQ(lines(r.out), 1u) << r.out;
        EXPECT_NE(r.out.find("Code: TessaroClientFailure Message: GET " + dnsServer_->url() + ": " + shape.reason),
                  std::string::npos)
            << r.out;
      } else {
        EXPECT_EQ(r.out, "IPv4 lookup failed: " + lookupOrigin() + ": " + shape.lookupReason + "\n");
        EXPECT_EQ(dns_.count("UpdateDomainRecord"), updatesBefore);
      }
      std::cout << shape.name << (fromApi ? " from the DNS API" : " from the lookup") << ": peak RSS "
                << r.maxRssKb << " kB, ended after " << r.elapsed.count() << " ms\n";
    }
  }
}

// Under cron the environment is empty: no HttpTimeout, and still an end.
TEST_F(Hostile, TricklingApiEndsWithinAMinuteWithoutHttpTimeout) {
  HttpReply trickle;
  trickle.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  trickle.fillPattern = " ";
  trickle.bodyFill = 100000;
  // The pauses are short, so a limit on idle time alone might never strike. Only a limit on the
  // whole request ends this run.
  trickle.trickle = 500ms;
  dns_.misbehave("*", trickle);
  writeConfig(baseConfig());
  writeState(knownIds());
  // The 150 s given to the run lie well above the 80 s allowed below, so a late end shows up as a
  // measured time. The lower bound of 59 s shows that the run was ended by its time limit and not
  // by an early error.
  const RunResult r = run({{"HttpTimeout", std::nullopt}}, 150s);
  EXPECT_GE(r.elapsed, 59s);
  EXPECT_LT(r.elapsed, 80s);
  EXPECT_EQ(lines(r.out), 1u) << r.out;
  EXPECT_NE(r.out.find("Code: TessaroClientFailure"), std::string::npos) << r.out;
  EXPECT_EQ(value(aId_), "198.51.100.1");
  std::cout << "trickling API: the run ended after " << r.elapsed.count() << " ms\n";
}

// ---- the signed request goes only where it was sent ---------------------------------

TEST_F(Hostile, RedirectsOfTheApiAreErrorsAndNeverFollowed) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  // The TLS server hands its requests to the same dns_ as the plain one, so a misbehaviour set
  // there reaches the program over both schemes.
  LoopbackServer tlsDns([this](const HttpRequest& r) { return dns_.handle(r); }, false, ca->serverFiles());
  // Answers with a RequestId, as a successful API call would, so a followed redirect could pass
  // for a success. Its request list gives it away.
  LoopbackServer elsewhere([](const HttpRequest&) {
    HttpReply r;
    r.body = R"({"RequestId":"elsewhere"})";
    return r;
  });
  for (const int status : {301, 302, 307}) {
    for (const bool https : {false, true}) {
      // To another origin, and from https to plain http.
      SCOPED_TRACE(std::to_string(status) + (https ? " from https" : " from http"));
      HttpReply moved;
      moved.status = status;
      moved.headers = {{"Location", elsewhere.url() + "/?Action=UpdateDomainRecord"}};
      dns_.clearMisbehaviour();
      dns_.misbehave("*", moved);
      writeConfig(baseConfig());
      writeState(knownIds());
      // The server's certificate comes from the CA made above, so the program has to be pointed at
      // that CA's file; otherwise the run would fail in the handshake and never see the redirect.
      const RunResult r =
          https ? run({{"DNS_ENDPOINT", "https://localhost:" + std::to_string(tlsDns.port())}, {"SSL_CERT_FILE", ca->caFile()}})
                : run();
      EXPECT_EQ(r.status, kUnpublishedStatus);
      EXPECT_NE(r.out.find("Status Code: " + std::to_string(status) + " "), std::string::npos) << r.out;
      EXPECT_EQ(lines(r.out), 1u) << r.out;
      EXPECT_EQ(elsewhere.requests().size(), 0u);
      EXPECT_EQ(state().Ipv4, "198.51.100.1");
    }
  }
}

TEST_F(Hostile, OnlyA2xxAnswerWithARequestIdPublishes) {
  // Names the right record but has no RequestId, so it is refused even with status 200. Every
  // combination in this test ends unpublished.
  const std::string valid = R"({"RecordId":")" + aId_ + R"("})";
  for (const int status : {101, 204, 302, 399, 600, 200}) {
    for (const std::string& body : {std::string("{}"), std::string("null"), valid}) {
      if (status == 204 && body != "{}") continue;  // no body goes with a 204
      SCOPED_TRACE(std::to_string(status) + " " + body);
      HttpReply odd;
      odd.status = status;
      odd.body = body;
      dns_.clearMisbehaviour();
      // Only the update gets the odd answer; other actions are answered normally, so the run does
      // get as far as the update.
      dns_.misbehave("UpdateDomainRecord", odd);
      writeConfig(baseConfig());
      writeState(knownIds());
      const RunResult r = run();
      EXPECT_EQ(r.status, kUnpublishedStatus);
      EXPECT_EQ(lines(r.out), 1u) << r.out;
      const bool success = status >= 200 && status <= 299;
      // With a 2xx the fault lies in the content, and the program reports -1 in place of the
      // status: 200 with "null" shows "Status Code: -1 ". Other statuses appear as sent, 399 as
      // "Status Code: 399 ".
      const std::string shown = success ? "Status Code: -1 " : "Status Code: " + std::to_string(status) + " ";
      EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
      EXPECT_EQ(state().Ipv4, "198.51.100.1");  // not taken for published
    }
  }
}

// ---- files that are no files --------------------------------------------------------

TEST_F(Hostile, SpecialFilesEndTheRunAtOnce) {
  // The messages show the path as util::resolvePath gives it, so the expected text is built from
  // that and not from the directory's name as created.
  const std::string base = util::resolvePath(dir_.path()).value();
  struct Case {
    const char* config;    // "fifo", "zero" (a link to /dev/zero), "pipe" (a link to /dev/stdin, a pipe) or "file"
    const char* database;
    const char* named;     // the file the message names
  } cases[] = {
      {"fifo", "file", "config.json"},
      {"file", "fifo", "database.json"},
      {"fifo", "fifo", "config.json"},
      {"file", "zero", "database.json"},
      {"pipe", "file", "config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " / " + c.database);
    for (const auto& [name, kind] : {std::pair{"config.json", c.config}, std::pair{"database.json", c.database}}) {
      // mkfifo and symlink fail if the name exists, and writing a plain file over a FIFO left by
      // the round before could wait for a reader forever.
      unlink(dir_.file(name).c_str());
      if (std::string(kind) == "fifo") ASSERT_EQ(mkfifo(dir_.file(name).c_str(), 0644), 0);
      else if (std::string(kind) == "zero") ASSERT_EQ(symlink("/dev/zero", dir_.file(name).c_str()), 0);
      else if (std::string(kind) == "pipe") ASSERT_EQ(symlink("/dev/stdin", dir_.file(name).c_str()), 0);
      else if (std::string(name) == "config.json") writeConfig(baseConfig());
      else writeState(knownIds());
    }
    RunOptions o = options();
    // Opening a FIFO to read waits for a writer, and /dev/zero never ends. A program that tried
    // either would hang until this limit and miss the 5 s below.
    o.timeout = 20s;
    // Standard input a pipe that nobody writes to: reached only through /proc's link.
    o.inChild = [] {
      // The write end p[1] stays open here, so a read of standard input would wait instead of
      // meeting the end of the file. Status 99 tells a failed set-up from the expected 2.
      int p[2];
      if (pipe(p) != 0 || dup2(p[0], 0) != 0) _exit(99);
    };
    const RunResult r = runChecked(o);
    EXPECT_LT(r.elapsed, 5s);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Json decode failed. read " + base + "/" + c.named + ": not a regular file\nin " + base + "/" +
                         c.named + "\n");
    // Both files are read before anything is sent, so a fault in either one leaves the API and the
    // lookup without a request.
    EXPECT_EQ(dns_.count("*"), 0);
    EXPECT_EQ(lookup_.count(), 0);
  }
  for (const char* name : {"config.json", "database.json"}) unlink(dir_.file(name).c_str());
}

// ---- no secret in any message -------------------------------------------------------

TEST_F(Hostile, TyposInsideTheSecretNeverPrintIt) {
  struct Case {
    const char* what;
    // Holds the rest of the document as well, closing brace included where there is one, since
    // some cases break off before it.
    std::string secretMember;  // the text after "appsecret":
    std::string out;           // "" : any decode failure line
  } cases[] = {
      {"missing closing quote, then a line break", "\"Zq8secretText\n}", ""},
      {"raw tab inside", "\"Zq8secret\tText\"}", ""},
      {"bad escape", "\"Zq8secret\\qText\"}", ""},
      {"not UTF-8", "\"Zq8secret\xff\xfeText\"}", ""},
      {"ends inside the string", "\"Zq8secretText", "Json decode failed. unexpected EOF"},
      {"a number", "981726354091827}", "Json decode failed. cannot decode number into Config.appsecret of type string"},
      {"a number with a fraction", "9817.26354e3}", "Json decode failed. cannot decode number into Config.appsecret of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("config.json", "{\"appid\": \"K\",\n \"appsecret\": " + c.secretMember);
    writeState(knownIds());
    const RunResult r = run();
    EXPECT_EQ(r.status, 2);
    // The reason, then the file it is about.
    const std::string in = "\nin " + dir_.file("config.json") + "\n";
    // Where the case gives no exact reason, only the frame of the message is checked: its prefix,
    // its last line and its two line feeds.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out + in);
    }
    EXPECT_TRUE(r.out.starts_with("Json decode failed. ")) << r.out;
    EXPECT_TRUE(r.out.ends_with(in)) << r.out;
    EXPECT_EQ(lines(r.out), 2u) << r.out;
    // Pieces from before and after each fault, so that quoting either side is caught. "9817"
    // starts both numbers, also when the second is written out as 9817263.54; "63540" lies in the
    // middle of the first.
    for (const char* piece : {"Zq8", "Text", "9817", "63540"}) {
      EXPECT_EQ(r.out.find(piece), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(piece), std::string::npos) << r.err;
    }
    expectNoControlBytes(r.out);
  }
}

// Where a proxy or endpoint URL reaches a message, only its scheme, host and port do,
// whatever its password holds. The run resolves names from /etc/hosts only, so that an
// endpoint that must be reached through the proxy never leaves the machine.
TEST_F(Hostile, CredentialsInProxyAndEndpointUrlsAreNeverPrinted) {
  dir_.write("nsswitch.conf", "hosts: files\n");
  RunOptions probe;
  // sh takes the argument after the script, the prepared nsswitch.conf, as $0 and the program with
  // its arguments as "$@". The mount is made in a namespace of its own, so the machine's file
  // stays as it is.
  probe.wrapper = {"/usr/bin/unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/nsswitch.conf && exec \"$@\"",
                   dir_.file("nsswitch.conf")};
  // Making the namespace and the mount needs rights that not every machine grants, so a harmless
  // program tries the wrapper first.
  if (runProgram("/bin/true", probe).status != 0) GTEST_SKIP() << "no mount namespace with a bind mount here";
  // Nothing listens on this port, so the connection fails and a message about the URL has to be
  // printed.
  const std::string hostPort = "127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());
  // The raw "/" would end the host part for a strict parser, and the extra "@" leaves "ter2@"
  // behind if the cut is made at the first one. The third form must appear neither encoded nor
  // decoded; "ice7" is found in both.
  const std::vector<std::string> credentials = {"alice7:hun/ter2@", "alice7:hun@ter2@", "al%40ice7:hun%40ter2@"};
  struct Case {
    std::string variable, value;
  };
  std::vector<Case> cases;
  for (const auto& userinfo : credentials) {
    cases.push_back({"HTTP_PROXY", "http://" + userinfo + hostPort});
    cases.push_back({"DNS_ENDPOINT", "http://" + userinfo + hostPort});
  }
  writeConfig(baseConfig());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    writeState(knownIds());
    RunOptions o = options({{c.variable, c.value}});
    // Names under .invalid never resolve, so the request can only go by way of the proxy under
    // test.
    if (c.variable == "HTTP_PROXY") o.env["DNS_ENDPOINT"] = "http://dns.invalid";
    o.wrapper = probe.wrapper;
    const RunResult r = runChecked(o);
    EXPECT_EQ(lines(r.out), 1u) << r.out;
    EXPECT_NE(r.out.find("Code: TessaroClientFailure Message: "), std::string::npos) << r.out;
    for (const char* piece : {"alice7", "ice7", "hun", "ter2"}) {
      EXPECT_EQ(r.out.find(piece), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(piece), std::string::npos) << r.err;
    }
  }
}

// ---- no raw control character in any message ----------------------------------------

TEST_F(Hostile, ControlCharactersInAnswersArePrintedAsEscapes) {
  struct Case {
    const char* what;
    HttpReply reply;
    std::vector<std::string> shown;  // visible forms expected in the output
  } cases[3];
  cases[0].what = "JSON error fields";
  cases[0].reply.status = 400;
  cases[0].reply.body = R"({"RequestId":"R\u001b[2J\u001b[H","HostId":"h","Code":"Forbidden\r\n)"
                        R"(2026-01-01 00:00:00 :  forged","Message":"\u001b]0;owned\u0007 del\u007f c1\u0085\u009b31m )" +
                        std::string(3000, 'x') + R"("})";
  cases[0].shown = {"RequestId: R\\x1b[2J\\x1b[H Status Code: 400", "Code: Forbidden\\x0d\\x0a2026-01-01",
                    "Message: \\x1b]0;owned\\x07 del\\x7f c1\\u0085\\u009b31m xxx", " bytes cut]\n"};
  cases[1].what = "an HTML page with raw control bytes";
  cases[1].reply.status = 502;
  // The literal is split after \x9b because a hex escape takes every hex digit that follows and
  // would swallow the 31.
  cases[1].reply.body = "\x1b[2J<html>\r\nBad \x9b" "31m gateway\x7f</html>";
  // The page is no JSON error record, so Code and Message stay empty and none of its bytes are
  // printed.
  cases[1].shown = {"Status Code: 502 Code:  Message: \n"};
  cases[2].what = "a 200 answer that is no JSON";
  cases[2].reply.status = 200;
  cases[2].reply.body = "\x1b]0;title\x07{\"RequestId\": \"\x1b[31m";
  // The answer is a 200 but cannot be decoded, so it is reported as the client's failure, with -1
  // for the status.
  cases[2].shown = {"Status Code: -1 Code: TessaroClientFailure Message: "};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dns_.clearMisbehaviour();
    dns_.misbehave("UpdateDomainRecord", c.reply);
    writeConfig(baseConfig());
    writeState(knownIds());
    const RunResult r = run();
    EXPECT_EQ(lines(r.out), 1u) << r.out;
    expectNoControlBytes(r.out);
    expectNoControlBytes(r.err);
    for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // The first case's message alone has more than 3000 characters, so this holds only if it was
    // cut.
    EXPECT_LT(r.out.size(), 2000u);
  }
}

}  // namespace
}  // namespace ddns::test

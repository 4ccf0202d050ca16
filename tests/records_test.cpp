// Decoding config.json / database.json and the exact text database.json gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "state/names.h"
#include "state/records.h"
#include "state/state_file.h"
#include "fields/json_decode.h"
#include "support/run.h"

namespace ddns::state {
namespace {

// A file's text decoded as a run reads the file.
template <class Record>
struct DecodedFile {
  Record record;
  // Empty when the text decoded. After an error the record may still hold members that were
  // filled, which the mismatch test below reads.
  std::optional<std::string> error;
};

using OpenFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The text read from a stream, byte by byte (a stream has no size), and from a regular
// file, read at once: the two must give the same record and the same error.
template <class Record>
DecodedFile<Record> decodeFileText(const std::string& text, const char* name) {
  DecodedFile<Record> d;
  // fmemopen takes a non-const buffer, hence the cast; mode "r" does not write to it. The stream
  // reads straight from `text`, which must outlive it, as the caller's string does here.
  OpenFile f(fmemopen(const_cast<char*>(text.data()), text.size(), "r"), std::fclose);
  // fmemopen may refuse a buffer of size zero, so an empty text is read from /dev/null instead,
  // which gives end of file at once. The decoder then meets a real stream with nothing in it
  // rather than a null pointer.
  if (text.empty()) f.reset(std::fopen("/dev/null", "r"));
  d.error = fields::decodeStream(f.get(), name, d.record).error;

  // The same text goes through a real file of the same name. The name also appears in some error
  // texts, so both decodes must be given the same one for their errors to compare equal.
  test::TempDir dir;
  dir.write(name, text);
  DecodedFile<Record> fromFile;
  OpenFile regular(std::fopen(dir.file(name).c_str(), "r"), std::fclose);
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
  // must return one. The `if` below therefore keeps a null stream away from the decoder.
  EXPECT_TRUE(regular);
  if (regular) fromFile.error = fields::decodeStream(regular.get(), name, fromFile.record).error;
  EXPECT_EQ(fromFile.error, d.error) << "a regular file and a stream of the same text";
  EXPECT_TRUE(fromFile.record == d.record) << "a regular file and a stream of the same text";
  // The caller gets the stream's result. A difference from the regular file has already been
  // recorded as a failure of the running test, so callers need not compare again.
  return d;
}

struct Decoded {
  Config conf;
  std::optional<std::string> error;
};

// Goes through decodeFileText, so a test that calls this checks the stream and the regular file
// together, although it sees one result.
Decoded decodeConfig(const std::string& text) {
  auto d = decodeFileText<Config>(text, "config.json");
  return {std::move(d.record), std::move(d.error)};
}

TEST(ConfigDecode, AcceptsWhatTheFileMayHold) {
  // A row without a "loop" or "appid" expects 0 or the empty text, the values of a Config that was
  // given nothing.
  struct Case {
    const char* text;
    std::int64_t loop;
    std::string appId;
  } cases[] = {
      {"{}", 0, ""},
      {"null", 0, ""},
      {"  \n\t{\"loop\": 3}", 3, ""},
      {"{\"LOOP\": 4}", 4, ""},                       // other capitals
      {"{\"Loop\": 1, \"loop\": 5}", 5, ""},          // last duplicate wins, case variants too
      {"{\"loop\": 5, \"LoOp\": 6}", 6, ""},
      {"{\"loop\": 7, \"loop\": null}", 7, ""},       // null leaves the field
      {"{\"comment\": [1, {\"x\": null}], \"loop\": 2}", 2, ""},  // unknown keys skipped
      {"{\"loop\": 2} trailing text is never read", 2, ""},
      {"{\"loop\": 2}{\"loop\": 3}", 2, ""},           // exactly one value
      {"{\"loop\": -9223372036854775808}", INT64_MIN, ""},
      {"{\"loop\": 9223372036854775807}", INT64_MAX, ""},
      {"{\"appid\": \"a\\u00e9\\n\\\"b\"}", 0, "a\xc3\xa9\n\"b"},
      {"{\"APPID\": \"x\", \"appId\": \"y\"}", 0, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = decodeConfig(c.text);
    // gtest evaluates the streamed part when the expectation fails, and then the error holds a
    // value. On success the empty optional is not dereferenced.
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.conf.Loop, c.loop);
    EXPECT_EQ(d.conf.AppId, c.appId);
  }
}

TEST(ConfigDecode, SourceListsAndTheirSettings) {
  // Both spellings of the IPv4 list name one field. The first puts in one element and the second
  // gives three, so a decoder that appended would end with four.
  const auto d = decodeConfig(
      "{\"IPV4HOSTS\": [\"x\"], \"ipv4hosts\": [\"https://a.example\", null, \"iface:eth0\"], \"ipv6hosts\": null,"
      " \"agree\": 2, \"IPv6Agree\": 3, \"private\": 1, \"ipv6suffix\": \"::1\"}");
  ASSERT_FALSE(d.error) << *d.error;
  // The last one counts and replaces the list; a null element is an empty text.
  EXPECT_EQ(d.conf.Ipv4Hosts, (std::vector<std::string>{"https://a.example", "", "iface:eth0"}));
  // A null leaves the list as it was, here the empty default, while a null inside a list is an
  // element of its own.
  EXPECT_TRUE(d.conf.Ipv6Hosts.empty());
  EXPECT_EQ(d.conf.Agree, 2);
  EXPECT_EQ(d.conf.Ipv4Agree, state::kSwitchNotGiven);  // not given: agree counts
  EXPECT_EQ(d.conf.Ipv6Agree, 3);
  EXPECT_EQ(d.conf.Private, 1);
  EXPECT_EQ(d.conf.Ipv6Suffix, "::1");
  EXPECT_EQ(decodeConfig("{}").conf.Agree, 1);  // the default
}

TEST(ConfigDecode, HostsEntriesAndThePathOfAValueOfTheWrongKind) {
  // The line break and the indentation inside the raw string are white space between JSON members.
  // The first list has three entries and the second, spelled "Hosts", has one, so a size of 1
  // below shows the replacement.
  const auto d = decodeConfig(R"({"hosts": [{"key": "vpn"}, null, {"KEY": "@", "domain": "example.org", "ipv6": 0,
                                             "agree": 2}], "Hosts": [{"key": "nas", "ipv4": 1}]})");
  ASSERT_FALSE(d.error) << *d.error;
  // The last list counts and replaces the earlier one; members are matched letter case aside.
  ASSERT_EQ(d.conf.Hosts.size(), 1u);
  // The braces give domain, key, ipv4, ipv6. The switch that is missing in the text must stay
  // kSwitchNotGiven and not become 0, since 0 is a given value that switches a family off. Nothing
  // of the earlier list's first entry, "vpn", may shine through either.
  EXPECT_EQ(d.conf.Hosts[0], (HostEntry{"", "nas", 1, kSwitchNotGiven}));
  const auto three = decodeConfig(R"({"hosts": [{"key": "vpn"}, null, {"KEY": "@", "domain": "example.org"}]})");
  ASSERT_FALSE(three.error) << *three.error;
  ASSERT_EQ(three.conf.Hosts.size(), 3u);
  EXPECT_EQ(three.conf.Hosts[1], HostEntry{});  // a null element is an entry with nothing given
  EXPECT_EQ(three.conf.Hosts[2], (HostEntry{"example.org", "@", kSwitchNotGiven, kSwitchNotGiven}));

  // The path is built from the record's type, the member as the text spells it and the entry's
  // index from zero. In the second row the capitals of "Hosts" and "IPV4" therefore come back
  // unchanged, and in the first the fourth entry is hosts[3].
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"hosts": [{}, {}, {}, {"key": 7}]})", "cannot decode number into Config.hosts[3].key of type string"},
      {R"({"Hosts": [{"key": "a", "IPV4": "1"}]})", "cannot decode string into Config.Hosts[0].IPV4 of type int64"},
      {R"({"hosts": [{"key": "a"}, {"domain": ["x"]}]})",
       "cannot decode array into Config.hosts[1].domain of type string"},
      {R"({"hosts": [{"ipv6": 1.0}]})", "cannot decode number into Config.hosts[0].ipv6 of type int64"},
      {R"({"hosts": [null, "vpn"]})", "cannot decode string into Config.hosts[1] of type HostEntry"},
      {R"({"hosts": [{}, [{"key": "a"}]]})", "cannot decode array into Config.hosts[1] of type HostEntry"},
      {R"({"hosts": {"key": "vpn"}})", "cannot decode object into Config.hosts of type list of HostEntry"},
      {R"({"hosts": [{"key": 1e400}]})", "cannot decode number into Config.hosts[0].key of type string"},
      // The first fault counts, also when a later one lies outside the list.
      {R"({"hosts": [{"key": "a"}, {"key": false}], "loop": "1"})",
       "cannot decode bool into Config.hosts[1].key of type string"},
      {R"({"loop": "1", "hosts": [{"key": false}]})", "cannot decode string into Config.loop of type int64"},
      // Members outside the list keep their names.
      {R"({"hosts": [{"key": "a"}], "ipv4": "1"})", "cannot decode string into Config.ipv4 of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // value_or turns a text that was wrongly accepted into the word "decoded", so that the failure
    // shows a readable difference instead of dereferencing an empty optional.
    EXPECT_EQ(decodeConfig(c.text).error.value_or("decoded"), c.error);
    Config strict;
    // The strict reader must word a value of the wrong kind exactly as the stream reader does. It
    // gets a fresh Config for each row, so nothing carries over from the row before.
    EXPECT_EQ(fields::decodeStrict(c.text, strict).error.value_or("decoded"), c.error);
  }
}

TEST(ConfigDecode, RejectsWhatItMustNot) {
  // A text with nothing but white space gives "EOF", while one that ends inside a value gives
  // "unexpected EOF". For lists of plain texts the path stops at the list: 7 as the second element
  // is reported as Config.IPv6Hosts of type string, without the index that entries of "hosts" get.
  struct Case {
    const char* text;
    const char* error;  // exact text, or "" for any
  } cases[] = {
      {"", "EOF"},
      {"  \n\t ", "EOF"},
      {"{\"loop\": 3", "unexpected EOF"},
      {"{\"loop\"", "unexpected EOF"},
      {"{", "unexpected EOF"},
      {"\xef\xbb\xbf{}", ""},                     // a byte-order mark is an error
      {"[]", ""}, {"\"x\"", ""}, {"3", ""}, {"true", ""}, {"false", ""},
      {"{\"loop\": \"3\"}", ""},                  // quoted number
      {"{\"loop\": 3.0}", ""},                    // fraction
      {"{\"loop\": 3e0}", ""},                    // exponent
      {"{\"loop\": 9223372036854775808}", ""},    // beyond 64 bits
      {"{\"loop\": -9223372036854775809}", ""},
      {"{\"loop\": true}", ""},
      {"{\"loop\": {}}", ""},
      {"{\"loop\": []}", ""},
      {"{\"appid\": 5}", ""},                     // number for a text
      {"{\"appid\": false}", ""},
      {"{\"appid\": [\"x\"]}", ""},
      {"{loop: 3}", ""},
      {"{\"loop\": 3,}", ""},
      // The place and the reason, never the text read (it may be the secret).
      {"{\"appsecret\": \"abc\ndef\"}", "parse error at line 2, column 0: syntax error while parsing value - invalid "
                                      "string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"{\"appsecret\": \"ab\\qc\"}", "parse error at line 1, column 19: syntax error while parsing value - "
                                     "invalid string: forbidden character after backslash"},
      {"{\"loop\" 3}", "parse error at line 1, column 9: syntax error while parsing object separator - unexpected "
                      "number literal; expected ':'"},
      {"{\"appsecret\": 12345}", "cannot decode number into Config.appsecret of type string"},
      {"{\"appsecret\": true}", "cannot decode bool into Config.appsecret of type string"},
      {"{\"ipv4hosts\": \"https://a.example\"}", "cannot decode string into Config.ipv4hosts of type list of string"},
      {"{\"IPv6Hosts\": [\"https://a.example\", 7]}", "cannot decode number into Config.IPv6Hosts of type string"},
      {"{\"ipv4hosts\": [[\"x\"]]}", "cannot decode array into Config.ipv4hosts of type string"},
      {"{\"ipv4hosts\": [{}]}", "cannot decode object into Config.ipv4hosts of type string"},
      {"{\"agree\": \"2\"}", "cannot decode string into Config.agree of type int64"},
      {"{\"ipv6suffix\": 1}", "cannot decode number into Config.ipv6suffix of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = decodeConfig(c.text);
    // ASSERT, because the error is dereferenced below. A row that decodes ends the whole test, and
    // the rows after it are not tried.
    ASSERT_TRUE(d.error);
    // Looks at the first character of the expected text, which is the terminating zero for "".
    // Those rows ask for an error but leave its wording open.
    if (*c.error) {
      EXPECT_EQ(*d.error, c.error);
    }
  }
}

TEST(ConfigDecode, NumbersBeyondADoubleAreSkippedUnlessAFieldTakesThem) {
  // Written after a 1, these make an integer of 401 digits. A double ends near 1.8e308, so the
  // number overflows it without having an exponent, which the parser meets on another path than
  // 1e400.
  const std::string zeros400(400, '0');
  struct Case {
    std::string text;
    std::string error;  // "" : decodes, with loop 2
  } cases[] = {
      {R"({"comment": 1e400, "loop": 2})", ""},
      {R"({"x": [-1e400, {"y": 1E+999}], "z": "1e400", "loop": 2})", ""},
      {"{\"x\": 1" + zeros400 + ", \"loop\": 2}", ""},
      {R"({"x": 0e000, "y": 1e400, "loop": 2})", ""},
      {R"({"loop": 1e400})", "cannot decode number into Config.loop of type int64"},
      {R"({"loop": -1e400})", "cannot decode number into Config.loop of type int64"},
      {"{\"loop\": 1" + zeros400 + "}", "cannot decode number into Config.loop of type int64"},
      {R"({"appid": 1e400})", "cannot decode number into Config.appid of type string"},
      // The zero form written in the text itself stays what it is, among overflows too
      // (the texts name no value: a number may be a mistyped secret).
      {R"({"x": 1e400, "loop": 0e000, "y": 1e400})", "cannot decode number into Config.loop of type int64"},
      {R"({"x": 1e400, "loop": 1e401})", "cannot decode number into Config.loop of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto stream = decodeConfig(c.text);
    // The strict reader starts from its own record, so that both readers are shown to cope with
    // the overflowing number independently of each other.
    Config strict;
    const auto r = fields::decodeStrict(c.text, strict);
    EXPECT_EQ(stream.error.value_or(""), c.error);
    EXPECT_EQ(r.error.value_or(""), c.error);
    // In the rows that decode, "loop" stands after the number that is skipped. Reading 2 shows
    // that the decoder found its way back to the members that follow.
    if (c.error.empty()) {
      EXPECT_EQ(stream.conf.Loop, 2);
      EXPECT_EQ(strict.Loop, 2);
    }
  }
}

TEST(ConfigDecode, StopsReadingAtTheBound) {
  // A stream has no size to look at first, as a file that grows while it is read
  // gives more than its size said: the reading itself stops past the bound.
  const std::string tooLarge = "read config.json: larger than 1048576 bytes";
  // Two braces and size - 2 spaces make an object of exactly `size` bytes; `size` must be at least
  // 2, or the unsigned subtraction wraps. With 1048576 it still decodes, and one space more is too
  // large.
  const auto object = [](std::size_t size) { return "{" + std::string(size - 2, ' ') + "}"; };
  EXPECT_EQ(decodeConfig(object(fields::kFileLimit)).error, std::nullopt);
  EXPECT_EQ(decodeConfig(object(fields::kFileLimit + 1)).error, tooLarge);
  // White space before the value counts towards the bound. A file that is blank up to exactly the
  // bound has simply ended, while one byte more gives the size error instead of "EOF".
  EXPECT_EQ(decodeConfig(std::string(fields::kFileLimit, ' ')).error, "EOF");
  EXPECT_EQ(decodeConfig(std::string(fields::kFileLimit + 1, ' ')).error, tooLarge);
}

// The bytes read come back as the file holds them: the white space before the value and
// the value, not what follows it, nor the stand-in of a number beyond a double.
TEST(ConfigDecode, GivesBackTheBytesItRead) {
  // Decodes `file`, checks the error, where nullopt means that decoding must succeed, and returns
  // the bytes reported as read. There is no /dev/null fallback as in decodeFileText, so `file`
  // must not be empty.
  const auto textOf = [](const std::string& file, std::optional<std::string> error = std::nullopt) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fmemopen(const_cast<char*>(file.data()), file.size(), "r"),
                                                      std::fclose);
    Config conf;
    // A value that is already there shows that the decoder replaces the text and does not append
    // to it.
    std::string text = "left over";
    // Some of the files here are a megabyte long, so a failure prints just their first 80 bytes.
    EXPECT_EQ(fields::decodeStream(f.get(), "config.json", conf, &text).error, error) << file.substr(0, 80);
    return text;
  };
  EXPECT_EQ(textOf(" \n{\"zz\": 1e400, \"loop\": 2} and more"), " \n{\"zz\": 1e400, \"loop\": 2}");
  EXPECT_EQ(textOf("null{}"), "null");
  // A value of the wrong kind does not cut the text short: the member after the faulty one is in
  // it too.
  EXPECT_EQ(textOf("{\"loop\": \"2\", \"x\": 1}", "cannot decode string into Config.loop of type int64"),
            "{\"loop\": \"2\", \"x\": 1}");
  // When the text ends too early, what was read up to that point is given back along with the
  // error.
  EXPECT_EQ(textOf("{\"loop\": 1", "unexpected EOF"), "{\"loop\": 1");
  const std::string whole = "{" + std::string(fields::kFileLimit - 2, ' ') + "}";
  EXPECT_EQ(textOf(whole).size(), fields::kFileLimit);
  // One brace, kFileLimit - 1 spaces and one brace make kFileLimit + 1 bytes. The text given back
  // stops at kFileLimit, so the byte beyond the bound is not handed on.
  const std::string over = "{" + std::string(fields::kFileLimit - 1, ' ') + "}";
  EXPECT_EQ(textOf(over, "read config.json: larger than 1048576 bytes").size(), fields::kFileLimit);
}

TEST(ConfigDecode, AFileIsReadFromWhereItsStreamIs) {
  test::TempDir dir;
  dir.write("config.json", "xx{\"loop\": 3}");
  OpenFile f(std::fopen(dir.file("config.json").c_str(), "r"), std::fclose);
  ASSERT_TRUE(f);
  // Moves the stream past the two x. By then stdio may have buffered the whole file, so the offset
  // of the descriptor need not be the stream's position. A decoder that went by the descriptor, or
  // began at the start of the file, would miss the object.
  std::fgetc(f.get());
  std::fgetc(f.get());
  Config conf;
  EXPECT_TRUE(fields::decodeStream(f.get(), "config.json", conf));
  EXPECT_EQ(conf.Loop, 3);
}

TEST(ConfigDecode, MismatchKeepsFillingOtherFieldsAndReportsTheFirst) {
  // "loop" is of the wrong kind and stands between "appid" and "domain". Finding both of these
  // filled shows that decoding goes on after the fault, and the error must still be the one about
  // "loop".
  const auto d = decodeConfig(R"({"appid": "k", "loop": "x", "sleep": 1.5, "domain": "example.com"})");
  ASSERT_TRUE(d.error);
  EXPECT_NE(d.error->find("loop"), std::string::npos) << *d.error;
  EXPECT_EQ(d.conf.AppId, "k");
  EXPECT_EQ(d.conf.Domain, "example.com");
}

TEST(ConfigDecode, DeepNestingNeitherCrashesNorPasses) {
  // A parser or a skipper that calls itself once per level could run out of stack at 100000
  // levels. As the whole text the array is an error, since a Config is no list. As the value of an
  // unknown member it is passed over and "loop" after it is read.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(decodeConfig(deep).error);
  const std::string inMember = "{\"x\": " + deep + ", \"loop\": 2}";
  const auto d = decodeConfig(inMember);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.conf.Loop, 2);
}

TEST(HostsDecode, EntriesOfBothFiles) {
  // The adjacent literals join into one text. The last entry gives "key" twice, and the later
  // "NAS" wins inside an entry just as duplicates do at the top level.
  const auto conf = decodeConfig(
      R"({"hosts": [{"key": "vpn"}, {"KEY": "@", "Domain": "example.org", "ipv6": 0, "agree": 2},)"
      R"( {"key": "nas", "IPV4": 1, "key": "NAS"}]})");
  ASSERT_FALSE(conf.error) << *conf.error;
  // Members matched as the top level's are; one that is no member of an entry is skipped.
  EXPECT_EQ(conf.conf.Hosts, (std::vector<HostEntry>{{"", "vpn", kSwitchNotGiven, kSwitchNotGiven},
                                                     {"example.org", "@", kSwitchNotGiven, 0},
                                                     {"", "NAS", 1, kSwitchNotGiven}}));
  EXPECT_EQ(decodeConfig(R"({"hosts": [{"key": "a"}], "Hosts": [{"key": "b"}]})").conf.Hosts,
            (std::vector<HostEntry>{{"", "b", kSwitchNotGiven, kSwitchNotGiven}}));  // replaced, not extended
  // The parentheses make a vector of one default entry, to which the null must be equal; the entry
  // is not dropped from the list.
  EXPECT_EQ(decodeConfig(R"({"hosts": [null]})").conf.Hosts, std::vector<HostEntry>(1));  // an empty entry
  // The state file uses the same member names at the top and in its entries. The two "ipv4" values
  // must end up apart, and the unknown "other" is skipped. HostState's braces give domain, key,
  // ipv4, ipv4recordid, ipv6, ipv6recordid.
  const auto db = decodeFileText<Database>(
      R"({"ipv4": "203.0.113.1", "HOSTS": [{"Domain": "example.com", "key": "vpn", "ipv4": "203.0.113.2",)"
      R"( "ipv4recordid": "71", "other": [1], "IPv6RecordId": "72"}]})",
      "database.json");
  ASSERT_FALSE(db.error) << *db.error;
  EXPECT_EQ(db.record.Ipv4, "203.0.113.1");
  EXPECT_EQ(db.record.Hosts, (std::vector<HostState>{{"example.com", "vpn", "203.0.113.2", "71", "", "72"}}));
}

TEST(HostsDecode, AValueOfTheWrongKindNamesTheEntry) {
  struct Case {
    const char* config;  // or, when "", `state` as database.json
    const char* state;
    const char* error;
  } cases[] = {
      {R"({"hosts": [{"key": "a"}, {"key": 5}]})", "", "cannot decode number into Config.hosts[1].key of type string"},
      {R"({"Hosts": [{}, {}, {"IPv4": "1"}]})", "", "cannot decode string into Config.Hosts[2].IPv4 of type int64"},
      {R"({"hosts": [null, {"domain": ["example.com"]}]})", "",
       "cannot decode array into Config.hosts[1].domain of type string"},
      {R"({"hosts": [{"key": "a", "ipv6": 1.0}]})", "", "cannot decode number into Config.hosts[0].ipv6 of type int64"},
      {R"({"hosts": ["vpn"]})", "", "cannot decode string into Config.hosts[0] of type HostEntry"},
      {R"({"hosts": [[{"key": "vpn"}]]})", "", "cannot decode array into Config.hosts[0] of type HostEntry"},
      {R"({"hosts": {"key": "vpn"}})", "", "cannot decode object into Config.hosts of type list of HostEntry"},
      {R"({"hosts": "vpn"})", "", "cannot decode string into Config.hosts of type list of HostEntry"},
      {"", R"({"hosts": [{"key": "vpn", "ipv4": 1}]})", "cannot decode number into Database.hosts[0].ipv4 of type string"},
      {"", R"({"hosts": [{}, true]})", "cannot decode bool into Database.hosts[1] of type HostState"},
  };
  for (const auto& c : cases) {
    // Each row fills one of the two columns. The first character decides which, and with it which
    // record type the text is decoded into and which type name begins the error.
    SCOPED_TRACE(*c.config ? c.config : c.state);
    const auto error = *c.config ? decodeConfig(c.config).error
                                 : decodeFileText<Database>(c.state, "database.json").error;
    EXPECT_EQ(error.value_or("decoded"), c.error);
  }
}

// The names of a configuration, or its fault.
KeptNames keptNamesOf(const std::string& configText) {
  const auto d = decodeConfig(configText);
  // A configuration that does not decode is a mistake in the calling test. It is recorded as a
  // failure, and the names are still taken from what was filled, since a value must be returned.
  EXPECT_FALSE(d.error) << *d.error;
  return keptNames(d.conf);
}

// Builds entries h0 to h(n-1) with example.com as their default zone. For n = 2 the text is
// {"domain": "example.com", "hosts": [{"key": "h0"}, {"key": "h1"}]}. There is no top-level key
// and no switch, so the entries are the sole names and both families are off.
std::string hostsOfLength(std::size_t n) {
  std::string list;
  for (std::size_t i = 0; i < n; ++i) list += (i ? ", " : "") + std::string("{\"key\": \"h") + std::to_string(i) + "\"}";
  return "{\"domain\": \"example.com\", \"hosts\": [" + list + "]}";
}

TEST(KeptNames, InOrderWithTheTopLevelDefaults) {
  struct Case {
    const char* what;
    std::string config;
    // The braces give zone, key, IPv4 on, IPv6 on and the entry's index in "hosts", with -1 for
    // the top-level name. In the row about an entry's own switch, "c" gives 2 and is off although
    // the top level says 1, while "d" gives null and so takes the top level's 1.
    std::vector<KeptName> names;
  } cases[] = {
      {"no hosts: the top-level name", R"({"domain": "example.com", "key": "home", "ipv4": 1})",
       {{"example.com", "home", true, false, -1}}},
      // Its empty key is told where its record is looked for.
      {"no hosts: the top-level name, even with an empty key", R"({"domain": "example.com", "ipv6": 1})",
       {{"example.com", "", false, true, -1}}},
      {"an empty hosts is none", R"({"hosts": [], "ipv4": 1})", {{"", "", true, false, -1}}},
      {"the top-level name first, then each entry; zone and switches from the top level",
       R"({"domain": "example.com", "key": "home", "ipv4": 1, "ipv6": 1, "hosts": [{"key": "vpn"},)"
       R"( {"key": "@", "domain": "example.org"}, {"key": "nas", "ipv6": 0}]})",
       {{"example.com", "home", true, true, -1},
        {"example.com", "vpn", true, true, 0},
        {"example.org", "@", true, true, 1},
        {"example.com", "nas", true, false, 2}}},
      {"an entry's own switch counts, 1 is on", R"({"domain": "example.com", "ipv4": 1, "hosts": [{"key": "a",)"
       R"( "ipv4": 0}, {"key": "b", "ipv6": 1}, {"key": "c", "ipv4": 2}, {"key": "d", "ipv4": null}]})",
       {{"example.com", "a", false, false, 0},
        {"example.com", "b", true, true, 1},
        {"example.com", "c", false, false, 2},
        {"example.com", "d", true, false, 3}}},
      {"with hosts, an empty top-level key is no name", R"({"hosts": [{"key": "vpn", "domain": "example.net"}]})",
       {{"example.net", "vpn", false, false, 0}}},
      // Joined they are the same text, but zone and key differ.
      {"vpn.home in example.com and vpn in home.example.com are two names",
       R"({"domain": "example.com", "key": "vpn.home", "hosts": [{"key": "vpn", "domain": "home.example.com"},)"
       R"( {"key": "home", "domain": "vpn.example.com"}]})",
       {{"example.com", "vpn.home", false, false, -1},
        {"home.example.com", "vpn", false, false, 0},
        {"vpn.example.com", "home", false, false, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KeptNames kept = keptNamesOf(c.config);
    EXPECT_EQ(kept.fault, "");
    EXPECT_EQ(kept.names, c.names);
  }
  const KeptNames hundred = keptNamesOf(hostsOfLength(kMaxHosts));
  EXPECT_EQ(hundred.fault, "");
  // Exactly kMaxHosts entries are still accepted. The top level has no key and there are hosts, so
  // it adds no name, and the last name, h99, carries index 99.
  ASSERT_EQ(hundred.names.size(), kMaxHosts);
  EXPECT_EQ(hundred.names.back(), (KeptName{"example.com", "h99", false, false, 99, 0, false}));
  EXPECT_EQ(hostName(hundred.names.back()), "h99.example.com");
  // The key "@" stands for the zone itself, so nothing is put in front of it.
  EXPECT_EQ(hostName("example.com", "@"), "example.com");
}

TEST(KeptNames, FaultsLeaveNothingToDo) {
  // The top-level name takes part in the comparison: with key "vpn" at the top, an entry "vpn" of
  // the same zone is the repeated one. An entry is compared after its zone has been filled in from
  // the top level, and a control character in the name is shown escaped, as \x1b.
  struct Case {
    std::string config;
    std::string fault;
  } cases[] = {
      {hostsOfLength(kMaxHosts + 1), "config.json: \"hosts\" has 101 entries, at most 100"},
      // The count comes first, whatever the entries hold.
      {[] {
         // One entry here and kMaxHosts more from the loop make 101, none of them with a key. A
         // check that looked at the entries first would complain about hosts[0] instead of the
         // count.
         std::string t = "{\"hosts\": [{}";
         for (std::size_t i = 0; i < kMaxHosts; ++i) t += ", {}";
         return t + "]}";
       }(),
       "config.json: \"hosts\" has 101 entries, at most 100"},
      {R"({"domain": "example.com", "hosts": [{"key": "a"}, {"key": "b"}, {"key": "c"}, {"domain": "example.org"}]})",
       "config.json: hosts[3] has no \"key\""},
      {R"({"domain": "example.com", "hosts": [{"key": "a"}, {"key": "b"}, {"key": "c"}, {"key": ""}]})",
       "config.json: hosts[3] has no \"key\""},
      {R"({"hosts": [null]})", "config.json: hosts[0] has no \"key\""},
      {R"({"domain": "example.com", "key": "vpn", "hosts": [{"key": "a"}, {"key": "b"}, {"key": "c"}, {"key": "vpn"}]})",
       "config.json: hosts[3] is vpn.example.com again"},
      // Letter case aside, and spelled as the entry spells it.
      {R"({"domain": "example.com", "hosts": [{"key": "a"}, {"key": "vpn"}, {"key": "c"},)"
       R"( {"key": "VPN", "domain": "Example.COM"}]})",
       "config.json: hosts[3] is VPN.Example.COM again"},
      {R"({"domain": "example.com", "key": "@", "hosts": [{"key": "@", "domain": "EXAMPLE.com"}]})",
       "config.json: hosts[0] is EXAMPLE.com again"},
      {R"({"domain": "example.com", "hosts": [{"key": "a\u001b"}, {"key": "A\u001b"}]})",
       "config.json: hosts[1] is A\\x1b.example.com again"},
      // The first fault in the list is the one told.
      {R"({"domain": "example.com", "hosts": [{"key": "a"}, {}, {"key": "a"}]})", "config.json: hosts[1] has no \"key\""},
      {R"({"domain": "example.com", "hosts": [{"key": "a"}, {"key": "a"}, {}]})",
       "config.json: hosts[1] is a.example.com again"},
  };
  for (const auto& c : cases) {
    // The configurations with 101 entries are long, so the trace is cut.
    SCOPED_TRACE(c.config.substr(0, 200));
    EXPECT_EQ(keptNamesOf(c.config).fault, c.fault);
  }
}

// With hosts, a run has something to do when any name keeps a family.
TEST(KeptNames, NoFamilyOnForAnyNameIsAFault) {
  const std::string fault = "config.json: no address family is switched on (\"ipv4\" and \"ipv6\" are not 1)";
  struct Case {
    const char* what;
    std::string config;
    std::string fault;
  } cases[] = {
      {"null", "null", fault},
      {"switches other than 1", R"({"key": "home", "ipv4": 2, "ipv6": -1})", fault},
      {"the top-level name keeps IPv6", R"({"key": "home", "ipv6": 1})", ""},
      {"only an entry keeps a family", R"({"key": "home", "hosts": [{"key": "a"}, {"key": "b", "ipv4": 1}]})", ""},
      {"every entry switches the top-level family off",
       R"({"key": "home", "ipv4": 1, "hosts": [{"key": "a", "ipv4": 0}]})", ""},  // home keeps it
      // Without a top-level key the top-level switches count only as the entries' defaults.
      {"no top-level name, its entries off", R"({"ipv4": 1, "hosts": [{"key": "a", "ipv4": 0}]})", fault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KeptNames kept = keptNamesOf(c.config);
    // keptNames does not treat switched-off families as a fault; that is left to noFamilyFault,
    // which looks at the finished names. In the last row the top level's 1 is overridden by its
    // one entry and belongs to no name itself, so no family is left on.
    EXPECT_EQ(kept.fault, "");
    EXPECT_EQ(noFamilyFault(kept.names), c.fault);
  }
}

// A configuration with a top-level name and three entries, one in another zone.
const char kThreeMore[] =
    R"({"domain": "example.com", "key": "home", "ipv4": 1, "hosts": [{"key": "vpn"}, {"key": "vpn.home"},)"
    R"( {"key": "www", "domain": "example.org"}]})";

TEST(NamesState, EachNameFromItsOwnEntry) {
  const std::vector<KeptName> names = keptNamesOf(kThreeMore).names;
  ASSERT_EQ(names.size(), 4u);
  Database db{"203.0.113.1", "1", "2001:db8::1", "2", "2026-01-01 00:00:00",
              {{"EXAMPLE.com", "VPN", "203.0.113.2", "3", "", ""},          // zone and key, letter case aside
               {"example.com", "vpn", "203.0.113.9", "9", "", ""},          // a second entry of one name: ignored
               {"home.example.com", "vpn", "203.0.113.8", "8", "", ""},     // another name than vpn.home in example.com
               {"example.com", "gone", "203.0.113.7", "7", "", ""},         // no longer configured
               {"example.com", "home", "203.0.113.6", "6", "", ""}}};       // the top-level name keeps the seed members
  const std::vector<NameState> states = namesState(db, names);
  EXPECT_EQ(states, (std::vector<NameState>{{"203.0.113.1", "1", "2001:db8::1", "2"},
                                            {"203.0.113.2", "3", "", ""},
                                            {},
                                            {}}));

  std::vector<NameState> after = states;
  // Three kinds of change: a new address for a known record, a name that gets its first address
  // and record, and a record id without an address.
  after[0].ipv4 = "198.51.100.1";
  after[2] = {"198.51.100.2", "12", "", ""};
  after[3].ipv6RecordId = "13";
  const Database written = withNamesState(db, names, after);
  // The seed members from the top-level name, every other name in the configuration's
  // order and spelling, names gone from it dropped; the rest of the state as it was.
  EXPECT_EQ(written, (Database{"198.51.100.1", "1", "2001:db8::1", "2", "2026-01-01 00:00:00",
                               {{"example.com", "vpn", "203.0.113.2", "3", "", ""},
                                {"example.com", "vpn.home", "198.51.100.2", "12", "", ""},
                                {"example.org", "www", "", "", "", "13"}}}));
  // Reading the written state back with the same names must give what was put in, also for www,
  // which has a record id and nothing else.
  EXPECT_EQ(namesState(written, names), after);
}

TEST(NamesState, AHundredNamesEachFromItsFirstEntry) {
  const std::vector<KeptName> names = keptNamesOf(hostsOfLength(kMaxHosts)).names;  // h0 ... h99 of example.com
  ASSERT_EQ(names.size(), kMaxHosts);
  // The state holds them backwards, letter case aside, and each a second time: the first entry counts.
  Database db;
  // The first pass writes the zone in capitals with the addresses that count, the second the usual
  // spelling with a decoy address. An exact match on the zone would therefore pick the wrong
  // entry.
  for (const char* zone : {"EXAMPLE.com", "example.com"}) {
    // The test comes before the decrement takes effect in the body, so the unsigned index runs
    // from 99 down to 0 without wrapping. h7 lands at position 92 and again at 192, and must come
    // out as 203.0.113.7.
    for (std::size_t i = kMaxHosts; i-- > 0;) {
      const std::string n = std::to_string(i);
      db.Hosts.push_back({zone, "H" + n, zone[0] == 'E' ? "203.0.113." + n : "198.51.100.1", n, "", ""});
    }
  }
  const std::vector<NameState> states = namesState(db, names);
  ASSERT_EQ(states.size(), kMaxHosts);
  for (std::size_t i = 0; i < kMaxHosts; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(states[i], (NameState{"203.0.113." + n, n, "", ""})) << i;
  }
}

TEST(NamesState, WithoutATopLevelNameTheSeedMembersStay) {
  const std::vector<KeptName> names =
      keptNamesOf(R"({"domain": "example.com", "ipv4": 1, "hosts": [{"key": "vpn"}]})").names;
  ASSERT_EQ(names.size(), 1u);
  // The seed members hold a state although the configuration has no top-level name to own it. They
  // must neither be handed to vpn nor be cleared when vpn is written.
  const Database db{"203.0.113.1", "1", "2001:db8::1", "2", "then", {}};
  EXPECT_EQ(namesState(db, names), std::vector<NameState>(1));  // a new name starts empty
  EXPECT_EQ(withNamesState(db, names, {{"198.51.100.5", "5", "", ""}}),
            (Database{"203.0.113.1", "1", "2001:db8::1", "2", "then", {{"example.com", "vpn", "198.51.100.5", "5", "", ""}}}));
  // Without hosts the state is the seed members alone, as it always was; a hosts list
  // a configuration no longer has goes.
  const std::vector<KeptName> one = keptNamesOf(R"({"domain": "example.com", "key": "home"})").names;
  const Database withList{"203.0.113.1", "1", "", "", "then", {{"example.com", "vpn", "203.0.113.2", "3", "", ""}}};
  EXPECT_EQ(withNamesState(withList, one, {{"203.0.113.4", "1", "", ""}}),
            (Database{"203.0.113.4", "1", "", "", "then", {}}));
}

TEST(StrictDecode, WholeTextMustBeOneValue) {
  Database db;
  // White space after the value is allowed. Other text after it is an error here, unlike in the
  // stream reader, which stops behind the first value.
  EXPECT_TRUE(fields::decodeStrict("{\"ipv4\": \"1.2.3.4\"}  \n", db));
  EXPECT_EQ(db.Ipv4, "1.2.3.4");
  using namespace std::string_literals;
  // The s suffix keeps the length of each literal. As plain character pointers the last two would
  // end at the zero byte and be the valid text {}.
  for (const std::string& bad : {""s, "   "s, "{} x"s, "{}{}"s, "{\"ipv4\": "s, "\xef\xbb\xbf{}"s,
                                "{}\0{\"ipv4\": \"x\"}"s, "{}\0"s}) {
    SCOPED_TRACE(bad);
    // A fresh record with a known value for each row, so that a parser that filled members before
    // it met the syntax error would be noticed.
    Database untouched;
    untouched.Ipv4 = "kept";
    const auto r = fields::decodeStrict(bad, untouched);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(untouched.Ipv4, "kept");  // a syntax error fills nothing
  }
  Database d;
  // The strict reader has one message for an empty text and for one that is cut short, where the
  // stream reader tells "EOF" from "unexpected EOF".
  EXPECT_EQ(*fields::decodeStrict("", d).error, "unexpected end of JSON input");
  EXPECT_EQ(*fields::decodeStrict("{\"ipv4\": \"1", d).error, "unexpected end of JSON input");
}

TEST(DatabaseText, SevenLinesInFieldOrderWithoutFinalLineBreak) {
  Database db;
  // The five members are written even when they are empty, while "hosts" is left out for an empty
  // list.
  EXPECT_EQ(databaseJsonText(db),
            "{\n\t\"ipv4\": \"\",\n\t\"ipv4recordid\": \"\",\n\t\"ipv6\": \"\",\n"
            "\t\"ipv6recordid\": \"\",\n\t\"lasttime\": \"\"\n}");
  db = {"203.0.113.7", "1001", "2001:db8::1", "1002", "2026-12-31 07:05:09", {}};
  EXPECT_EQ(databaseJsonText(db),
            "{\n\t\"ipv4\": \"203.0.113.7\",\n\t\"ipv4recordid\": \"1001\",\n"
            "\t\"ipv6\": \"2001:db8::1\",\n\t\"ipv6recordid\": \"1002\",\n"
            "\t\"lasttime\": \"2026-12-31 07:05:09\"\n}");
}

TEST(DatabaseText, Escapes) {
  struct Case {
    // `in` holds raw bytes and `out` the finished JSON text with its quotes. The byte 0x7f passes
    // unescaped, and valid UTF-8 stays as it is apart from U+2028 and U+2029. A cut sequence of
    // one byte gives one replacement character, while the overlong form gives one for each of its
    // two bytes and the surrogate one for each of three.
    std::string in, out;
  } cases[] = {
      {"plain 1.2.3.4", "\"plain 1.2.3.4\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<b>&", "\"\\u003cb\\u003e\\u0026\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", "\"\\ufffd\""},
      {"a\xc3", "\"a\\ufffd\""},                      // cut sequence
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},              // overlong form
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},    // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(jsonQuote(c.in), c.out);
  }
}

TEST(DatabaseText, ReadsBackUnchanged) {
  // The values need escaping but are valid UTF-8. An invalid byte would be written as the
  // replacement character and could not come back unchanged.
  Database db{"1.2.3.4\n<x>", "id\"1", "\xe2\x80\xa8", std::string("\x01\x02", 2), "t&t", {}};
  const std::string text = databaseJsonText(db);
  Database back;
  ASSERT_TRUE(fields::decodeStrict(text, back));
  EXPECT_EQ(back, db);
}

TEST(DatabaseText, HostsAfterTheSeedMembersOneLineEach) {
  const Database db{"203.0.113.7", "1001", "", "", "2026-12-31 07:05:09",
                    {{"example.com", "vpn", "203.0.113.8", "1003", "", ""},
                     {"example.org", "@", "", "", "2001:db8::\"9", "1004"}}};
  // The line of "lasttime" ends with a comma here because the list follows; without hosts it must
  // not. The quote inside the second entry's address is escaped like those of the seed members.
  EXPECT_EQ(databaseJsonText(db),
            "{\n\t\"ipv4\": \"203.0.113.7\",\n\t\"ipv4recordid\": \"1001\",\n"
            "\t\"ipv6\": \"\",\n\t\"ipv6recordid\": \"\",\n"
            "\t\"lasttime\": \"2026-12-31 07:05:09\",\n"
            "\t\"hosts\": [\n"
            "\t\t{\"domain\": \"example.com\", \"key\": \"vpn\", \"ipv4\": \"203.0.113.8\", \"ipv4recordid\": \"1003\", "
            "\"ipv6\": \"\", \"ipv6recordid\": \"\"},\n"
            "\t\t{\"domain\": \"example.org\", \"key\": \"@\", \"ipv4\": \"\", \"ipv4recordid\": \"\", "
            "\"ipv6\": \"2001:db8::\\\"9\", \"ipv6recordid\": \"1004\"}\n"
            "\t]\n}");
  Database one = db;
  // With one entry left, it is also the last, so it must be written without the comma that
  // followed it above.
  one.Hosts.resize(1);
  EXPECT_EQ(databaseJsonText(one),
            "{\n\t\"ipv4\": \"203.0.113.7\",\n\t\"ipv4recordid\": \"1001\",\n"
            "\t\"ipv6\": \"\",\n\t\"ipv6recordid\": \"\",\n"
            "\t\"lasttime\": \"2026-12-31 07:05:09\",\n"
            "\t\"hosts\": [\n"
            "\t\t{\"domain\": \"example.com\", \"key\": \"vpn\", \"ipv4\": \"203.0.113.8\", \"ipv4recordid\": \"1003\", "
            "\"ipv6\": \"\", \"ipv6recordid\": \"\"}\n"
            "\t]\n}");
  // An empty list is not written: the text of a state without hosts.
  Database none = db;
  none.Hosts.clear();
  EXPECT_EQ(databaseJsonText(none),
            "{\n\t\"ipv4\": \"203.0.113.7\",\n\t\"ipv4recordid\": \"1001\",\n"
            "\t\"ipv6\": \"\",\n\t\"ipv6recordid\": \"\",\n"
            "\t\"lasttime\": \"2026-12-31 07:05:09\"\n}");
}

TEST(DatabaseText, HostsReadBackUnchanged) {
  // The third entry has nothing in it. It must still be written and come back as an entry, or the
  // list would shrink from three to two.
  const Database db{"1.2.3.4", "id\"1", "", "", "t&t",
                    {{"example.com", "vpn\n<x>", "\xe2\x80\xa8", "3", std::string("\x01\x02", 2), "4"},
                     {"Example.ORG", "@", "", "", "2001:db8::1", "\\5"},
                     {}}};
  const std::string text = databaseJsonText(db);
  const auto asARunReadsIt = decodeFileText<Database>(text, "database.json");
  ASSERT_FALSE(asARunReadsIt.error) << *asARunReadsIt.error;
  EXPECT_EQ(asARunReadsIt.record, db);
  Database strict;
  ASSERT_TRUE(fields::decodeStrict(text, strict));
  EXPECT_EQ(strict, db);
  // Writing what was read gives the same bytes, so reading and saving an unchanged state does not
  // alter the file's content.
  EXPECT_EQ(databaseJsonText(strict), text);
}

// Writes through a child process so that limits, signals and a change of user stay
// there. `asUser`, when given, runs in the child before the write; false ends the
// child with status 2.
int writeInChild(const std::string& path, const Database& db, rlim_t fileSizeLimit,
                 const std::function<bool()>& asUser = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ kills a process that writes past its file size limit. When it is ignored,
    // the write fails with an error instead, which is the case saveDatabase is to handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{fileSizeLimit, fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &lim);
    // Runs after the limit is set and before the write, so the file is opened and written with the
    // changed user's rights.
    if (asUser && !asUser()) _exit(2);
    saveDatabase(db, path);
    // Leaves without exit handlers and without flushing the stdio buffers copied from the parent,
    // so test output does not appear twice.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // This is the raw wait status. Callers need WIFEXITED before WEXITSTATUS, which tells a child
  // killed by a signal from one that ended by itself.
  return status;
}

TEST(WriteToJsonFile, ReplacesTheFileAndKeepsItsMode) {
  test::TempDir dir;
  const std::string path = dir.file("database.json");
  // The mode 0600 differs from the 0644 a new file starts from, so finding it afterwards shows
  // that it was carried over from the old file.
  dir.write("database.json", "{}", 0600);
  Database db{"1.2.3.4", "", "", "", "now", {}};
  saveDatabase(db, path);
  EXPECT_EQ(dir.read("database.json"), databaseJsonText(db));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"database.json"});  // nothing left beside it
}

TEST(WriteToJsonFile, NewFileGets0644LessTheUmask) {
  test::TempDir dir;
  // The umask belongs to the whole process, so it is put back right after the save, before an
  // ASSERT can leave the test. 0644 without the bits of 027 is 0640.
  const mode_t old = umask(027);
  saveDatabase(Database{}, dir.file("database.json"));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(dir.file("database.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteToJsonFile, ReplacesTheTargetOfASymbolicLink) {
  test::TempDir dir;
  dir.write("real/state.json", "{}");
  // The link's target is relative and is resolved from the directory that holds the link, not from
  // the working directory. A save that opened the target by its bare text would miss it.
  ASSERT_EQ(symlink("real/state.json", dir.file("database.json").c_str()), 0);
  Database db{"9.9.9.9", "", "", "", "", {}};
  saveDatabase(db, dir.file("database.json"));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A rename onto the link's own path
  // would have left a regular file here.
  ASSERT_EQ(lstat(dir.file("database.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("real/state.json"), databaseJsonText(db));
}

TEST(WriteToJsonFile, FailedWriteLeavesOldStateIntact) {
  test::TempDir dir;
  dir.write("database.json", "{\"ipv4\": \"old\"}");
  // With a limit of 0 no byte can be added to a regular file, so the new text cannot be stored
  // anywhere and the old file must remain.
  const int status = writeInChild(dir.file("database.json"), Database{"new", "", "", "", "", {}}, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);  // silent, not killed
  EXPECT_EQ(dir.read("database.json"), "{\"ipv4\": \"old\"}");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"database.json"});
}

TEST(WriteToJsonFile, DeviceIsWrittenInPlaceNotReplaced) {
  test::TempDir dir;
  // Writes to /dev/full fail for lack of space, so this covers a failing write to a device as well
  // as the choice not to replace it.
  ASSERT_EQ(symlink("/dev/full", dir.file("database.json").c_str()), 0);
  saveDatabase(Database{"x", "", "", "", "", {}}, dir.file("database.json"));
  struct stat st;
  // Follows the path to the device itself. Run as root, a rename onto the link's target would have
  // put a regular file in its place.
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(lstat(dir.file("database.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(WriteToJsonFile, FifoWithoutReaderDoesNotHang) {
  test::TempDir dir;
  // Opening a FIFO for writing normally waits for a reader. There is none here, so a blocking open
  // would make this test hang rather than fail.
  ASSERT_EQ(mkfifo(dir.file("database.json").c_str(), 0644), 0);
  saveDatabase(Database{}, dir.file("database.json"));  // returns at once
  struct stat st;
  ASSERT_EQ(lstat(dir.file("database.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(WriteToJsonFile, ReadOnlyDirectoryFallsBackToRewritingInPlace) {
  // Root may create files anywhere: write as an ordinary user then.
  const uid_t nobody = 65534;
  const Database longer{"1.1.1.1", "id-a", "2001:db8::1234:5678:9abc", "id-aaaa", "2026-02-02 00:00:00", {}};
  struct Case {
    const char* what;
    // A shorter text must also cut the file, because the tail of the old one would otherwise stay
    // behind the new closing brace. The comparison of the whole content catches that.
    std::string old;
    Database db;
    // The last row's limit of 40 lies between the old text of 15 bytes and the much longer new
    // one. The first write past the limit fails while those 15 bytes are still in place.
    rlim_t fileSizeLimit;
    bool written;
  } cases[] = {
      {"a longer text", "{}", longer, RLIM_INFINITY, true},
      {"a shorter text", databaseJsonText(longer), Database{"1.1.1.1", "", "", "", "", {}}, RLIM_INFINITY, true},
      // The part past the old end goes first: the limit stops it before the old text is touched.
      {"a longer text past the file size limit", "{\"ipv4\": \"old\"}", longer, 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.write("d/database.json", c.old, 0644);
    // Lets another user pass through the outer directory. In `d` itself, 0555 forbids creating or
    // renaming files, while the file stays writable for its owner.
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("d").c_str(), 0555);
    if (geteuid() == 0) {
      // Under root the child becomes this user, who must own the file to write to it with mode
      // 0644.
      ASSERT_EQ(chown(dir.file("d/database.json").c_str(), nobody, nobody), 0);
    }
    const int status = writeInChild(dir.file("d/database.json"), c.db, c.fileSizeLimit, [&] {
      // The group goes first, since a process that has given up root can no longer change it. A
      // failed change gives false, the child then ends with status 2, and the ASSERT below stops
      // the test instead of judging a write made as root.
      return geteuid() != 0 || (setgid(nobody) == 0 && setuid(nobody) == 0);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.read("d/database.json"), c.written ? databaseJsonText(c.db) : c.old);
  }
}

TEST(WriteToJsonFile, TemporaryNameTakenByADirectoryIsPassedBy) {
  test::TempDir dir;
  dir.write("database.json", "{}");
  // The file inside makes the directory non-empty, so neither unlink nor rmdir can clear the
  // temporary name. The save has to succeed without it and leave the directory where it is.
  dir.write(".database.json.tmp/keep", "not ours to remove");
  const Database db{"1.2.3.4", "", "", "", "now", {}};
  saveDatabase(db, dir.file("database.json"));
  EXPECT_EQ(dir.read("database.json"), databaseJsonText(db));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".database.json.tmp", "database.json"}));
}

TEST(WriteToJsonFile, AnOrdinaryUserKeepsTheFilesGroup) {
  // Changing a file's owner and setting supplementary groups are privileged, so without root there
  // is nothing to test.
  if (geteuid() != 0) GTEST_SKIP() << "setting up a user with a second group needs root";
  const uid_t user = 65534;
  const gid_t own = 65534, second = 4242;
  test::TempDir dir;
  dir.write("d/database.json", "{}", 0640);
  chmod(dir.path().c_str(), 0755);
  ASSERT_EQ(chown(dir.file("d").c_str(), user, own), 0);
  // The file belongs to the user but to a group that is not the user's primary one. An owner may
  // give a file to a group he is a member of, so an ordinary user can restore it on a replacement.
  ASSERT_EQ(chown(dir.file("d/database.json").c_str(), user, second), 0);
  const Database db{"1.2.3.4", "", "", "", "now", {}};
  const int status = writeInChild(dir.file("d/database.json"), db, RLIM_INFINITY, [&] {
    // setgroups and setgid need root, so setuid comes last. Afterwards the user has 65534 as
    // primary group and 4242 as supplementary group.
    return setgroups(1, &second) == 0 && setgid(own) == 0 && setuid(user) == 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.read("d/database.json"), databaseJsonText(db));
  struct stat st;
  ASSERT_EQ(stat(dir.file("d/database.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  // A file newly created by this user in `d` would get group 65534, so 4242 shows that the old
  // file's group was passed on.
  EXPECT_EQ(st.st_gid, second);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteToJsonFile, LeftoverTemporaryFromAKilledRunIsReused) {
  test::TempDir dir;
  // The name is the one the save uses for its temporary file. Its old content must not end up in
  // the result, and after the save the name must be gone.
  dir.write(".database.json.tmp", "half");
  saveDatabase(Database{}, dir.file("database.json"));
  EXPECT_EQ(dir.read("database.json"), databaseJsonText(Database{}));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"database.json"});
}

}  // namespace
}  // namespace ddns::state

// Field encoding of records into query parameters, and the query string.
#include "fields/query_encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "api/request.h"

namespace ddns::fields {
namespace {

using namespace std::chrono;
using fields::embed;
using fields::field;

struct Item {
  std::string Name;
  std::int32_t Count = 0;
  static const fields::Schema& schema() {
    static const fields::Schema s{"Item", {field<&Item::Name>("Name"), field<&Item::Count>("Count")}};
    return s;
  }
};

struct Zoned {
  std::string Zone;
  std::int64_t Page = 0;
  static const fields::Schema& schema() {
    static const fields::Schema s{"Zoned", {field<&Zoned::Zone>("Zone"), field<&Zoned::Page>("Page")}};
    return s;
  }
};

struct Nested {
  std::string Label;
  Zoned Base;
  std::vector<std::string> Tags;
  static const fields::Schema& schema() {
    static const fields::Schema s{"Nested",
                                  {field<&Nested::Label>("Label"), embed<&Nested::Base>("Base"),
                                   field<&Nested::Tags>("Tags", {}, "list")}};
    return s;
  }
};

// One field of every kind the encoder knows.
struct AllKinds {
  std::string Text;
  api::Region Region;
  std::int8_t Int8 = 0;
  std::int32_t Int32 = 0;
  std::int64_t Int64 = 0;
  std::uint8_t Uint8 = 0;
  std::uint64_t Uint64 = 0;
  bool Flag = false;
  float Float32 = 0;
  double Float64 = 0;
  std::vector<std::uint8_t> Bytes;
  std::vector<std::string> Names;  // "list" tag, parameter name "Name"
  std::vector<std::string> Words;  // sent as one JSON array
  std::vector<Item> Items;
  std::map<std::string, std::string> Labels;  // ArgName "Label"
  api::ISO6801Time Stamp;  // a type that shows itself as text
  Zoned Base;    // embedded
  Nested Inner;  // nested, ArgName "Renamed"
  std::string Tagged;  // ArgName "tagged_name"
  std::optional<std::int32_t> OptInt;
  std::optional<std::uint16_t> OptUint;
  std::optional<std::string> OptText;
  std::optional<bool> OptFlag;
  std::optional<Item> OptItem;

  static const fields::Schema& schema() {
    static const fields::Schema s{
        "AllKinds",
        {
            field<&AllKinds::Text>("Text"),
            field<&AllKinds::Region>("Region"),
            field<&AllKinds::Int8>("Int8"),
            field<&AllKinds::Int32>("Int32"),
            field<&AllKinds::Int64>("Int64"),
            field<&AllKinds::Uint8>("Uint8"),
            field<&AllKinds::Uint64>("Uint64"),
            field<&AllKinds::Flag>("Flag"),
            field<&AllKinds::Float32>("Float32"),
            field<&AllKinds::Float64>("Float64"),
            field<&AllKinds::Bytes>("Bytes"),
            field<&AllKinds::Names>("Names", "Name", "list"),
            field<&AllKinds::Words>("Words"),
            field<&AllKinds::Items>("Items"),
            field<&AllKinds::Labels>("Labels", "Label"),
            field<&AllKinds::Stamp>("Stamp"),
            embed<&AllKinds::Base>("Base"),
            field<&AllKinds::Inner>("Inner", "Renamed"),
            field<&AllKinds::Tagged>("Tagged", "tagged_name"),
            field<&AllKinds::OptInt>("OptInt"),
            field<&AllKinds::OptUint>("OptUint"),
            field<&AllKinds::OptText>("OptText"),
            field<&AllKinds::OptFlag>("OptFlag"),
            field<&AllKinds::OptItem>("OptItem"),
        }};
    return s;
  }
};

Values encode(const AllKinds& r, std::string_view prefix = {}) {
  Values v;
  setQueryValues(r, v, prefix);
  return v;
}

const sys_seconds kMarch5 = sys_days{2024y / March / 5} + 7h + 8min + 9s;

// What a record with every field at its zero value gives: the kinds that are never left out.
const Values kZeroRecord = {
    {"Flag", {"false"}},     {"Float32", {"0.0000"}},
    {"Float64", {"0.0000"}}, {"Stamp", {"1970-01-01T00:00:00Z"}},
};

TEST(SetQueryValues, EveryKind) {
  struct Case {
    const char* what;
    std::function<void(AllKinds&)> set;
    Values adds;  // on top of kZeroRecord, replacing names it shares
  };
  const Case cases[] = {
      {"all zero", [](AllKinds&) {}, {}},
      {"text unchanged", [](AllKinds& r) { r.Text = "a b&c=d"; }, {{"Text", {"a b&c=d"}}}},
      {"named text type", [](AllKinds& r) { r.Region = "cn-hangzhou"; }, {{"Region", {"cn-hangzhou"}}}},
      {"int8 min", [](AllKinds& r) { r.Int8 = -128; }, {{"Int8", {"-128"}}}},
      {"int32 negative", [](AllKinds& r) { r.Int32 = -600; }, {{"Int32", {"-600"}}}},
      {"int64 max", [](AllKinds& r) { r.Int64 = std::numeric_limits<std::int64_t>::max(); },
       {{"Int64", {"9223372036854775807"}}}},
      {"int64 min", [](AllKinds& r) { r.Int64 = std::numeric_limits<std::int64_t>::min(); },
       {{"Int64", {"-9223372036854775808"}}}},
      {"uint8 max", [](AllKinds& r) { r.Uint8 = 255; }, {{"Uint8", {"255"}}}},
      {"uint64 max", [](AllKinds& r) { r.Uint64 = std::numeric_limits<std::uint64_t>::max(); },
       {{"Uint64", {"18446744073709551615"}}}},
      {"bool true", [](AllKinds& r) { r.Flag = true; }, {{"Flag", {"true"}}}},
      // 1.00005f is 1.0000499... as a float; as a double it would round up.
      {"float32 rounded as float32", [](AllKinds& r) { r.Float32 = 1.00005f; },
       {{"Float32", {"1.0000"}}}},
      {"float32 negative", [](AllKinds& r) { r.Float32 = -2.5f; }, {{"Float32", {"-2.5000"}}}},
      {"float64 rounded", [](AllKinds& r) { r.Float64 = 1.00005; }, {{"Float64", {"1.0001"}}}},
      {"float64 no exponent", [](AllKinds& r) { r.Float64 = 1e20; },
       {{"Float64", {"100000000000000000000.0000"}}}},
      {"bytes as text", [](AllKinds& r) { r.Bytes = {'h', 'i', ' ', 0xC3, 0xA9}; },
       {{"Bytes", {"hi \xC3\xA9"}}}},
      {"tagged text list, empty element too", [](AllKinds& r) { r.Names = {"a", "", "c"}; },
       {{"Name.1", {"a"}}, {"Name.2", {""}}, {"Name.3", {"c"}}}},
      {"text list as compact JSON", [](AllKinds& r) { r.Words = {"x", "y \"z\"", ""}; },
       {{"Words", {R"(["x","y \"z\"",""])"}}}},
      {"record list", [](AllKinds& r) { r.Items = {{"a", 1}, {"", 2}}; },
       {{"Items.1.Name", {"a"}}, {"Items.1.Count", {"1"}}, {"Items.2.Count", {"2"}}}},
      {"text map under the field's own name",
       [](AllKinds& r) { r.Labels = {{"env", "prod"}, {"tier", ""}}; },
       {{"Labels.1.Key", {"env"}},
        {"Labels.1.Value", {"prod"}},
        {"Labels.2.Key", {"tier"}},
        {"Labels.2.Value", {""}}}},
      {"a value that shows itself as text", [](AllKinds& r) { r.Stamp = api::ISO6801Time{kMarch5}; },
       {{"Stamp", {"2024-03-05T07:08:09Z"}}}},
      {"embedded record flattened",
       [](AllKinds& r) {
         r.Base.Zone = "example.com";
         r.Base.Page = 3;
       },
       {{"Zone", {"example.com"}}, {"Page", {"3"}}}},
      {"nested record under its own name, embedded and tagged list inside unprefixed",
       [](AllKinds& r) {
         r.Inner.Label = "x";
         r.Inner.Base.Page = 4;
         r.Inner.Tags = {"t"};
       },
       {{"Inner.Label", {"x"}}, {"Page", {"4"}}, {"Tags.1", {"t"}}}},
      {"later store of a name replaces the earlier",
       [](AllKinds& r) {
         r.Base.Zone = "outer";
         r.Inner.Base.Zone = "inner";
       },
       {{"Zone", {"inner"}}}},
      {"ArgName replaces the name", [](AllKinds& r) { r.Tagged = "v"; },
       {{"tagged_name", {"v"}}}},
      {"int zero through an optional", [](AllKinds& r) { r.OptInt = 0; }, {{"OptInt", {"0"}}}},
      {"uint zero through an optional", [](AllKinds& r) { r.OptUint = 0; }, {{"OptUint", {"0"}}}},
      {"int through an optional", [](AllKinds& r) { r.OptInt = -7; }, {{"OptInt", {"-7"}}}},
      {"empty text through an optional", [](AllKinds& r) { r.OptText = ""; }, {}},
      {"text through an optional", [](AllKinds& r) { r.OptText = "v"; }, {{"OptText", {"v"}}}},
      {"false through an optional", [](AllKinds& r) { r.OptFlag = false; }, {{"OptFlag", {"false"}}}},
      {"record through an optional", [](AllKinds& r) { r.OptItem = Item{"n", 5}; },
       {{"OptItem.Name", {"n"}}, {"OptItem.Count", {"5"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AllKinds r;
    c.set(r);
    Values expected = kZeroRecord;
    for (const auto& [name, list] : c.adds) expected[name] = list;
    EXPECT_EQ(encode(r), expected);
  }
}

TEST(SetQueryValues, PrefixReachesOnlyThePlainFieldsOfItsLevel) {
  AllKinds r;
  r.Text = "t";
  r.Int32 = 1;
  r.Names = {"a"};
  r.Words = {"w"};
  r.Labels = {{"k", "v"}};
  r.Base.Zone = "z";
  r.Inner.Label = "l";
  r.Items = {{"i", 0}};
  r.OptInt = 0;
  const Values expected = {
      {"P.Text", {"t"}},          {"P.Int32", {"1"}},
      {"P.Flag", {"false"}},      {"P.Float32", {"0.0000"}},
      {"P.Float64", {"0.0000"}},  {"P.Stamp", {"1970-01-01T00:00:00Z"}},
      {"P.Words", {R"(["w"])"}},  {"P.OptInt", {"0"}},
      {"Name.1", {"a"}},          {"Labels.1.Key", {"k"}},
      {"Labels.1.Value", {"v"}},  {"Zone", {"z"}},
      {"Inner.Label", {"l"}},     {"Items.1.Name", {"i"}},
  };
  EXPECT_EQ(encode(r, "P."), expected);
}

TEST(SetQueryValues, PointerToRecordIsFollowed) {
  AllKinds r;
  r.Text = "t";
  Values viaPointer;
  setQueryValues(&r, viaPointer);
  EXPECT_EQ(viaPointer, encode(r));

  Values none;
  setQueryValues(static_cast<const AllKinds*>(nullptr), none);
  EXPECT_TRUE(none.empty());
}

TEST(SetQueryValues, ParameterSetGivesEachNameItsFirstValue) {
  Values values = {{"A", {"old"}}, {"Z", {"kept"}}};
  const Values set = {{"A", {"1", "2"}}, {"B", {}}, {"C", {""}}};
  setQueryValues(set, values, "ignored.");
  const Values expected = {{"A", {"1"}}, {"B", {""}}, {"C", {""}}, {"Z", {"kept"}}};
  EXPECT_EQ(values, expected);
}

TEST(SetQueryValues, TextListThatIsNoValidJsonIsLeftOutWithADiagnosticLine) {
  AllKinds r;
  r.Text = "t";
  r.Words = {"ok", "\xFF"};
  testing::internal::CaptureStderr();
  const Values got = encode(r);
  const std::string err = testing::internal::GetCapturedStderr();

  Values expected = kZeroRecord;
  expected["Text"] = {"t"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to convert JSON: .*UTF-8.*\n)")))
      << err;
}

TEST(EncodeQuery, SortsNamesByByteValueAndEscapesBothSides) {
  const Values values = {{"b", {"1"}}, {"TTL", {"600"}}, {"Timestamp", {"x"}}, {"RR", {"a b"}},
                         {"RecordId", {"7"}}, {"a b", {"&="}}, {"_", {""}}};
  EXPECT_EQ(encodeQuery(values), "RR=a+b&RecordId=7&TTL=600&Timestamp=x&_=&a+b=%26%3D&b=1");
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"K", {"1", "2"}}, {"E", {}}}), "K=1&K=2");
}

TEST(QueryEscape, ByteByByte) {
  struct Case {
    std::string raw, escaped;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "+"},
      {"*", "%2A"},
      {"+", "%2B"},
      {"/=&%?#", "%2F%3D%26%25%3F%23"},
      {"\n\t", "%0A%09"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {"\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},  // "é€"
      {"\xFF", "%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(queryEscape(c.raw), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace ddns::fields

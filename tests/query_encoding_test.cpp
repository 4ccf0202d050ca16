// Field encoding of records into query parameters, and the query string.
#include "fields/query_encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/timestamp.h"

namespace ddns::fields {
namespace {

using namespace std::chrono;

// Checks the path from a record to a query string in three stages. setQueryValues walks a record's
// schema and stores each field as text under its name, encodeQuery joins those names and values
// into one string, and queryEscape encodes the single bytes. The records here embed one another
// three levels deep and share the name Zone, so flattening and name clashes are covered too.
struct Zoned {
  std::string Zone;
  std::int64_t Page = 0;
  static const fields::Schema& schema() {
    static const fields::Schema s{"Zoned", {field<&Zoned::Zone>("Zone"), field<&Zoned::Page>("Page")}};
    return s;
  }
};

// An embedded record inside an embedded record.
struct Nested : Zoned {
  std::string Label;
  static const fields::Schema& schema() {
    static const fields::Schema s{"Nested",
                                  {field<&Nested::Label>("Label"), embedBase<Nested, Zoned>("Base")}};
    return s;
  }
};

// One field of every kind the encoder writes.
struct AllKinds : Nested {
  std::string Text;
  std::string Zone;  // the embedded record's own Zone comes later and wins
  // std::int8_t is usually a character type, so its case makes sure that -128 comes out as decimal
  // digits and not as one raw byte.
  std::int8_t Int8 = 0;
  std::int32_t Int32 = 0;
  std::int64_t Int64 = 0;
  api::UtcSecond Stamp;  // a type that shows itself as text

  static const fields::Schema& schema() {
    // Order matters: Base stands last, so the embedded Zone is stored after the outer one and
    // replaces it. Moving Base above Zone would turn the "inner" case around.
    static const fields::Schema s{
        "AllKinds",
        {
            field<&AllKinds::Text>("Text"),
            field<&AllKinds::Zone>("Zone"),
            field<&AllKinds::Int8>("Int8"),
            field<&AllKinds::Int32>("Int32"),
            field<&AllKinds::Int64>("Int64"),
            field<&AllKinds::Stamp>("Stamp"),
            embedBase<AllKinds, Nested>("Base"),
        }};
    return s;
  }
};

// Starts from an empty Values, so the result holds nothing but what this record stored.
Values encode(const AllKinds& r) {
  Values v;
  setQueryValues(r, v);
  return v;
}

const sys_seconds kMarch5 = sys_days{2024y / March / 5} + 7h + 8min + 9s;

// What a record with every field at its zero value gives: the kind that is never left out.
const Values kZeroRecord = {{"Stamp", {"1970-01-01T00:00:00Z"}}};

TEST(SetQueryValues, EveryKind) {
  struct Case {
    const char* what;
    std::function<void(AllKinds&)> set;
    Values adds;  // on top of kZeroRecord, replacing names it shares
  };
  const Case cases[] = {
      {"all zero", [](AllKinds&) {}, {}},
      {"text unchanged", [](AllKinds& r) { r.Text = "a b&c=d"; }, {{"Text", {"a b&c=d"}}}},
      {"int8 min", [](AllKinds& r) { r.Int8 = -128; }, {{"Int8", {"-128"}}}},
      {"int32 negative", [](AllKinds& r) { r.Int32 = -600; }, {{"Int32", {"-600"}}}},
      {"int64 max", [](AllKinds& r) { r.Int64 = std::numeric_limits<std::int64_t>::max(); },
       {{"Int64", {"9223372036854775807"}}}},
      {"int64 min", [](AllKinds& r) { r.Int64 = std::numeric_limits<std::int64_t>::min(); },
       {{"Int64", {"-9223372036854775808"}}}},
      {"a value that shows itself as text", [](AllKinds& r) { r.Stamp = api::UtcSecond{kMarch5}; },
       {{"Stamp", {"2024-03-05T07:08:09Z"}}}},
      {"embedded records flattened, at every depth",
       [](AllKinds& r) {
         r.Label = "x";
         // The qualified name is needed because AllKinds declares its own Zone, which hides the
         // one inherited from Zoned; a plain r.Zone would set the outer field.
         r.Nested::Zone = "example.com";
         r.Page = 3;
       },
       {{"Label", {"x"}}, {"Zone", {"example.com"}}, {"Page", {"3"}}}},
      {"later store of a name replaces the earlier",
       [](AllKinds& r) {
         r.Zone = "outer";
         r.Nested::Zone = "inner";
       },
       {{"Zone", {"inner"}}}},
      {"an empty later value leaves the earlier", [](AllKinds& r) { r.Zone = "outer"; }, {{"Zone", {"outer"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AllKinds r;
    c.set(r);
    Values expected = kZeroRecord;
    // Assignment replaces the whole list, so a case that sets Stamp expects its own time alone,
    // not the 1970 one beside it.
    for (const auto& [name, list] : c.adds) expected[name] = list;
    EXPECT_EQ(encode(r), expected);
  }
}

TEST(EncodeQuery, SortsNamesByByteValueAndEscapesBothSides) {
  const Values values = {{"b", {"1"}}, {"TTL", {"600"}}, {"Timestamp", {"x"}}, {"RR", {"a b"}},
                         {"RecordId", {"7"}}, {"a b", {"&="}}, {"_", {""}}};
  // Byte order puts capitals before "_" and "_" before small letters; TTL precedes Timestamp
  // because "T" is below "i". A name holding one empty text still gives "_=".
  EXPECT_EQ(encodeQuery(values), "RR=a+b&RecordId=7&TTL=600&Timestamp=x&_=&a+b=%26%3D&b=1");
  EXPECT_EQ(encodeQuery({}), "");
  // A name with two values is written once for each, in list order, while a name with an empty
  // list vanishes.
  EXPECT_EQ(encodeQuery({{"K", {"1", "2"}}, {"E", {}}}), "K=1&K=2");
}

TEST(QueryEscape, ByteByByte) {
  struct Case {
    std::string raw, escaped;
  };
  // A space becomes "+", so a literal plus has to be %2B to stay distinguishable. Characters
  // beyond ASCII are escaped per byte, and a lone \xFF is accepted as well.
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

#include "state/records.h"

namespace ddns::state {

using fields::field;

const fields::Schema& Config::schema() {
  static const fields::Schema s{"Config",
                                {field<&Config::AppId>("AppId"),
                                 field<&Config::AppSecret>("AppSecret"),
                                 field<&Config::Domain>("Domain"),
                                 field<&Config::Key>("Key"),
                                 field<&Config::Loop>("Loop"),
                                 field<&Config::Sleep>("Sleep"),
                                 field<&Config::Ipv4>("Ipv4"),
                                 field<&Config::Ipv6>("Ipv6"),
                                 field<&Config::LogTime>("LogTime"),
                                 field<&Config::Ipv4Host>("Ipv4Host"),
                                 field<&Config::Ipv6Host>("Ipv6Host"),
                                 field<&Config::Ipv4Hosts>("Ipv4Hosts"),
                                 field<&Config::Ipv6Hosts>("Ipv6Hosts"),
                                 field<&Config::Agree>("Agree"),
                                 field<&Config::Private>("Private"),
                                 field<&Config::Ipv6Suffix>("Ipv6Suffix"),
                                 field<&Config::Ping>("Ping"),
                                 field<&Config::PingFail>("PingFail")}};
  return s;
}

const fields::Schema& Database::schema() {
  static const fields::Schema s{"Database",
                                {field<&Database::Ipv4>("Ipv4"),
                                 field<&Database::Ipv4RecordId>("Ipv4RecordId"),
                                 field<&Database::Ipv6>("Ipv6"),
                                 field<&Database::Ipv6RecordId>("Ipv6RecordId"),
                                 field<&Database::LastTime>("LastTime")}};
  return s;
}

}  // namespace ddns::state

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
                                 field<&Config::Ipv4Agree>("Ipv4Agree"),
                                 field<&Config::Ipv6Agree>("Ipv6Agree"),
                                 field<&Config::Private>("Private"),
                                 field<&Config::Ipv6Suffix>("Ipv6Suffix"),
                                 field<&Config::Ping>("Ping"),
                                 field<&Config::PingFail>("PingFail"),
                                 field<&Config::Hosts>("Hosts"),
                                 field<&Config::Ttl>("Ttl"),
                                 field<&Config::Create>("Create")}};
  return s;
}

const fields::Schema& Database::schema() {
  static const fields::Schema s{"Database",
                                {field<&Database::Ipv4>("Ipv4"),
                                 field<&Database::Ipv4RecordId>("Ipv4RecordId"),
                                 field<&Database::Ipv6>("Ipv6"),
                                 field<&Database::Ipv6RecordId>("Ipv6RecordId"),
                                 field<&Database::LastTime>("LastTime"),
                                 field<&Database::Hosts>("Hosts")}};
  return s;
}

const fields::Schema& HostEntry::schema() {
  static const fields::Schema s{"HostEntry",
                                {field<&HostEntry::Domain>("Domain"),
                                 field<&HostEntry::Key>("Key"),
                                 field<&HostEntry::Ipv4>("Ipv4"),
                                 field<&HostEntry::Ipv6>("Ipv6"),
                                 field<&HostEntry::Ttl>("Ttl"),
                                 field<&HostEntry::Create>("Create")}};
  return s;
}

const fields::Schema& HostState::schema() {
  static const fields::Schema s{"HostState",
                                {field<&HostState::Domain>("Domain"),
                                 field<&HostState::Key>("Key"),
                                 field<&HostState::Ipv4>("Ipv4"),
                                 field<&HostState::Ipv4RecordId>("Ipv4RecordId"),
                                 field<&HostState::Ipv6>("Ipv6"),
                                 field<&HostState::Ipv6RecordId>("Ipv6RecordId")}};
  return s;
}

}  // namespace ddns::state

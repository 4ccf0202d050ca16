// The public address of one family, as the lookup service answers it.
#pragma once

#include <string>

#include "http/client.h"

namespace ddns {

// The address the lookup service answered, asked through `client` (made from
// http::lookupSettings, one for the run, so that its connection is reused): a 2xx
// answer whose body, less leading and trailing ASCII white space, is one address of
// the family (the lookup connects over that family only). "" in every other case.
std::string getIPV4(http::Client& client, const std::string& sIpHost);
std::string getIPV6(http::Client& client, const std::string& sIpHost);

// One lookup of the address of `family` (AF_INET, AF_INET6), and what the lookup
// service answered; the --verbose lines tell both.
struct LookupAnswer {
  std::string address;  // as getIPV4 and getIPV6 return it
  bool answered = false;  // a whole answer came
  long status = 0;        // its status
  std::string body;       // its body less leading and trailing ASCII white space
  std::string error;      // when none came: "GET scheme://host[:port]: reason", printable
};
LookupAnswer lookUpAddress(http::Client& client, const std::string& sIpHost, int family);

// True when `text` is one address of `family` (AF_INET, AF_INET6) as inet_pton reads it.
bool isAddressOf(int family, const std::string& text);
// The same, with the address's bytes in `bytes` (the first four for AF_INET).
bool readAddress(int family, const std::string& text, unsigned char (&bytes)[16]);

}  // namespace ddns

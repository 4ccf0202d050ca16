// The address of a network interface of this machine, read through rtnetlink
// (RTM_GETADDR), which tells each address's flags, scope and lifetimes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ddns::sources {

// One address of an interface as the kernel lists it.
struct InterfaceAddress {
  unsigned char bytes[16] = {};  // the first four for IPv4
  unsigned char scope = 0;       // RT_SCOPE_*
  std::uint32_t flags = 0;       // IFA_F_*
  std::uint32_t preferred = 0;   // preferred lifetime in seconds; 0xffffffff: forever
  std::uint32_t valid = 0;       // valid lifetime in seconds; 0xffffffff: forever
};

// The IPv6 address to publish among `addresses`: of global scope, not temporary,
// deprecated (preferred lifetime 0 or the flag), tentative, optimistic or failed in
// duplicate detection, and public unless `allowPrivate`; of those the one with the
// longest preferred lifetime, then the longest valid lifetime, then the lowest
// address. None when no address qualifies.
std::optional<std::size_t> chooseIpv6Address(const std::vector<InterfaceAddress>& addresses, bool allowPrivate);

// The IPv4 address to publish: the first of global scope that is not secondary.
std::optional<std::size_t> chooseIpv4Address(const std::vector<InterfaceAddress>& addresses);

// The address of interface `name` for `family` (AF_INET, AF_INET6), in canonical
// form, or why there is none (printable).
struct InterfaceLookup {
  std::string address;
  std::string reason;
};
InterfaceLookup lookUpInterface(const std::string& name, int family, bool allowPrivate);

}  // namespace ddns::sources

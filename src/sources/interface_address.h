// The address of a network interface of this machine, read through rtnetlink
// (RTM_GETADDR), which tells each address's flags, scope and lifetimes.
#pragma once

#include <array>
#include <cstddef>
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

// Why an address of global scope is passed over, in the order the reasons are told.
enum class Skip { temporary, deprecated, tentative, optimistic, duplicate, secondary, refused, count };

// The address to publish among an interface's addresses of one family, and how many of
// those of global scope were passed over, and why (each address counted once).
struct AddressChoice {
  std::optional<std::size_t> chosen;  // an index; none when no address qualifies
  std::size_t global = 0;             // addresses of global scope
  std::array<std::size_t, std::size_t(Skip::count)> skipped{};
};

// The IPv6 address to publish among `addresses`: of global scope, not temporary,
// deprecated (preferred lifetime 0 or the flag), tentative, optimistic or failed in
// duplicate detection, and public unless `allowPrivate`; of those a public one before
// the others, then the one with the longest preferred lifetime, then the longest valid
// lifetime, then the lowest address.
AddressChoice chooseIpv6Address(const std::vector<InterfaceAddress>& addresses, bool allowPrivate);

// The IPv4 address to publish: the first of global scope that is not secondary and
// is public unless `allowPrivate`.
AddressChoice chooseIpv4Address(const std::vector<InterfaceAddress>& addresses, bool allowPrivate);

// "1 tentative, 2 deprecated": the reasons that occurred, in order, each with its
// count (without, when not `counts`).
std::string skippedText(const AddressChoice& choice, bool counts = true);

// The address of interface `name` for `family` (AF_INET, AF_INET6), in canonical
// form, or why there is none (printable).
struct InterfaceLookup {
  std::string address;
  std::string reason;
  std::string kind;  // the reason without counts: the same for two failures of one cause
};
InterfaceLookup lookUpInterface(const std::string& name, int family, bool allowPrivate);

// Whether an interface of this machine holds an IPv6 address other than a loopback or
// link-local one (of any flags); none when the kernel's list cannot be read.
std::optional<bool> holdsIpv6BeyondLink();

}  // namespace ddns::sources

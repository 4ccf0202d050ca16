#include "sources/interface_address.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "sources/lookup.h"
#include "util/fd.h"
#include "util/printable.h"

namespace ddns::sources {

namespace {

// The kernel's list of one family's addresses is read up to this size and this time.
constexpr std::size_t kMaxDumpBytes = 4 * 1024 * 1024;
constexpr int kReceiveTimeoutSeconds = 5;
constexpr std::uint32_t kForever = 0xffffffffu;

std::string systemError(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

constexpr std::uint32_t kRequestSequence = 1;

// Asks the kernel, on the netlink socket `sock`, for every address of `family`.
// "" when the request is sent, otherwise why not.
std::string requestAddresses(int sock, int family) {
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = kRequestSequence;
  request.body.ifa_family = static_cast<unsigned char>(family);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return systemError("rtnetlink request", errno);
  }
  return {};
}

// The address an RTM_NEWADDR message `h` of `family` names, with its scope, flags
// and lifetimes; none when it holds no address of the family's size.
std::optional<InterfaceAddress> addressOf(const nlmsghdr* h, int family) {
  const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  InterfaceAddress address;
  address.scope = a->ifa_scope;
  address.flags = a->ifa_flags;
  address.preferred = address.valid = kForever;  // no cache information: a static address
  const std::size_t size = family == AF_INET ? 4 : 16;
  bool haveLocal = false, haveAddress = false;
  unsigned char peer[16] = {};
  int attributesLeft = int(IFA_PAYLOAD(h));
  for (auto* rta = IFA_RTA(a); RTA_OK(rta, attributesLeft); rta = RTA_NEXT(rta, attributesLeft)) {
    const std::size_t length = RTA_PAYLOAD(rta);
    switch (rta->rta_type) {
      case IFA_LOCAL:
        if (length == size) std::memcpy(address.bytes, RTA_DATA(rta), size), haveLocal = true;
        break;
      case IFA_ADDRESS:
        if (length == size) std::memcpy(peer, RTA_DATA(rta), size), haveAddress = true;
        break;
      case IFA_FLAGS:
        if (length == sizeof(std::uint32_t)) std::memcpy(&address.flags, RTA_DATA(rta), length);
        break;
      case IFA_CACHEINFO:
        if (length >= sizeof(ifa_cacheinfo)) {
          ifa_cacheinfo info;
          std::memcpy(&info, RTA_DATA(rta), sizeof info);
          address.preferred = info.ifa_prefered;
          address.valid = info.ifa_valid;
        }
        break;
      default:
        break;
    }
  }
  // IPv4 names the interface's own address in IFA_LOCAL (IFA_ADDRESS is the peer
  // on a point-to-point link); IPv6 gives IFA_ADDRESS, and IFA_LOCAL only with a peer.
  if (!haveLocal && haveAddress) std::memcpy(address.bytes, peer, size), haveLocal = true;
  if (!haveLocal) return std::nullopt;
  return address;
}

// NLMSG_OK with the lengths compared as what they are: `length` bytes left, at least
// a header, and a message that claims no more than those.
bool messageFits(const nlmsghdr* h, int length) {
  return length >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(length);
}

// Takes the addresses of `family` on the interface with index `index` (0: on every
// interface) from one datagram of the kernel's answer, `length` bytes at `datagram`,
// into `out`. None while more of the answer is to come, "" at its end, otherwise why
// it failed.
std::optional<std::string> takeAddresses(char* datagram, int length, unsigned index, int family,
                                         std::vector<InterfaceAddress>& out) {
  for (auto* h = reinterpret_cast<nlmsghdr*>(datagram); messageFits(h, length); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_seq != kRequestSequence) continue;
    if (h->nlmsg_type == NLMSG_DONE) return std::string();
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return "rtnetlink error answer cut short";
      return systemError("rtnetlink", -e->error);
    }
    if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
    const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if ((index != 0 && a->ifa_index != index) || a->ifa_family != family) continue;
    if (const auto address = addressOf(h, family)) out.push_back(*address);
  }
  return std::nullopt;
}

// Every address of `family` on the interface with index `index` (0: on every
// interface), or why they cannot be read.
std::string readAddresses(unsigned index, int family, std::vector<InterfaceAddress>& out) {
  util::Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (sock.get() < 0) return systemError("rtnetlink socket", errno);
  const timeval timeout{kReceiveTimeoutSeconds, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (std::string error = requestAddresses(sock.get(), family); !error.empty()) return error;

  // Words, so that the messages in it are aligned as netlink lays them out.
  std::vector<std::uint32_t> words(32768 / sizeof(std::uint32_t));
  char* const buffer = reinterpret_cast<char*>(words.data());
  const std::size_t bufferSize = words.size() * sizeof(std::uint32_t);
  std::size_t total = 0;
  for (;;) {
    // MSG_TRUNC: the whole message's length, so that one larger than the buffer shows.
    const ssize_t n = ::recv(sock.get(), buffer, bufferSize, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("rtnetlink answer", errno);
    if (n == 0) return "rtnetlink answer ended early";
    if (std::size_t(n) > bufferSize) return "rtnetlink message exceeds " + std::to_string(bufferSize) + " bytes";
    total += std::size_t(n);
    if (total > kMaxDumpBytes) return "rtnetlink answer exceeds " + std::to_string(kMaxDumpBytes) + " bytes";
    if (auto end = takeAddresses(buffer, int(n), index, family, out)) return *end;
  }
}

std::string addressText(int family, const unsigned char (&bytes)[16]) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes, text, sizeof text);
  return text;
}

}  // namespace

AddressChoice chooseIpv6Address(const std::vector<InterfaceAddress>& addresses, bool allowPrivate) {
  AddressChoice choice;
  // The first reason that rules an address out. The kernel keeps a failed duplicate
  // detection and an optimistic address tentative too; they count as what they are.
  const auto skip = [&](const InterfaceAddress& a) -> std::optional<Skip> {
    if (a.flags & IFA_F_TEMPORARY) return Skip::temporary;
    if ((a.flags & IFA_F_DEPRECATED) || a.preferred == 0) return Skip::deprecated;
    if (a.flags & IFA_F_DADFAILED) return Skip::duplicate;
    if (a.flags & IFA_F_OPTIMISTIC) return Skip::optimistic;
    if (a.flags & IFA_F_TENTATIVE) return Skip::tentative;
    if (!allowPrivate && !isPublicAddress(AF_INET6, a.bytes)) return Skip::refused;
    return std::nullopt;
  };
  // A public address first (with private ones allowed, a global one still wins over a
  // unique local one), then longer lifetimes (forever is the largest value), then the
  // lower address.
  const auto before = [&](const InterfaceAddress& a, const InterfaceAddress& b) {
    const bool publicA = isPublicAddress(AF_INET6, a.bytes), publicB = isPublicAddress(AF_INET6, b.bytes);
    if (publicA != publicB) return publicA;
    if (a.preferred != b.preferred) return a.preferred > b.preferred;
    if (a.valid != b.valid) return a.valid > b.valid;
    return std::memcmp(a.bytes, b.bytes, 16) < 0;
  };
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const InterfaceAddress& a = addresses[i];
    if (a.scope != RT_SCOPE_UNIVERSE) continue;
    ++choice.global;
    if (const auto reason = skip(a)) {
      ++choice.skipped[std::size_t(*reason)];
    } else if (!choice.chosen || before(a, addresses[*choice.chosen])) {
      choice.chosen = i;
    }
  }
  return choice;
}

AddressChoice chooseIpv4Address(const std::vector<InterfaceAddress>& addresses, bool allowPrivate) {
  AddressChoice choice;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const InterfaceAddress& a = addresses[i];
    if (a.scope != RT_SCOPE_UNIVERSE) continue;
    ++choice.global;
    if (a.flags & IFA_F_SECONDARY) {
      ++choice.skipped[std::size_t(Skip::secondary)];
    } else if (!allowPrivate && !isPublicAddress(AF_INET, a.bytes)) {
      ++choice.skipped[std::size_t(Skip::refused)];
    } else {
      choice.chosen = i;
      break;
    }
  }
  return choice;
}

std::string skippedText(const AddressChoice& choice, bool counts) {
  static constexpr const char* kNames[] = {"temporary", "deprecated", "tentative", "optimistic",
                                           "duplicate", "secondary",  "refused"};
  static_assert(std::size(kNames) == std::size_t(Skip::count));
  std::string text;
  for (std::size_t k = 0; k < choice.skipped.size(); ++k) {
    if (choice.skipped[k] == 0) continue;
    if (!text.empty()) text += ", ";
    if (counts) text += std::to_string(choice.skipped[k]) + " ";
    text += kNames[k];
  }
  return text;
}

InterfaceLookup lookUpInterface(const std::string& name, int family, bool allowPrivate) {
  InterfaceLookup result;
  const std::string shown = util::printable(name, 64);
  const unsigned index = name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos
                             ? 0
                             : ::if_nametoindex(name.c_str());
  if (index == 0) {
    result.reason = "no interface " + shown;
    result.kind = result.reason;
    return result;
  }
  std::vector<InterfaceAddress> addresses;
  if (std::string error = readAddresses(index, family, addresses); !error.empty()) {
    result.reason = util::printable(error);
    result.kind = result.reason;
    return result;
  }
  const AddressChoice choice =
      family == AF_INET ? chooseIpv4Address(addresses, allowPrivate) : chooseIpv6Address(addresses, allowPrivate);
  if (choice.chosen) {
    result.address = addressText(family, addresses[*choice.chosen].bytes);
  } else if (choice.global == 0) {
    result.reason = std::string("no global ") + familyName(family) + " address on " + shown;
    result.kind = result.reason;
  } else {
    const std::string start = std::string("no usable ") + familyName(family) + " address on " + shown;
    result.reason = start + " (skipped: " + skippedText(choice) + ")";
    result.kind = start + " (skipped: " + skippedText(choice, false) + ")";
  }
  return result;
}

std::optional<bool> holdsIpv6BeyondLink() {
  std::vector<InterfaceAddress> addresses;
  if (!readAddresses(0, AF_INET6, addresses).empty()) return std::nullopt;
  // Loopback is of host scope, link-local of link scope; global and site scope are beyond.
  return std::any_of(addresses.begin(), addresses.end(),
                     [](const InterfaceAddress& a) { return a.scope < RT_SCOPE_LINK; });
}

}  // namespace ddns::sources

#include "sources/interface_address.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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

// Takes the addresses of `family` on the interface with index `index` from one
// datagram of the kernel's answer, `length` bytes at `datagram`, into `out`. None
// while more of the answer is to come, "" at its end, otherwise why it failed.
std::optional<std::string> takeAddresses(char* datagram, int length, unsigned index, int family,
                                         std::vector<InterfaceAddress>& out) {
  for (auto* h = reinterpret_cast<nlmsghdr*>(datagram); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_seq != kRequestSequence) continue;
    if (h->nlmsg_type == NLMSG_DONE) return std::string();
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return "rtnetlink error answer cut short";
      return systemError("rtnetlink", -e->error);
    }
    if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
    const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (a->ifa_index != index || a->ifa_family != family) continue;
    if (const auto address = addressOf(h, family)) out.push_back(*address);
  }
  return std::nullopt;
}

// Every address of `family` on the interface with index `index`, or why they cannot be read.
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

std::optional<std::size_t> chooseIpv6Address(const std::vector<InterfaceAddress>& addresses, bool allowPrivate) {
  constexpr std::uint32_t kRefused =
      IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_OPTIMISTIC | IFA_F_DADFAILED;
  std::optional<std::size_t> best;
  // Longer lifetimes first (forever is the largest value), then the lower address.
  const auto before = [&](const InterfaceAddress& a, const InterfaceAddress& b) {
    if (a.preferred != b.preferred) return a.preferred > b.preferred;
    if (a.valid != b.valid) return a.valid > b.valid;
    return std::memcmp(a.bytes, b.bytes, 16) < 0;
  };
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const InterfaceAddress& a = addresses[i];
    if (a.scope != RT_SCOPE_UNIVERSE || (a.flags & kRefused) || a.preferred == 0) continue;
    if (!allowPrivate && !isPublicAddress(AF_INET6, a.bytes)) continue;
    if (!best || before(a, addresses[*best])) best = i;
  }
  return best;
}

std::optional<std::size_t> chooseIpv4Address(const std::vector<InterfaceAddress>& addresses) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].scope == RT_SCOPE_UNIVERSE && !(addresses[i].flags & IFA_F_SECONDARY)) return i;
  }
  return std::nullopt;
}

InterfaceLookup lookUpInterface(const std::string& name, int family, bool allowPrivate) {
  InterfaceLookup result;
  const std::string shown = util::printable(name, 64);
  const unsigned index = name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos
                             ? 0
                             : ::if_nametoindex(name.c_str());
  if (index == 0) {
    result.reason = "no interface " + shown;
    return result;
  }
  std::vector<InterfaceAddress> addresses;
  if (std::string error = readAddresses(index, family, addresses); !error.empty()) {
    result.reason = util::printable(error);
    return result;
  }
  if (family == AF_INET) {
    const auto chosen = chooseIpv4Address(addresses);
    if (!chosen) {
      result.reason = "no global IPv4 address on " + shown + " that is not secondary";
      return result;
    }
    const std::string text = addressText(AF_INET, addresses[*chosen].bytes);
    if (!allowPrivate && !isPublicAddress(AF_INET, addresses[*chosen].bytes)) {
      result.reason = "not a public address: " + text;
      return result;
    }
    result.address = text;
    return result;
  }
  if (const auto chosen = chooseIpv6Address(addresses, allowPrivate)) {
    result.address = addressText(AF_INET6, addresses[*chosen].bytes);
  } else if (const auto refused = chooseIpv6Address(addresses, true)) {
    result.reason = "not a public address: " + addressText(AF_INET6, addresses[*refused].bytes);
  } else {
    result.reason = "no global IPv6 address on " + shown + " that is not temporary or deprecated";
  }
  return result;
}

}  // namespace ddns::sources

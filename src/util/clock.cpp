#include "util/clock.h"

namespace ddns::util {
namespace {

// The local time `t` as strftime writes it with `layout`; "" when `t` has no local time.
std::string localTime(const char* layout, std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string localTimestamp(std::time_t t) { return localTime("%Y-%m-%d %H:%M:%S", t); }

std::string diagnosticTimestamp(std::time_t t) { return localTime("%Y/%m/%d %H:%M:%S", t); }

std::string timestampNow() { return localTimestamp(std::time(nullptr)); }

}  // namespace ddns::util

#include "util/clock.h"

namespace ddns::util {

std::string strftimeLayout(std::string_view pattern) {
  std::string layout;
  for (const char c : pattern) {
    switch (c) {
      case 'Y': layout += "%Y"; break;
      case 'y': layout += "%y"; break;
      case 'm': layout += "%m"; break;
      case 'd': layout += "%d"; break;
      case 'H': layout += "%H"; break;
      case 'g': layout += "%I"; break;
      case 'i': layout += "%M"; break;
      case 's': layout += "%S"; break;
      case '%': layout += "%%"; break;
      default: layout += c;
    }
  }
  return layout;
}

std::string formatTime(const std::string& layout, std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, layout.c_str(), &tm);
  return std::string(buf, n);
}

std::string timestampNow() {
  static const std::string layout = strftimeLayout("Y-m-d H:i:s");
  return formatTime(layout, std::time(nullptr));
}

}  // namespace ddns::util
